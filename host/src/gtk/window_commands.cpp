#include "gtk/window_commands.hpp"

#include "core/command_args.hpp"
#include "core/saved_size.hpp"
#include "gtk/app.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/window.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <memory>

namespace kolvex::gtk {

namespace {

// How long the clipboard's owner may take to list its targets before the
// check answers false; a hung owner must not hold a paste up for long.
constexpr unsigned CLIPBOARD_TIMEOUT_MS = 1500;

Window* calling_window(App& app, Invocation const& invocation)
{
    return invocation.window_label ? app.find_window(*invocation.window_label) : nullptr;
}

// Runs a body that needs the calling window; a window that vanished between
// the call and now answers as a call from no window would.
template<typename Body>
auto with_window(App& app, Body body)
{
    return [&app, body](Invocation& invocation) {
        auto* window = calling_window(app, invocation);
        if (!window) {
            invocation.responder.reject(NOT_A_WINDOW_MESSAGE);
            return;
        }
        body(*window, invocation);
    };
}

// The three style commands: read the argument (a refused one changes
// nothing, not even the entry's birth), change one field, then apply the
// whole style with the lock already released.
void set_style_command(App& app, ShellState& state, std::string const& command,
    std::function<Result<std::function<void(WindowStyle&)>>(ArgReader const&)> read_change)
{
    app.commands().set_handler(command, with_window(app, [&state, command, read_change](Window& window, Invocation& invocation) {
        auto change = read_change(ArgReader(command, invocation.args));
        if (change.is_error())
            return invocation.responder.reject(change.error());
        // The stored change stays whatever the native calls do next.
        auto const style = state.update_style(window.label(), change.value());
        invocation.responder.settle(apply_window_style(window, style));
    }));
}

using StyleFn = std::function<void(WindowStyle&)>;
using StyleChange = Result<StyleFn>;

// Whether Shift is held now, from the X server's key state: the physical
// keys, not the last event this window happened to see.
std::optional<bool> shift_is_down(GdkDisplay* display)
{
    if (!GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    char keys[32] = {};
    XQueryKeymap(xdisplay, keys);
    for (KeySym sym : { XK_Shift_L, XK_Shift_R }) {
        KeyCode const code = XKeysymToKeycode(xdisplay, sym);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

struct ClipboardCheck {
    Responder responder;
};

}

ShellState& shell_state()
{
    static ShellState state;
    return state;
}

WindowSizeStore window_size_store(App const& app)
{
    return WindowSizeStore(window_size_path(app.data_dir()));
}

Result<void> apply_window_style(Window& window, WindowStyle const& style)
{
    GtkWindow* gtk_window = window.gtk_window();
    if (!gtk_window)
        return Error { "the window is closed" };
    auto const native = native_style_for(style);
    // A compositing window manager shows the opacity; without one the
    // property is still set and simply has no visible effect.
    gtk_widget_set_opacity(GTK_WIDGET(gtk_window), native.opacity());
    // GTK tells the X server a toplevel's opacity only when it changes on a
    // realized window; one set at start-up, before the first show, would
    // stay on the page's side. Hand it over once the window is realized.
    static constexpr char const* OPACITY_ON_REALIZE = "kolvex-opacity-on-realize";
    if (!gtk_widget_get_realized(GTK_WIDGET(gtk_window)) && !g_object_get_data(G_OBJECT(gtk_window), OPACITY_ON_REALIZE)) {
        g_object_set_data(G_OBJECT(gtk_window), OPACITY_ON_REALIZE, GINT_TO_POINTER(1));
        g_signal_connect_after(gtk_window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
            if (auto* gdk_window = gtk_widget_get_window(widget))
                gdk_window_set_opacity(gdk_window, gtk_widget_get_opacity(widget));
        }),
            nullptr);
    }
    gtk_window_set_keep_above(gtk_window, native.keep_above ? TRUE : FALSE);
    return window.set_ignore_cursor_events(native.passes_input);
}

namespace {

// The size a board window starts at; a maximized window with no size stored
// before returns to it when restored.
constexpr SavedSize BOARD_WINDOW_SIZE { 900, 600 };

// A maximized window shows the screen's size: what is kept is the mark and
// the size it had before.
Result<void> save_maximized(Window& window, WindowSizeStore const& store)
{
    return store.save_maximized(window.label(), BOARD_WINDOW_SIZE);
}

}

void save_size_on_close(Window& window, WindowSizeStore const& store)
{
    if (window.is_fullscreen())
        return;
    if (window.is_maximized()) {
        (void)save_maximized(window, store);
        return;
    }
    auto const physical = window.inner_size_physical();
    auto size = logical_size(physical.width, physical.height, window.scale_factor());
    if (size.is_error())
        return;
    (void)store.save(window.label(), size.value().width, size.value().height);
}

void install_window_commands(App& app, ShellState& state, WindowSizeStore store)
{
    auto& commands = app.commands();

    commands.set_handler("window_show", with_window(app, [](Window& window, Invocation& invocation) {
        if (auto shown = window.show(); shown.is_error()) {
            invocation.responder.reject(shown.error());
            return;
        }
        invocation.responder.settle(window.focus());
    }));

    commands.set_handler("window_center", with_window(app, [](Window& window, Invocation& invocation) {
        invocation.responder.settle(window.center());
    }));

    commands.set_handler("window_set_size", with_window(app, [](Window& window, Invocation& invocation) {
        ArgReader const args("window_set_size", invocation.args);
        auto width = args.number("width");
        if (width.is_error())
            return invocation.responder.reject(width.error());
        auto height = args.number("height");
        if (height.is_error())
            return invocation.responder.reject(height.error());
        invocation.responder.settle(window.set_inner_size(std::max(width.value(), double(MIN_WINDOW_WIDTH)),
            std::max(height.value(), double(MIN_WINDOW_HEIGHT))));
    }));

    commands.set_handler("window_current_size", with_window(app, [](Window& window, Invocation& invocation) {
        auto const physical = window.inner_size_physical();
        auto size = logical_size(physical.width, physical.height, window.scale_factor());
        if (size.is_error())
            return invocation.responder.reject(size.error());
        invocation.responder.resolve(saved_size_answer(size.value()));
    }));

    commands.set_handler("window_is_fullscreen", with_window(app, [](Window& window, Invocation& invocation) {
        invocation.responder.resolve(window.is_fullscreen());
    }));

    commands.set_handler("window_save_size", with_window(app, [store](Window& window, Invocation& invocation) {
        ArgReader const args("window_save_size", invocation.args);
        auto size = args.record<SavedSize>("size", read_saved_size);
        if (size.is_error())
            return invocation.responder.reject(size.error());
        if (window.is_maximized())
            return invocation.responder.settle(save_maximized(window, store));
        invocation.responder.settle(store.save(window.label(), size.value().width, size.value().height));
    }));

    commands.set_handler("window_saved_size", with_window(app, [store](Window& window, Invocation& invocation) {
        auto size = store.saved(window.label());
        if (!size)
            return invocation.responder.resolve(nullptr);
        invocation.responder.resolve(saved_size_answer(*size));
    }));

    set_style_command(app, state, "window_set_opacity", [](ArgReader const& args) -> StyleChange {
        auto value = args.number("value");
        if (value.is_error())
            return make_error(value.error());
        return StyleFn([opacity = clamp_opacity(value.value())](WindowStyle& style) { style.opacity = opacity; });
    });
    set_style_command(app, state, "window_set_always_on_top", [](ArgReader const& args) -> StyleChange {
        auto value = args.boolean("value");
        if (value.is_error())
            return make_error(value.error());
        return StyleFn([on = value.value()](WindowStyle& style) { style.always_on_top = on; });
    });
    set_style_command(app, state, "window_set_click_through", [](ArgReader const& args) -> StyleChange {
        auto value = args.boolean("value");
        if (value.is_error())
            return make_error(value.error());
        return StyleFn([on = value.value()](WindowStyle& style) { style.click_through = on; });
    });

    commands.set_handler("rotation_shift_state", [&app](Invocation& invocation) {
        auto* window = calling_window(app, invocation);
        // Only the active window reads the keyboard, as only the foreground
        // window would on other systems.
        if (!window || !window->gtk_window() || !gtk_window_is_active(window->gtk_window()))
            return invocation.responder.resolve(nullptr);
        auto const down = shift_is_down(gtk_widget_get_display(GTK_WIDGET(window->gtk_window())));
        invocation.responder.resolve(down ? nlohmann::json(*down) : nlohmann::json(nullptr));
    });

    commands.set_handler("clipboard_has_image", [](Invocation& invocation) {
        // Asking the owner for its targets is a round trip to another
        // program; the answer arrives later on the main loop, which keeps
        // running meanwhile. Whichever comes first, the answer or the
        // timeout, settles the call (the responder ignores the second).
        auto check = std::make_shared<ClipboardCheck>(ClipboardCheck { std::move(invocation.responder) });
        post_to_main_after(CLIPBOARD_TIMEOUT_MS, [check] { check->responder.resolve(false); });
        auto* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_request_targets(
            clipboard,
            +[](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
                std::unique_ptr<std::shared_ptr<ClipboardCheck>> held(static_cast<std::shared_ptr<ClipboardCheck>*>(data));
                try {
                    std::vector<std::string> targets;
                    for (gint i = 0; i < count; ++i) {
                        GCharPtr name(gdk_atom_name(atoms[i]));
                        if (name)
                            targets.emplace_back(name.get());
                    }
                    (*held)->responder.resolve(has_picture_target(targets));
                } catch (...) {
                    (*held)->responder.resolve(false);
                }
            },
            new std::shared_ptr<ClipboardCheck>(check));
    });
}

}
