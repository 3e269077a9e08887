/*
 * Shows one status-notifier tray icon per window label, through a library loaded on first use, and
 * turns menu choices and loss of the desktop tray into app events. A single TrayHost, created by
 * install_tray_commands and destroyed by shutdown_trays, is reached through the static
 * tray_host(). It watches the watcher's bus name, keeps the tray PNG from resources, writes it
 * once into a private directory, and builds IndicatorIcons for its registry. window_show_tray
 * reads a spec and shows it for the calling window. Each menu entry sends its id to
 * tray_host_entry_chosen, which routes it to an event.
 */
#include "gtk/tray.hpp"

#include "core/callback_guard.hpp"
#include "core/command_args.hpp"
#include "core/icon_decode.hpp"
#include "core/module_loader.hpp"
#include "core/tray.hpp"
#include "gtk/app.hpp"
#include "gtk/c_wrappers.hpp"
#include "gtk/hotkey.hpp"
#include "modules/tray_module.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <memory>

namespace kolvex::gtk {

// A menu entry's "activate": routes its full id.
void tray_host_entry_chosen(std::string const& entry_id);

namespace {

constexpr char const* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// Whether an XEmbed tray owns this screen's tray selection. Asked anew each
// time: panels come and go.
bool xembed_tray_owned()
{
    // Without an X11 display there is no XEmbed tray to ask about.
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // One selection per screen, e.g. screen 0 gives "_NET_SYSTEM_TRAY_S0".
    auto const selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    Atom const atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

// Destroy notify for the id string each menu entry's handler carries; runs when that handler goes
// away.
void delete_text(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

// The status-notifier library (and its D-Bus menus) comes with the first
// icon, not with the program's start.
Result<modules::TrayModule const*> const& indicator_library()
{
    // Function-local static: loaded on the first call only; the result, error included, is kept
    // and never retried.
    static auto const loaded = module_table<modules::TrayModule>("libkolvex-tray.so");
    return loaded;
}

class IndicatorIcon;

// Everything the tray icons share: the watch on the status-notifier
// watcher's bus name, the icon file and the icons themselves.
class TrayHost : public TrayFactory {
public:
    explicit TrayHost(App& app)
        : m_app(app.handle())
        , m_registry(*this)
    {
        // appeared marks both the bus and the watcher as present; vanished keeps m_has_bus only
        // when a connection is still given.
        m_watch = g_bus_watch_name(
            G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, gchar const*, gchar const*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                self->m_has_bus = true;
                self->m_watcher_owned = true;
            },
            +[](GDBusConnection* connection, gchar const*, gpointer data) {
                auto* self = static_cast<TrayHost*>(data);
                self->m_has_bus = connection != nullptr;
                self->m_watcher_owned = false;
            },
            this, nullptr);
        // A missing resource leaves the PNG empty, and build then passes that empty buffer to
        // decode_icon.
        auto icon = app.resources().read("/tray.png");
        if (icon.is_ok())
            m_icon_png = std::move(icon).value();
    }

    // The registry is cleared first, so its icons, which point back at this host, go before the
    // watch and the icon file.
    ~TrayHost() override
    {
        m_registry.clear();
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        // The file is removed before its directory, because g_rmdir only removes an empty
        // directory.
        if (!m_icon_path.empty())
            g_remove(m_icon_path.c_str());
        if (!m_icon_dir.empty())
            g_rmdir(m_icon_dir.c_str());
    }

    TrayRegistry& registry() { return m_registry; }
    // Combines bus presence, watcher ownership and an XEmbed tray queried at this moment.
    bool host_available() const { return tray_host_available(m_has_bus, m_watcher_owned, xembed_tray_owned()); }

    Result<std::unique_ptr<TrayIcon>> build(std::string const& label, TraySpec const& spec) override;

    // An icon's indicator lost (or found) the desktop's tray.
    void on_connection_changed(std::string const& label, bool connected)
    {
        // Regaining the tray needs no action; only its loss is handled.
        if (connected)
            return;
        auto* app = m_app.get();
        // Nothing happens once the app is gone, or when must_exit_on_lost_tray, given the XEmbed
        // tray state and whether this label owns the hotkey, says no exit is needed.
        if (!app || !must_exit_on_lost_tray(xembed_tray_owned(), hotkey_owner() == label))
            return;
        app->emit("click-through-tray-exit", nullptr, label);
    }

    void on_entry_chosen(std::string const& entry_id)
    {
        // An id that does not route is ignored.
        auto route = route_tray_entry(entry_id);
        auto* app = m_app.get();
        if (route && app)
            app->emit(route->event, nullptr, route->label);
    }

private:
    // The indicator library shows an icon by file name only: the icon is
    // written once into a folder of our own under the runtime directory.
    Result<std::string> icon_path()
    {
        // After the first success every later call returns the same path.
        if (!m_icon_path.empty())
            return m_icon_path;
        auto const* runtime = g_get_user_runtime_dir();
        std::string dir_template = std::string(runtime) + "/kolvex-tray-XXXXXX";
        // g_mkdtemp_full replaces the XXXXXX in place and creates the directory with mode 0700.
        if (!g_mkdtemp_full(dir_template.data(), 0700))
            return Error { "the tray icon could not be stored: " + std::string(g_strerror(errno)) };
        // Recorded before the write, so the destructor removes the directory even when the write
        // fails.
        m_icon_dir = dir_template;
        auto path = m_icon_dir + "/tray.png";
        GError* raw_error = nullptr;
        if (!g_file_set_contents(path.c_str(), reinterpret_cast<char const*>(m_icon_png.data()),
                static_cast<gssize>(m_icon_png.size()), &raw_error)) {
            GErrorPtr error(raw_error);
            return Error { "the tray icon could not be stored: " + std::string(error ? error->message : "") };
        }
        // Recorded only after a successful write.
        m_icon_path = std::move(path);
        return m_icon_path;
    }

    AppHandle m_app;
    TrayRegistry m_registry;
    guint m_watch = 0;
    bool m_has_bus = false;
    bool m_watcher_owned = false;
    std::vector<std::uint8_t> m_icon_png;
    std::string m_icon_dir;
    std::string m_icon_path;
};

// One status-notifier item with its menu.
class IndicatorIcon : public TrayIcon {
public:
    IndicatorIcon(modules::TrayModule const& library, TrayHost& host, std::string label, GObjectPtr<AppIndicator> indicator,
        GObjectPtr<GtkWidget> menu)
        : m_library(library)
        , m_host(host)
        , m_label(std::make_unique<std::string>(std::move(label)))
        , m_indicator(std::move(indicator))
        , m_menu(std::move(menu))
    {
        // The handler gets this icon as data, which is why copying is deleted below.
        m_connection_handler = g_signal_connect(m_indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
            G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                auto* self = static_cast<IndicatorIcon*>(data);
                guarded("tray connection-changed", [&] { self->m_host.on_connection_changed(*self->m_label, connected); });
            }),
            this);
        // Shown only once the handler listens: with no tray host the
        // indicator reports the loss at once.
        m_library.set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    }

