#pragma once

namespace kolvex::gtk {

class App;
class Window;

// Plugs the bodies of the host's commands into the command table, one
// registration call per facility. Commands without a body yet answer
// "`name` is not available yet".
void register_host_commands(App& app);

// The window-size store's save on a close request.
void save_size_on_close(Window& window);

}
