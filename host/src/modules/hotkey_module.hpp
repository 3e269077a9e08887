#pragma once

// The hotkey module (libkolvex-hotkey.so): the X key grabber, loaded at the
// first hotkey registration.

#include <cstddef>
#include <keybinder.h>

namespace kolvex::modules {

struct HotkeyModule {
    // sizeof(HotkeyModule) as the module was built: a stale module is refused.
    std::size_t size;
    decltype(&keybinder_init) init;
    decltype(&keybinder_supported) supported;
    decltype(&keybinder_bind) bind;
    decltype(&keybinder_unbind_all) unbind_all;
};

}
