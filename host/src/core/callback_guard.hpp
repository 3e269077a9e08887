#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace kolvex {

// Where a failure inside a C callback is reported (standard error unless
// a test replaces it).
using CallbackFailureReporter = std::function<void(std::string const& message)>;
void set_callback_failure_reporter(CallbackFailureReporter reporter);

// Reports the exception being handled, named by `where`. Never throws.
void report_callback_failure(char const* where) noexcept;

// Runs the body of a C callback (GTK, WebKit, GLib). Nothing it throws may
// unwind into C frames, which would end the process: a failure is reported
// and the callback answers `fallback`.
template<typename R, typename Body>
R guarded(char const* where, R fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        report_callback_failure(where);
        return fallback;
    }
}

template<typename Body>
void guarded(char const* where, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_callback_failure(where);
    }
}

}
