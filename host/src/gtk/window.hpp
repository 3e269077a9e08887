#pragma once

#include "core/close_policy.hpp"
#include "core/resize_gesture.hpp"
#include "core/result.hpp"
#include "core/window_options.hpp"
#include "gtk/c_wrappers.hpp"
#include "gtk/frame_cover.hpp"

#include <cstdint>
#include <gtk/gtk.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One native window with its web view. A window created hidden keeps its view
// in a holder until the first show, because WebKit gives a view that was never
// mapped a 0 x 0 viewport and no animation frames: the page lays out and draws
// at its real size before anyone sees it. The holder is a mapped popup placed
// beyond the screen's top-left corner: WebKit only paints frames for a view
// in a window on the screen.
// Main thread only.
class Window {
public:
    static Result<std::unique_ptr<Window>> create(App& app, std::string label, WindowOptions const& options);
    ~Window();
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    std::string const& label() const { return m_label; }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    bool is_decorated() const { return m_options.decorations; }
    App& app() const { return m_app; }

    // Window operations of the framework; failures carry their reason.
    Result<void> show();
    Result<void> focus();
    bool is_visible() const;
    Result<void> center();
    // Logical pixels; the minimum size still applies.
    Result<void> set_inner_size(double width, double height);
    PhysicalSize inner_size_physical() const;
    double scale_factor() const;
    bool is_fullscreen() const { return m_is_fullscreen; }
    Result<void> set_fullscreen(bool on);
    bool is_maximized() const { return m_is_maximized; }
    bool is_minimized() const { return m_is_minimized; }
    Result<void> minimize();
    Result<void> toggle_maximize();
    // Maximizes once the window is first on screen, so the window manager
    // keeps the size it showed at as the one to restore to.
    void maximize_when_shown();
    // Starts moving the window with the mouse button currently held.
    Result<void> start_dragging();
    Result<void> set_ignore_cursor_events(bool ignore);
    void set_icon(GdkPixbuf* icon);

    // Whether the page listens for close requests (it then decides).
    void set_close_intercepted(bool intercepted) { m_close_intercepted = intercepted; }
    // A close request (title-bar button, system close, the page's close):
    // the host's hook runs, then the page decides, or the window is destroyed
    // when no live page listens.
    void request_close();
    void destroy();

    // Whether the page can decide a close: responsive, busy, or gone.
    PageState page_state() const;
    // Hands one event message to the page's channel (our pages only).
    void deliver(nlohmann::json const& message);
    void load(std::string const& url);

    // Called by the view when its web process ends.
    void on_web_process_terminated();
    // Called by the view when a new document replaces the page (a reload).
    void on_page_replaced();
    // The last mouse press on the view, for moves and resizes.
    void remember_press(GdkEventButton const& event);
    bool handle_press_for_resize(GdkEventButton const& event);
    bool handle_motion_for_resize(GdkEventMotion const& event);
    // Reports the window's interactive moves and resizes to its page as
    // "resize-gesture-start" and "resize-gesture-end". X has no messages for
    // them, but a frameless window moves or resizes only when we begin it.
    void install_resize_hook();

private:
    Window(App& app, std::string label, WindowOptions const& options);
    void build();
    void move_view_into_window();
    void place_holder(int width, int height);
    bool draw_view(cairo_t* cr);
    void reveal();
    void schedule_reveal(guint delay_ms);
    void on_realize(GtkWidget* widget);
    void apply_input_shape();
    std::optional<GdkWindowEdge> edge_at(double x, double y) const;
    bool is_button_down(guint button) const;
    void begin_gesture(guint button);
    void end_gesture();

    App& m_app;
    std::string m_label;
    WindowOptions m_options;
    GtkWindow* m_window = nullptr;
    GtkWidget* m_holder = nullptr;
    // The page's last frame drawn in the holder; once revealed, the copy the
    // window shows until WebKit has a frame of its own there.
    FrameCover m_holder_frame;
    FrameCover m_cover;
    // show() waits for the holder's next frame with content (at most
    // REVEAL_WAIT_MS), so the window maps with the page as the page drew it
    // before asking; until then the window is not visible and a focus() is
    // kept for the reveal.
    bool m_reveal_pending = false;
    bool m_focus_on_reveal = false;
    bool m_maximize_on_reveal = false;
    guint m_reveal_source = 0;

    WebKitWebView* m_view = nullptr;
    // Held so the view outlives its signal handlers, which ~Window disconnects.
    GObjectPtr<WebKitWebView> m_view_ref;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<GtkCssProvider> m_css;
    bool m_view_in_holder = false;
    bool m_is_fullscreen = false;
    bool m_is_maximized = false;
    bool m_is_minimized = false;
    bool m_close_intercepted = false;
    ClosePolicy m_close_policy;
    bool m_web_process_alive = true;
    bool m_ignore_cursor_events = false;
    bool m_cursor_set = false;
    struct Press {
        guint button = 0;
        double root_x = 0;
        double root_y = 0;
        guint32 time = 0;
        bool valid = false;
    } m_last_press;
    ResizeGestureTracker m_gesture;
    guint m_gesture_poll = 0;
    guint m_gesture_button = 0;
    gint64 m_gesture_started_us = 0;
};

}
