/*
 * Holds a replaceable, lock-guarded reporter and formats the exception currently being handled
 * into a message for it, writing to standard error when no reporter is set.
 */
#include "core/callback_guard.hpp"

#include <cstdio>
#include <mutex>

namespace kolvex {

namespace {

std::mutex s_lock;
CallbackFailureReporter s_reporter;

}

void set_callback_failure_reporter(CallbackFailureReporter reporter)
{
    std::lock_guard lock(s_lock);
    s_reporter = std::move(reporter);
}

// Must be called from inside a catch handler: the bare rethrow recovers the active exception so
// its text can be read.
void report_callback_failure(char const* where) noexcept
{
    try {
        std::string message = std::string(where) + ": ";
        try {
            throw;
        } catch (std::exception const& error) {
            message += error.what();
        } catch (...) {
            message += "unknown exception";
        }
        // The lock is held while the reporter runs, so replacing it cannot race with a report.
        std::lock_guard lock(s_lock);
        if (s_reporter)
            s_reporter(message);
        else
            std::fprintf(stderr, "kolvex: %s\n", message.c_str());
    } catch (...) {
        // Even building the message failed (out of memory): say what we can.
        std::fputs("kolvex: a callback failed\n", stderr);
    }
}

}
