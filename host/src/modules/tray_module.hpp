#pragma once

// The tray module (libkolvex-tray.so): the status-notifier library and its
// menus over D-Bus, loaded when the first tray icon is shown.

#include <cstddef>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace kolvex::modules {

struct TrayModule {
    // sizeof(TrayModule) as the module was built: a stale module is refused.
    std::size_t size;
    decltype(&app_indicator_new) indicator_new;
    decltype(&app_indicator_set_status) set_status;
    decltype(&app_indicator_set_title) set_title;
    decltype(&app_indicator_set_menu) set_menu;
};

}
