#pragma once

#include "core/result.hpp"
#include "core/shell_state.hpp"
#include "core/window_size_store.hpp"

namespace kolvex::gtk {

class App;
class Window;

// The process's one ShellState (styles and the hotkey slot).
ShellState& shell_state();
// The window-size file in the app's data folder.
WindowSizeStore window_size_store(App const& app);

// Applies the whole style to the native window: opacity, keep-above and
// whether the pointer passes through.
Result<void> apply_window_style(Window& window, WindowStyle const& style);

// Stores the window's logical inner size under its label; called for every
// close request, before the page decides. Fullscreen sizes are not kept.
// Failures are dropped: nothing waits on this.
void save_size_on_close(Window& window, WindowSizeStore const& store);

// Sets the bodies of the window, window-size, Shift-state and clipboard
// commands in the host's command table. The state outlives the app.
void install_window_commands(App& app, ShellState& state, WindowSizeStore store);

}
