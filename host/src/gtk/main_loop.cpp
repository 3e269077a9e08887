#include "gtk/main_loop.hpp"

#include "core/callback_guard.hpp"

#include <glib.h>
#include <thread>

namespace kolvex::gtk {

namespace {

std::thread::id const s_main_thread = std::this_thread::get_id();

gboolean run_closure(gpointer data)
{
    // Nothing may unwind into GLib's loop.
    guarded("queued task", [&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}

void post_to_main(std::function<void()> closure)
{
    // Always queued, also from the main thread, so a caller never re-enters itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(closure)), delete_closure);
}

void post_to_main_after(unsigned delay_ms, std::function<void()> closure)
{
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_closure, new std::function<void()>(std::move(closure)),
        delete_closure);
}

bool is_main_thread() { return std::this_thread::get_id() == s_main_thread; }

}
