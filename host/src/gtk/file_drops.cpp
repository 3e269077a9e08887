#include "gtk/file_drops.hpp"

#include "gtk/app.hpp"
#include "gtk/c_wrappers.hpp"
#include "gtk/file_access.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/window.hpp"

#include <memory>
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

// How long the clipboard's owner may take to hand over its file list
// before the paste finds none; a hung owner must not hold a paste up.
constexpr unsigned CLIPBOARD_TIMEOUT_MS = 1500;
// A large photo comes over in pieces and may take longer.
constexpr unsigned CLIPBOARD_PICTURE_TIMEOUT_MS = 10000;

// The local files of a URI list: "file:" entries on this machine only.
std::vector<std::string> local_paths(gchar** uris)
{
    std::vector<std::string> paths;
    for (auto** uri = uris; uri && *uri; ++uri) {
        g_autofree gchar* hostname = nullptr;
        g_autofree gchar* path = g_filename_from_uri(*uri, &hostname, nullptr);
        if (!path || (hostname && *hostname && g_strcmp0(hostname, "localhost") != 0))
            continue;
        paths.emplace_back(path);
    }
    return paths;
}

// Grants the page read access to the files and folders among the paths, as
// dropped ones; answers the paths granted.
std::vector<std::string> grant_dropped(std::vector<std::string> const& paths)
{
    std::vector<std::string> granted;
    for (auto const& path : paths) {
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
    return granted;
}

void commit(Window& window, PendingDrop& pending)
{
    dropped_paths().record(window.label(), grant_dropped(*pending.paths), DroppedPaths::Clock::now());
    pending = PendingDrop {};
}

struct ClipboardFiles {
    Responder responder;
};

// The picture types the page reads, in the order a paste prefers them.
constexpr char const* PICTURE_TARGETS[] = { "image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp",
    "image/x-bmp", "image/x-ms-bmp", "image/tiff", "image/svg+xml" };

// No clipboard picture larger than this is taken over.
constexpr std::size_t MAX_CLIPBOARD_PICTURE_BYTES = 512u << 20;

// The first target among the clipboard's that the page reads as a picture.
GdkAtom picture_target(GdkAtom* atoms, gint count)
{
    for (auto const* wanted : PICTURE_TARGETS) {
        for (gint i = 0; i < count; ++i) {
            GCharPtr name(gdk_atom_name(atoms[i]));
            if (name && g_ascii_strcasecmp(name.get(), wanted) == 0)
                return atoms[i];
        }
    }
    return GDK_NONE;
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
                g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
                pending.paths = local_paths(uris);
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
    // Files a file manager copied: granted as a drop's are, so pasting them
    // imports them as a drop would. Whichever comes first, the owner's list
    // or the timeout, settles the call (the responder ignores the second).
    app.framework().add("clipboard.takeFiles", CommandMode::MainThread, CallingWindow::Required, [](Invocation& invocation) {
        auto request = std::make_shared<ClipboardFiles>(ClipboardFiles { std::move(invocation.responder) });
        post_to_main_after(CLIPBOARD_TIMEOUT_MS, [request] { request->responder.resolve(JsonReply(std::vector<std::string> {})); });
        auto* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_uris(
            clipboard,
            +[](GtkClipboard*, gchar** uris, gpointer data) {
                std::unique_ptr<std::shared_ptr<ClipboardFiles>> held(static_cast<std::shared_ptr<ClipboardFiles>*>(data));
                try {
                    (*held)->responder.resolve(JsonReply(grant_dropped(local_paths(uris))));
                } catch (...) {
                    (*held)->responder.resolve(JsonReply(std::vector<std::string> {}));
                }
            },
            new std::shared_ptr<ClipboardFiles>(request));
    });
    // The clipboard's picture in a type the page reads (the web view offers
    // the page a PNG only); null without one.
    app.framework().add("clipboard.takePicture", CommandMode::MainThread, CallingWindow::Required, [](Invocation& invocation) {
        auto request = std::make_shared<ClipboardFiles>(ClipboardFiles { std::move(invocation.responder) });
        post_to_main_after(CLIPBOARD_PICTURE_TIMEOUT_MS, [request] { request->responder.resolve(nullptr); });
        auto* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_targets(
            clipboard,
            +[](GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
                std::unique_ptr<std::shared_ptr<ClipboardFiles>> held(static_cast<std::shared_ptr<ClipboardFiles>*>(data));
                try {
                    auto const target = picture_target(atoms, count);
                    if (target == GDK_NONE)
                        return (*held)->responder.resolve(nullptr);
                    gtk_clipboard_request_contents(
                        clipboard, target,
                        +[](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
                            std::unique_ptr<std::shared_ptr<ClipboardFiles>> held(static_cast<std::shared_ptr<ClipboardFiles>*>(data));
                            try {
                                gint length = 0;
                                auto const* bytes = gtk_selection_data_get_data_with_length(selection, &length);
                                if (!bytes || length <= 0 || static_cast<std::size_t>(length) > MAX_CLIPBOARD_PICTURE_BYTES)
                                    return (*held)->responder.resolve(nullptr);
                                (*held)->responder.resolve_bytes(Bytes(bytes, bytes + length));
                            } catch (...) {
                                (*held)->responder.resolve(nullptr);
                            }
                        },
                        held.release());
                } catch (...) {
                    (*held)->responder.resolve(nullptr);
                }
            },
            new std::shared_ptr<ClipboardFiles>(request));
    });
}

}
