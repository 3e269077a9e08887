#pragma once

#include <functional>

namespace kolvex::gtk {

// Queues a closure on the main loop; callable from any thread. This is the
// only way a worker reaches GTK or WebKit.
void post_to_main(std::function<void()> closure);

// Runs a closure on the main loop after a delay.
void post_to_main_after(unsigned delay_ms, std::function<void()> closure);

bool is_main_thread();

}
