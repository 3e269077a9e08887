/*
 * Checks app_data_dir against pairs of XDG_DATA_HOME and HOME values, each row giving the
 * directory expected, or none when neither value yields an absolute base.
 */
#include "core/app_paths.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct Case {
    char const* xdg;
    char const* home;
    std::optional<std::string> expected;
};

// Lets gtest name a failing row by its two inputs, printing (unset) for a null pointer instead of
// streaming it.
void PrintTo(Case const& c, std::ostream* os)
{
    *os << (c.xdg ? c.xdg : "(unset)") << " | " << (c.home ? c.home : "(unset)");
}

class AppDataDir : public testing::TestWithParam<Case> { };

TEST_P(AppDataDir, FollowsTheXdgRules)
{
    auto const& c = GetParam();
    // Comparing the optionals means a row that expects nullopt fails if any path comes back at
    // all.
    EXPECT_EQ(kolvex::app_data_dir(c.xdg, c.home), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, AppDataDir,
    testing::Values(
        // XDG_DATA_HOME wins when absolute; trailing slashes are dropped.
        Case { "/data", "/home/a", "/data/com.kolvex.app" },
        Case { "/data//", "/home/a", "/data/com.kolvex.app" },
        // Unset, empty or relative XDG_DATA_HOME falls back to HOME.
        Case { nullptr, "/home/a", "/home/a/.local/share/com.kolvex.app" },
        Case { "", "/home/a", "/home/a/.local/share/com.kolvex.app" },
        Case { "rel/data", "/home/a", "/home/a/.local/share/com.kolvex.app" },
        // Nothing usable.
        Case { nullptr, nullptr, std::nullopt },
        Case { "rel", "also-rel", std::nullopt }));

}
