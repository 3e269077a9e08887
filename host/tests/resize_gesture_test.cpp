#include "core/resize_gesture.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kolvex::ResizeGestureTracker;
using kolvex::WindowEdge;

std::string event_or_none(std::optional<std::string_view> event) { return event ? std::string(*event) : "none"; }

TEST(ResizeGestureTracker, EventsAlternateBeginningWithAStart)
{
    ResizeGestureTracker tracker;
    // Not installed: nothing is reported.
    EXPECT_EQ(event_or_none(tracker.begin()), "none");
    EXPECT_EQ(event_or_none(tracker.end()), "none");
    tracker.install();
    tracker.install();
    std::vector<std::string> events;
    // An end before any start, a second start, and the several ends one
    // gesture can see (button up, grab broken, unmap) each count once.
    for (auto step : { "end", "begin", "begin", "end", "end", "end", "begin", "end" }) {
        auto event = std::string(step) == "begin" ? tracker.begin() : tracker.end();
        if (event)
            events.emplace_back(*event);
    }
    EXPECT_EQ(events, (std::vector<std::string> { "resize-gesture-start", "resize-gesture-end", "resize-gesture-start",
                          "resize-gesture-end" }));
    EXPECT_FALSE(tracker.is_active());
}

TEST(ResizeGestureTracker, AGestureIsOverWhenItsButtonIsUpOrAfterTwoMinutes)
{
    EXPECT_FALSE(kolvex::resize_gesture_is_over(true, 0));
    EXPECT_FALSE(kolvex::resize_gesture_is_over(true, 119999));
    EXPECT_TRUE(kolvex::resize_gesture_is_over(true, 120000));
    EXPECT_TRUE(kolvex::resize_gesture_is_over(false, 50));
}

TEST(WindowEdge, TheBandInsideEachSideAndItsCorners)
{
    struct Case {
        double x;
        double y;
        std::optional<WindowEdge> edge;
    };
    // A 900 x 600 window with a 5 pixel band.
    std::vector<Case> const cases {
        { 0, 0, WindowEdge::NorthWest },
        { 4.9, 4.9, WindowEdge::NorthWest },
        { 899, 0, WindowEdge::NorthEast },
        { 0, 599, WindowEdge::SouthWest },
        { 895, 595, WindowEdge::SouthEast },
        { 450, 0, WindowEdge::North },
        { 450, 599, WindowEdge::South },
        { 0, 300, WindowEdge::West },
        { 899, 300, WindowEdge::East },
        // Just inside the band's inner limit, the page has the pointer.
        { 5, 5, std::nullopt },
        { 894.9, 300, std::nullopt },
        { 450, 594.9, std::nullopt },
        { 450, 300, std::nullopt },
    };
    for (auto const& row : cases)
        EXPECT_EQ(kolvex::window_edge_at(row.x, row.y, 900, 600, 5), row.edge) << row.x << "," << row.y;
}

}
