#pragma once

#include "core/network_settings.hpp"
#include "core/window_options.hpp"

#include <functional>
#include <string>

namespace kolvex::gtk {

class App;
class Window;

// Exit code of a start-up that could not assemble the application.
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;
// How long "main" may stay hidden before the host shows it itself.
inline constexpr unsigned REVEAL_DELAY_MS = 2500;

struct RunOptions {
    // The address "main" loads.
    std::string main_url = "kolvex://app/index.html";
    bool is_test_build = false;
    unsigned reveal_delay_ms = REVEAL_DELAY_MS;
    NetworkSettings network;
    // Runs once the application is assembled, before "main" is made.
    std::function<void(App&)> before_start;
};

// The configured window "main": 900 x 600 (at least 320 x 240), centred,
// frameless, hidden, on #1C1C1F, titled "Kolvex".
WindowOptions main_window_options(std::string url);

// Finishes "main" (taskbar icon) and starts the reveal timer; failures are dropped.
void setup_main_window(App& app, unsigned reveal_delay_ms = REVEAL_DELAY_MS);
// Shows and focuses "main" when the page has not shown it yet.
void reveal_watchdog(App& app);
// Every close request of every window: saves its size; never prevents the close.
void handle_window_event(Window& window);

// Assembles the application and runs it until the last window is gone.
int run(int argc, char** argv, RunOptions options);

}
