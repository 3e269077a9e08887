#pragma once

#include <functional>
#include <memory>

namespace kolvex::gtk {

// Queues a closure on the main loop; callable from any thread. This is the
// only way a worker reaches GTK or WebKit.
void post_to_main(std::function<void()> closure);

// Runs a closure on the main loop after a delay.
void post_to_main_after(unsigned delay_ms, std::function<void()> closure);

bool is_main_thread();

// post_to_main for a move-only closure (one holding an Invocation): a task
// that must reach GTK (the hotkey grab, the default-handler launcher) hands
// its whole call to the main loop this way and answers from there.
template<typename Closure>
void post_to_main_owned(Closure closure)
{
    auto shared = std::make_shared<Closure>(std::move(closure));
    post_to_main([shared] { (*shared)(); });
}

}
