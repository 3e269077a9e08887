/*
 * Exports the tray module's entry point, which returns a function-local static table: the built
 * size, then four app-indicator functions.
 */
#include "modules/tray_module.hpp"

extern "C" __attribute__((visibility("default"))) void const* kolvex_module_table()
{
    static kolvex::modules::TrayModule const table {
        sizeof(kolvex::modules::TrayModule),
        &app_indicator_new,
        &app_indicator_set_status,
        &app_indicator_set_title,
        &app_indicator_set_menu,
    };
    return &table;
}
