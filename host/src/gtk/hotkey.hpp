#pragma once

#include <optional>
#include <string>

namespace kolvex::gtk {

class App;

// The click-through exit hotkey: X key grabs through keybinder and the
// commands `window_register_hotkey` and `window_unregister_hotkey`. A press
// sends "click-through-hotkey" to the window holding the slot.
void install_hotkey_commands(App& app);

// The label of the window holding the hotkey slot, if any.
std::optional<std::string> hotkey_owner();

// Frees the slot when this window holds it.
void release_hotkey_of(std::string const& label);

}
