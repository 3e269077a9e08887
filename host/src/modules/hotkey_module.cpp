/*
 * Exports the entry point that returns a static table: the module's built size, then four
 * keybinder function pointers.
 */
#include "modules/hotkey_module.hpp"

extern "C" __attribute__((visibility("default"))) void const* kolvex_module_table()
{
    static kolvex::modules::HotkeyModule const table {
        sizeof(kolvex::modules::HotkeyModule),
        &keybinder_init,
        &keybinder_supported,
        &keybinder_bind,
        &keybinder_unbind_all,
    };
    return &table;
}
