/*
 * Tests DroppedPaths, which keeps the latest set of dropped paths for each window label and gives
 * it once to a take for that label while the drop is recent.
 */
#include "core/dropped_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kolvex::DroppedPaths;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Builds a time point ms milliseconds after the clock's epoch, so the tests control time without
// sleeping.
DroppedPaths::Clock::time_point at(int ms)
{
    return DroppedPaths::Clock::time_point {} + std::chrono::milliseconds(ms);
}

}

TEST(DroppedPaths, AWindowTakesItsOwnRecentDropOnce)
{
    DroppedPaths drops;
    drops.record("main", { "/home/u/a.png", "/home/u/pics" }, at(0));
    drops.record("kolvex-2", { "/home/u/b.png" }, at(0));
    EXPECT_THAT(drops.take("main", at(4999)), ElementsAre("/home/u/a.png", "/home/u/pics"));
    EXPECT_THAT(drops.take("main", at(5000)), IsEmpty());
    EXPECT_THAT(drops.take("kolvex-2", at(1)), ElementsAre("/home/u/b.png"));
}

TEST(DroppedPaths, AnOldOrReplacedDropIsGone)
{
    DroppedPaths drops;
    drops.record("main", { "/a.png" }, at(0));
    // A drop 5001 ms old is discarded. Recording an empty list replaces the earlier drop, so
    // nothing remains. A label that recorded nothing gets an empty list.
    EXPECT_THAT(drops.take("main", at(5001)), IsEmpty());
    drops.record("main", { "/a.png" }, at(0));
    drops.record("main", {}, at(10));
    EXPECT_THAT(drops.take("main", at(20)), IsEmpty());
    EXPECT_THAT(drops.take("panel-main-about", at(20)), IsEmpty());
}
