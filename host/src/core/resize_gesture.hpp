#pragma once

#include <optional>
#include <string_view>

namespace kolvex {

inline constexpr std::string_view RESIZE_GESTURE_START = "resize-gesture-start";
inline constexpr std::string_view RESIZE_GESTURE_END = "resize-gesture-end";

// How often the host looks whether the button that began a move or resize
// is up (the window manager holds the pointer grab meanwhile, so no release
// reaches the window), and the longest a gesture is believed to last.
inline constexpr unsigned RESIZE_GESTURE_POLL_MS = 50;
inline constexpr unsigned RESIZE_GESTURE_CAP_MS = 120000;

// Whether a window's interactive moves and resizes are reported, and
// whether one is running. Start and end alternate, beginning with a start.
class ResizeGestureTracker {
public:
    // Installing again keeps the one hook.
    void install() { m_is_installed = true; }
    bool is_installed() const { return m_is_installed; }
    bool is_active() const { return m_is_active; }

    // The event to send when a gesture begins, if any.
    std::optional<std::string_view> begin();
    // The event to send when it ends (button up, grab lost, unmapped,
    // destroyed or timed out), if any.
    std::optional<std::string_view> end();

private:
    bool m_is_installed = false;
    bool m_is_active = false;
};

// Whether a running gesture is over: its button is up, or it ran too long.
bool resize_gesture_is_over(bool is_button_down, unsigned elapsed_ms);

// The border of a frameless window, in the order GDK numbers its edges.
enum class WindowEdge {
    NorthWest,
    North,
    NorthEast,
    West,
    East,
    SouthWest,
    South,
    SouthEast,
};

// The resize border under a point of a window of this size: a band of
// `border` pixels inside each side, corners where two bands meet.
std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height, double border);

}
