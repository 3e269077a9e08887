#include "gtk/file_drops.hpp"

#include "gtk/app.hpp"
#include "gtk/file_access.hpp"
#include "gtk/window.hpp"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace kolvex::gtk {

namespace {

constexpr char const* PENDING_DROP_KEY = "kolvex-pending-drop";

// One drag over a view: its local paths once the drag data arrived, and
// whether it was dropped. The two happen in either order; the grant waits
// for both.
struct PendingDrop {
    GdkDragContext const* context = nullptr;
    std::optional<std::vector<std::string>> paths;
    bool is_dropped = false;
};

PendingDrop& pending_for(WebKitWebView* view, GdkDragContext const* context)
{
    auto* pending = static_cast<PendingDrop*>(g_object_get_data(G_OBJECT(view), PENDING_DROP_KEY));
    if (!pending) {
        pending = new PendingDrop;
        g_object_set_data_full(G_OBJECT(view), PENDING_DROP_KEY, pending,
            [](gpointer data) { delete static_cast<PendingDrop*>(data); });
    }
    if (pending->context != context)
        *pending = PendingDrop { context, std::nullopt, false };
    return *pending;
}

// The local files of a URI list: "file:" entries on this machine only.
std::vector<std::string> local_paths(GtkSelectionData* data)
{
    std::vector<std::string> paths;
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    for (auto** uri = uris; uri && *uri; ++uri) {
        g_autofree gchar* hostname = nullptr;
        g_autofree gchar* path = g_filename_from_uri(*uri, &hostname, nullptr);
        if (!path || (hostname && *hostname && g_strcmp0(hostname, "localhost") != 0))
            continue;
        paths.emplace_back(path);
    }
    return paths;
}

void commit(Window& window, PendingDrop& pending)
{
    std::vector<std::string> granted;
    for (auto const& path : *pending.paths) {
        struct stat status { };
        if (::stat(path.c_str(), &status) != 0)
            continue;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            continue;
        auto& grants = file_grants();
        if (!is_valid_utf8(path)) {
            // Handed over in readable form, which answers why it cannot be
            // opened: its real name would reach the page as another path.
            granted.push_back(readable_path(path));
            grants.mark_unreadable(granted.back());
            continue;
        }
        auto result = S_ISDIR(status.st_mode) ? grants.grant_dropped_folder(path) : grants.grant_dropped_file(path);
        if (!result.is_error())
            granted.push_back(path);
    }
    dropped_paths().record(window.label(), std::move(granted), DroppedPaths::Clock::now());
    pending = PendingDrop {};
}

}

DroppedPaths& dropped_paths()
{
    static DroppedPaths paths;
    return paths;
}

void connect_file_drops(WebKitWebView* view, Window& window)
{
    struct Handlers {
        static void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
            guint, gpointer user_data)
        {
            try {
                if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list"))
                    return;
                auto* window = static_cast<Window*>(user_data);
                auto& pending = pending_for(WEBKIT_WEB_VIEW(widget), context);
                pending.paths = local_paths(data);
                if (pending.is_dropped)
                    commit(*window, pending);
            } catch (...) {
                // A drop that cannot be granted imports nothing.
            }
        }
        static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer user_data)
        {
            try {
                auto* window = static_cast<Window*>(user_data);
                // Whatever an earlier drop left is gone: this drop's paths, if
                // any, replace it.
                dropped_paths().record(window->label(), {}, DroppedPaths::Clock::now());
                auto& pending = pending_for(WEBKIT_WEB_VIEW(widget), context);
                pending.is_dropped = true;
                if (pending.paths)
                    commit(*window, pending);
            } catch (...) {
            }
            // WebKit goes on to hand the drop to the page.
            return FALSE;
        }
    };
    g_signal_connect(view, "drag-data-received", G_CALLBACK(Handlers::on_data), &window);
    g_signal_connect(view, "drag-drop", G_CALLBACK(Handlers::on_drop), &window);
}

void install_drop_operations(App& app)
{
    app.framework().add("drop.takePaths", CommandMode::MainThread, CallingWindow::Required, [](Invocation& invocation) {
        auto paths = dropped_paths().take(*invocation.window_label, DroppedPaths::Clock::now());
        invocation.responder.resolve(JsonReply(paths));
    });
}

}
