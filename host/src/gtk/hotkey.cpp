/*
 * Provides one process-wide hotkey slot whose X key grabs go through a keybinder module loaded on
 * first use. install_hotkey_commands stores the app handle and marks the slot supported only on an
 * X11 display. It also adds commands that register or unregister a combo for the calling window. A
 * press then emits "click-through-hotkey" to whichever window owns the slot.
 */
#include "gtk/hotkey.hpp"

#include "core/callback_guard.hpp"
#include "core/command_args.hpp"
#include "core/hotkey.hpp"
#include "core/module_loader.hpp"
#include "gtk/app.hpp"
#include "gtk/window_commands.hpp"
#include "modules/hotkey_module.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <memory>

namespace kolvex::gtk {

namespace {

AppHandle& hotkey_app()
{
    // Empty until install_hotkey_commands stores the app's handle; get() yields null once the app
    // is gone, and a press then sends nothing.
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

// The key grabber comes with the first registration, not with the
// program's start; without it (or without X grabs) every grab is refused.
modules::HotkeyModule const* keybinder()
{
    // Loaded once: a failed load or an unsupported module is cached as null, so it is neither
    // retried nor warned about again.
    static modules::HotkeyModule const* const library = [] {
        auto loaded = module_table<modules::HotkeyModule>("libkolvex-hotkey.so");
        if (loaded.is_error()) {
            g_warning("%s", loaded.error().c_str());
            return static_cast<modules::HotkeyModule const*>(nullptr);
        }
        loaded.value()->init();
        return loaded.value()->supported() ? loaded.value() : nullptr;
    }();
    return library;
}

class KeybinderGrabs : public HotkeyRegistrar {
public:
    bool grab(std::string const& accelerator) override
    {
        auto const* library = keybinder();
        return library && library->bind(accelerator.c_str(), on_hotkey_pressed, nullptr) == TRUE;
    }
    void release(std::string const& accelerator) override
    {
        if (auto const* library = keybinder())
            library->unbind_all(accelerator.c_str());
    }
};

HotkeySlot& slot()
{
    static KeybinderGrabs grabs;
    // grabs is constructed first, so as function-local statics it is destroyed after the slot that
    // refers to it.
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
    slot().set_supported(display && GDK_IS_X11_DISPLAY(display));

    auto& commands = app.commands();
    commands.set_handler("window_register_hotkey", [](Invocation& invocation) {
        ArgReader const args("window_register_hotkey", invocation.args);
        auto combo = args.text("combo");
        if (combo.is_error())
            return invocation.responder.reject(combo.error());
        // Answers with register_combo's result for the window the command came from.
        invocation.responder.resolve(slot().register_combo(*invocation.window_label, combo.value()));
    });
    commands.set_handler("window_unregister_hotkey", [](Invocation& invocation) {
        ArgReader const args("window_unregister_hotkey", invocation.args);
        auto combo = args.text("combo");
        if (combo.is_error())
            return invocation.responder.reject(combo.error());
        slot().unregister_combo(*invocation.window_label, combo.value());
        // Resolves null whatever unregister_combo did.
        invocation.responder.resolve(nullptr);
    });
}

}