    ~IndicatorIcon() override
    {
        // Disconnected before the status changes, so no callback reaches this icon while it is
        // being taken apart.
        g_signal_handler_disconnect(m_indicator.get(), m_connection_handler);
        m_library.set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
        // The menu widget is destroyed here together with its icon.
        if (m_menu)
            gtk_widget_destroy(m_menu.get());
    }

    IndicatorIcon(IndicatorIcon const&) = delete;
    IndicatorIcon& operator=(IndicatorIcon const&) = delete;

private:
    modules::TrayModule const& m_library;
    TrayHost& m_host;
    std::unique_ptr<std::string> m_label;
    GObjectPtr<AppIndicator> m_indicator;
    GObjectPtr<GtkWidget> m_menu;
    gulong m_connection_handler = 0;
};

// The library, the decoded icon and the icon file are checked before any widget is made, so those
// failures leave nothing to clean up.
Result<std::unique_ptr<TrayIcon>> TrayHost::build(std::string const& label, TraySpec const& spec)
{
    auto const& library = indicator_library();
    if (library.is_error())
        return Error { library.error() };
    auto const& indicators = *library.value();
    auto decoded = decode_icon(m_icon_png, "tray icon");
    if (decoded.is_error())
        return Error { decoded.error() };
    auto path = icon_path();
    if (path.is_error())
        return Error { path.error() };

    // ref_sink takes over the menu's floating reference.
    auto menu = GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
    for (auto const& item : spec.items) {
        GtkWidget* entry = nullptr;
        if (item.separator) {
            entry = gtk_separator_menu_item_new();
        } else {
            entry = gtk_menu_item_new_with_label(item.label.c_str());
            gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
            // Each entry carries its full id; the route is read from it.
            g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                guarded("tray entry", [&] { tray_host_entry_chosen(*static_cast<std::string*>(data)); });
            }),
                new std::string(item.id), delete_text, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), entry);
    }
    gtk_widget_show_all(menu.get());

    // Each window label gets its own indicator id.
    auto const id = indicator_id_for(label);
    auto indicator = GObjectPtr<AppIndicator>::adopt(
        indicators.indicator_new(id.c_str(), path.value().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator) {
        // The menu was never handed over, so it is destroyed here.
        gtk_widget_destroy(menu.get());
        return Error { "the tray icon could not be made" };
    }
    indicators.set_title(indicator.get(), spec.tooltip.c_str());
    indicators.set_menu(indicator.get(), GTK_MENU(menu.get()));
    // The indicator and menu move into the icon, which from then on owns both.
    auto icon = std::make_unique<IndicatorIcon>(indicators, *this, label, std::move(indicator), std::move(menu));
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

// The one host of the process; empty before install_tray_commands and after shutdown_trays.
std::unique_ptr<TrayHost>& tray_host()
{
    static std::unique_ptr<TrayHost> host;
    return host;
}

}

void tray_host_entry_chosen(std::string const& entry_id)
{
    // A choice that arrives with no host is dropped.
    if (auto& host = tray_host())
        host->on_entry_chosen(entry_id);
}

void install_tray_commands(App& app)
{
    // Replaces any earlier host, destroying it and its icons.
    tray_host() = std::make_unique<TrayHost>(app);
    auto& commands = app.commands();
    commands.set_handler("window_show_tray", [](Invocation& invocation) {
        ArgReader const args("window_show_tray", invocation.args);
        auto spec = args.record<TraySpec>("spec", read_tray_spec);
        if (spec.is_error())
            return invocation.responder.reject(spec.error());
        auto& host = tray_host();
        // Answers with NO_TRAY_MESSAGE once the host has been shut down.
        if (!host)
            return invocation.responder.reject(NO_TRAY_MESSAGE);
        // Shown under the calling window's label, with the tray availability measured now.
        auto shown = host->registry().show(*invocation.window_label, spec.value(), host->host_available());
        if (shown.is_error())
            return invocation.responder.reject(shown.error());
        invocation.responder.resolve(true);
    });
    commands.set_handler("window_hide_tray", [](Invocation& invocation) {
        hide_tray_of(*invocation.window_label);
        invocation.responder.resolve(nullptr);
    });
}

void hide_tray_of(std::string const& label)
{
    if (auto& host = tray_host())
        host->registry().hide(label);
}

// Destroying the host clears the icons, stops the bus watch and removes the icon file and
// directory.
void shutdown_trays() { tray_host().reset(); }

}
