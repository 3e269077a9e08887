#pragma once

#include <string>

namespace kolvex::gtk {

class App;
class Window;

// Plugs the bodies of the host's commands into the command table, one
// registration call per facility. Commands without a body yet answer
// "`name` is not available yet".
void register_host_commands(App& app);

// The window-size store's save on a close request.
void save_size_on_close(Window& window);

// A window's page is gone (its web process ended, a new document replaced
// it, or the window closed): nothing is left to leave click-through, so the
// host removes its tray icon, frees the hotkey slot if it holds it and lets
// the pointer reach the window again.
void end_click_through_of(App& app, std::string const& label);

}
