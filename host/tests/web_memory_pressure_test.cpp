/*
 * Checks how the machine's memory size sets a picture budget for a page, and from it the memory
 * limit and the two release thresholds. A known size of zero gets the same answer as an unknown
 * size. The second test works each expected threshold out from the picture budget, so the two
 * tests depend on each other.
 */
#include "core/web_memory_pressure.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MIB = 1024ULL * 1024;
constexpr std::uint64_t GIB = 1024 * MIB;

// An eighth of 1 GiB is 128 MiB, raised to the 256 MiB floor; an eighth of 64 GiB is 8 GiB, cut to
// the 1536 MiB ceiling.
TEST(WebMemoryPressure, PictureBudgetIsAnEighthWithinItsFloorAndCeiling)
{
    // An unknown size and a size of zero both get 512 MiB.
    EXPECT_EQ(kolvex::page_picture_budget_bytes(std::nullopt), 512 * MIB);
    EXPECT_EQ(kolvex::page_picture_budget_bytes(0), 512 * MIB);
    EXPECT_EQ(kolvex::page_picture_budget_bytes(GIB), 256 * MIB);
    EXPECT_EQ(kolvex::page_picture_budget_bytes(8 * GIB), GIB);
    EXPECT_EQ(kolvex::page_picture_budget_bytes(64 * GIB), 1536 * MIB);
}

// For 8 GiB: a 1 GiB budget plus 1 GiB is 2048 MiB, below 0.8 × 3072 = 2457.6, so it stands;
// strict then adds 307.2. For 23 GiB the sum is far above 2457.6, so both thresholds are capped.
TEST(WebMemoryPressure, ReleasesStartAboveWhatThePageMayHold)
{
    struct Case {
        std::optional<std::uint64_t> machine;
        std::uint32_t limit_mib;
        double conservative_mib;
        double strict_mib;
    };
    // Conservative at the picture budget + 1 GiB, capped at 0.8 of the
    // limit; strict 0.1 of the limit above it.
    Case const cases[] = {
        { 23 * GIB, 3072, 0.8 * 3072, 0.9 * 3072 },
        { 64 * GIB, 3072, 0.8 * 3072, 0.9 * 3072 },
        { 8 * GIB, 3072, 2048, 2048 + 307.2 },
        { 4 * GIB, 3072, 1536, 1536 + 307.2 },
        { std::nullopt, 3072, 1536, 1536 + 307.2 },
        { 2 * GIB, 2048, 1280, 1280 + 204.8 },
        { GIB, 1024, 0.8 * 1024, 0.9 * 1024 },
    };
    // The limit comes in three sizes here: 3072 MiB from 4 GiB up and for an unknown size, 2048
    // MiB at 2 GiB, and 1024 MiB at 1 GiB.
    for (auto const& c : cases) {
        auto const got = kolvex::web_memory_pressure(c.machine);
        // Unknown sizes show as 0 in failure output.
        SCOPED_TRACE(c.machine ? *c.machine / GIB : 0);
        EXPECT_EQ(got.limit_mib, c.limit_mib);
        // The thresholds are fractions of the limit, so they are turned back into MiB and compared
        // within half a MiB.
        EXPECT_NEAR(got.conservative * got.limit_mib, c.conservative_mib, 0.5);
        EXPECT_NEAR(got.strict * got.limit_mib, c.strict_mib, 0.5);
        EXPECT_LT(got.conservative, got.strict);
        EXPECT_LT(got.strict, 1.0);
    }
}

}
