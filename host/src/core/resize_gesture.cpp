/*
 * Turns a window's move and resize gestures into exactly one start event and one end event each.
 * It also finds the resize border under the pointer of a frameless window.
 */
#include "core/resize_gesture.hpp"

namespace kolvex {

std::optional<std::string_view> ResizeGestureTracker::begin()
{
    if (!m_is_installed || m_is_active)
        return std::nullopt;
    m_is_active = true;
    return RESIZE_GESTURE_START;
}

std::optional<std::string_view> ResizeGestureTracker::end()
{
    // Several end causes may fire for one gesture; only the first one answers an event.
    if (!m_is_active)
        return std::nullopt;
    m_is_active = false;
    return RESIZE_GESTURE_END;
}

bool resize_gesture_is_over(bool is_button_down, unsigned elapsed_ms)
{
    return !is_button_down || elapsed_ms >= RESIZE_GESTURE_CAP_MS;
}

std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height, double border)
{
    bool const left = x < border;
    bool const right = x >= width - border;
    bool const top = y < border;
    bool const bottom = y >= height - border;
    // Corners are tested first, so a point inside two bands gets the corner. For example, with
    // width 800 and border 8, x 795 and y 3 give NorthEast.
    if (top && left)
        return WindowEdge::NorthWest;
    if (top && right)
        return WindowEdge::NorthEast;
    if (bottom && left)
        return WindowEdge::SouthWest;
    if (bottom && right)
        return WindowEdge::SouthEast;
    if (top)
        return WindowEdge::North;
    if (bottom)
        return WindowEdge::South;
    if (left)
        return WindowEdge::West;
    if (right)
        return WindowEdge::East;
    return std::nullopt;
}

}
