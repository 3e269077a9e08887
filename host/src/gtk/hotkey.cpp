#include "gtk/hotkey.hpp"

#include "core/callback_guard.hpp"
#include "core/command_args.hpp"
#include "core/hotkey.hpp"
#include "gtk/app.hpp"
#include "gtk/window_commands.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <memory>

namespace kolvex::gtk {

namespace {

AppHandle& hotkey_app()
{
    static AppHandle app;
    return app;
}

// keybinder reports presses only; the handler does not compare the keys
// with the binding: the slot holds at most one grab.
void on_hotkey_pressed(char const*, void*)
{
    guarded("hotkey", [] {
        auto* app = hotkey_app().get();
        auto owner = hotkey_owner();
        if (app && owner)
            app->emit("click-through-hotkey", nullptr, *owner);
    });
}

class KeybinderGrabs : public HotkeyRegistrar {
public:
    bool grab(std::string const& accelerator) override
    {
        return keybinder_bind(accelerator.c_str(), on_hotkey_pressed, nullptr) == TRUE;
    }
    void release(std::string const& accelerator) override { keybinder_unbind_all(accelerator.c_str()); }
};

HotkeySlot& slot()
{
    static KeybinderGrabs grabs;
    static HotkeySlot slot(shell_state(), grabs);
    return slot;
}

}

std::optional<std::string> hotkey_owner() { return slot().owner(); }

void release_hotkey_of(std::string const& label) { (void)slot().release_owner(label); }

void install_hotkey_commands(App& app)
{
    hotkey_app() = app.handle();
    auto* display = gdk_display_get_default();
    bool const on_x11 = display && GDK_IS_X11_DISPLAY(display);
    if (on_x11)
        keybinder_init();
    slot().set_supported(on_x11 && keybinder_supported());

    auto& commands = app.commands();
    commands.set_handler("window_register_hotkey", [](Invocation& invocation) {
        ArgReader const args("window_register_hotkey", invocation.args);
        auto combo = args.text("combo");
        if (combo.is_error())
            return invocation.responder.reject(combo.error());
        invocation.responder.resolve(slot().register_combo(*invocation.window_label, combo.value()));
    });
    commands.set_handler("window_unregister_hotkey", [](Invocation& invocation) {
        ArgReader const args("window_unregister_hotkey", invocation.args);
        auto combo = args.text("combo");
        if (combo.is_error())
            return invocation.responder.reject(combo.error());
        slot().unregister_combo(*invocation.window_label, combo.value());
        invocation.responder.resolve(nullptr);
    });
}

}
