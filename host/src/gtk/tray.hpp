#pragma once

#include <string>

namespace kolvex::gtk {

class App;

// The click-through tray icons (status notifier items) and their commands
// `window_show_tray` and `window_hide_tray`. Main thread only.
void install_tray_commands(App& app);

// Removes a window's tray icon, if it has one.
void hide_tray_of(std::string const& label);

// Removes every tray icon and the icon file; at the end of the process.
void shutdown_trays();

}
