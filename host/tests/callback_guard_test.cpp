#include "core/callback_guard.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// A throwing callback body answers its fallback and is reported by name;
// whatever it throws, nothing escapes to the C caller.
TEST(Guarded, ReportsAnyThrowAndAnswersTheFallback)
{
    std::vector<std::string> reports;
    kolvex::set_callback_failure_reporter([&](std::string const& message) { reports.push_back(message); });
    EXPECT_EQ(kolvex::guarded("load-changed", 7, [] () -> int { throw std::runtime_error("page gone"); }), 7);
    kolvex::guarded("realize", [] { throw 42; });
    EXPECT_EQ(kolvex::guarded("draw", 0, [] { return 3; }), 3);
    kolvex::set_callback_failure_reporter({});
    EXPECT_EQ(reports, (std::vector<std::string> { "load-changed: page gone", "realize: unknown exception" }));
}

}
