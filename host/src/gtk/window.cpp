#include "gtk/window.hpp"

#include "core/app_url.hpp"
#include "core/callback_guard.hpp"
#include "core/resize_gesture.hpp"
#include "gtk/app.hpp"
#include "gtk/commands.hpp"
#include "gtk/file_access.hpp"
#include "gtk/frame_cover.hpp"
#include "gtk/web_view.hpp"

#include <algorithm>
#include <cmath>
#include <gdk/gdkx.h>
#include <cstdio>
#include <exception>
#include <utility>

namespace kolvex::gtk {

namespace {

// A page that goes away abandons the files it was writing in pieces: their
// temporary files are removed and the old files stay as they were.
void abandon_writes_of(std::string const& label) noexcept
{
    try {
        pending_writes().abandon_all_of(label);
    } catch (...) {
        // Only allocation can fail; the writes then end with the process.
    }
}

// How far in from the edge of a frameless window a press starts a resize.
constexpr double RESIZE_BORDER = 5;

// How long show() waits for the page's first frame in the holder before it
// shows the window all the same.
constexpr guint REVEAL_WAIT_MS = 4000;

// The largest window side X11 can carry (sizes are 16-bit there).
constexpr double MAX_WINDOW_SIDE = 32767;

// A size in logical pixels as GTK takes it. Sizes have no upper bound in
// the page's terms; a huge one becomes the largest window rather than
// wrapping around to a negative int that GTK would ignore.
int to_window_side(double value)
{
    return static_cast<int>(std::lround(std::clamp(value, 1.0, MAX_WINDOW_SIDE)));
}

template<typename Event>
gboolean on_event(GtkWidget*, Event* event, gpointer data, bool (Window::*member)(Event const&))
{
    return guarded("pointer event", FALSE, [&] { return (static_cast<Window*>(data)->*member)(*event) ? TRUE : FALSE; });
}

}

Window::Window(App& app, std::string label, WindowOptions const& options)
    : m_app(app)
    , m_label(std::move(label))
    , m_options(options)
{
}

Result<std::unique_ptr<Window>> Window::create(App& app, std::string label, WindowOptions const& options)
{
    std::unique_ptr<Window> window(new Window(app, std::move(label), options));
    window->build();
    return window;
}

void Window::build()
{
    // Starting the page's web process takes longer than anything here: its
    // load goes first, and the native window is made while it starts. The
    // view gets its size in the holder or the window before the main loop
    // runs again, and so before the page lays anything out.
    auto parts = create_web_view(m_app, *this, m_options);
    m_view = parts.view.get();
    m_view_ref = std::move(parts.view);
    m_content = std::move(parts.content);
    load(m_options.url);

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, m_options.title.c_str());
    gtk_window_set_decorated(m_window, m_options.decorations);
    gtk_window_set_resizable(m_window, m_options.resizable);
    gtk_window_set_skip_taskbar_hint(m_window, m_options.skip_taskbar);
    gtk_window_set_focus_on_map(m_window, m_options.focus);
    gtk_window_set_default_size(m_window, to_window_side(m_options.width), to_window_side(m_options.height));
    if (m_options.min_width || m_options.min_height) {
        GdkGeometry hints {};
        hints.min_width = to_window_side(m_options.min_width.value_or(1));
        hints.min_height = to_window_side(m_options.min_height.value_or(1));
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (m_options.center)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (m_options.parent) {
        if (auto* parent = m_app.find_window(*m_options.parent))
            gtk_window_set_transient_for(m_window, parent->gtk_window());
    }
    if (m_options.background) {
        auto const& c = *m_options.background;
        char css[96];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.red, c.green, c.blue,
            c.alpha / 255.0);
        m_css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(m_css.get(), css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
            GTK_STYLE_PROVIDER(m_css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (m_options.theme != WindowTheme::System) {
        // GTK 3 has no per-window theme; the dark variant is asked of the WM.
        gtk_widget_realize(GTK_WIDGET(m_window));
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
            gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>(m_options.theme == WindowTheme::Dark ? "dark" : "light"));
    }

    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        guarded("delete-event", [&] { static_cast<Window*>(data)->request_close(); });
        // The close goes on through request_close, never through GTK itself.
        return TRUE;
    }),
        this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        self->m_window = nullptr;
        // Only allocation can fail here; the window then stays listed until exit.
        guarded("destroy", [&] {
            self->end_gesture();
            abandon_writes_of(self->m_label);
            self->m_app.forget_window(*self);
        });
    }),
        this);
    // A move or resize the window manager ends without a button release
    // reaching us: the grab is taken away, or the window goes away.
    g_signal_connect(m_window, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        guarded("grab-broken-event", [&] { static_cast<Window*>(data)->end_gesture(); });
        return FALSE;
    }),
        this);
    g_signal_connect(m_window, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        guarded("unmap-event", [&] { static_cast<Window*>(data)->end_gesture(); });
        return FALSE;
    }),
        this);
    g_signal_connect(m_window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            guarded("window-state-event", [&] {
                auto* self = static_cast<Window*>(data);
                auto state = event->new_window_state;
                self->m_is_fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
                self->m_is_maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
                self->m_is_minimized = state & GDK_WINDOW_STATE_ICONIFIED;
            });
            return FALSE;
        }),
        this);
    g_signal_connect(m_window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        guarded("realize", [&] { static_cast<Window*>(data)->on_realize(widget); });
    }),
        this);
    // A themed window was realized above, before this handler existed; its
    // window functions (no minimize or maximize for panels) still apply.
    if (gtk_widget_get_realized(GTK_WIDGET(m_window)))
        on_realize(GTK_WIDGET(m_window));
    if (!m_options.decorations) {
        gtk_widget_add_events(GTK_WIDGET(m_view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
        g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer d) {
            return on_event(w, e, d, &Window::handle_motion_for_resize);
        }),
            this);
    }
    if (!m_options.decorations) {
        // WebKitGTK keeps the document title to itself; a board window shows
        // it in the taskbar. Panel windows keep the title they were made with.
        g_signal_connect(m_view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
            auto* self = static_cast<Window*>(data);
            auto const* title = webkit_web_view_get_title(view);
            if (self->m_window && title && *title)
                gtk_window_set_title(self->m_window, title);
        }),
            this);
    }
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED)
            guarded("load-changed", [&] { static_cast<Window*>(data)->on_page_replaced(); });
    }),
        this);
    g_signal_connect(m_view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
        return guarded("draw", FALSE, [&] { return static_cast<Window*>(data)->draw_view(cr) ? TRUE : FALSE; });
    }),
        this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer d) {
        return on_event(w, e, d, &Window::handle_press_for_resize);
    }),
        this);

    if (m_options.visible) {
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(GTK_WIDGET(m_window));
        if (m_options.focus)
            gtk_window_present(m_window);
    } else {
        m_holder = gtk_window_new(GTK_WINDOW_POPUP);
        place_holder(to_window_side(m_options.width), to_window_side(m_options.height));
        gtk_widget_set_size_request(GTK_WIDGET(m_view), to_window_side(m_options.width), to_window_side(m_options.height));
        gtk_container_add(GTK_CONTAINER(m_holder), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_holder);
        m_view_in_holder = true;
    }
}

void Window::on_realize(GtkWidget* widget)
{
    auto* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window)
        return;
    if (!m_options.minimizable || !m_options.maximizable) {
        int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (m_options.resizable)
            functions |= GDK_FUNC_RESIZE;
        if (m_options.minimizable)
            functions |= GDK_FUNC_MINIMIZE;
        if (m_options.maximizable)
            functions |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
    }
    apply_input_shape();
}

Window::~Window()
{
    if (m_reveal_source)
        g_source_remove(m_reveal_source);
    if (m_gesture_poll)
        g_source_remove(m_gesture_poll);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    // The destroy handler clears m_window, so a window still held here is alive.
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
    if (m_holder)
        gtk_widget_destroy(m_holder);
}

void Window::load(std::string const& url)
{
    // Our own pages only: anything else would hand the channel to a stranger.
    if (!is_app_url(url))
        return;
    webkit_web_view_load_uri(m_view, url.c_str());
}

void Window::place_holder(int width, int height)
{
    // Wholly left of and above the screen; X positions are 16-bit.
    gtk_window_move(GTK_WINDOW(m_holder), std::max(-width - 64, -32768), std::max(-height - 64, -32768));
    gtk_window_resize(GTK_WINDOW(m_holder), width, height);
}

bool Window::draw_view(cairo_t* cr)
{
    if (m_view_in_holder) {
        // Nobody sees the holder: keep what WebKit draws there, to cover the
        // window until WebKit has drawn in it. Only a frame drawn after the
        // page asked to be shown is used (show() drops older ones), so none is
        // copied before: each copy of the whole view held up the main thread
        // the starting page talks to.
        if (!m_reveal_pending)
            return false;
        if (FrameCover frame(view_image(GTK_WIDGET(m_view))); frame) {
            m_holder_frame = std::move(frame);
            schedule_reveal(0);
        }
        return false;
    }
    return m_cover.draw(GTK_WIDGET(m_view), cr);
}

void Window::schedule_reveal(guint delay_ms)
{
    if (m_reveal_source)
        g_source_remove(m_reveal_source);
    // Never from inside a draw: the reveal moves the view to another window.
    m_reveal_source = g_timeout_add(delay_ms, +[](gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        self->m_reveal_source = 0;
        guarded("reveal", [&] { self->reveal(); });
        return G_SOURCE_REMOVE;
    }, this);
}

void Window::reveal()
{
    if (!m_window || !m_reveal_pending)
        return;
    m_reveal_pending = false;
    m_cover = std::move(m_holder_frame);
    move_view_into_window();
    gtk_widget_show_all(GTK_WIDGET(m_window));
    if (std::exchange(m_maximize_on_reveal, false))
        gtk_window_maximize(m_window);
    if (std::exchange(m_focus_on_reveal, false))
        (void)focus();
}

void Window::maximize_when_shown()
{
    if (!m_window)
        return;
    if (m_view_in_holder || !is_visible())
        m_maximize_on_reveal = true;
    else
        gtk_window_maximize(m_window);
}

void Window::move_view_into_window()
{
    if (!m_view_in_holder)
        return;
    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(m_view), &width, &height);
    // Held while it has no parent, or the container would free it.
    auto keep = GObjectPtr<WebKitWebView>::ref(m_view);
    gtk_container_remove(GTK_CONTAINER(m_holder), GTK_WIDGET(m_view));
    gtk_widget_set_size_request(GTK_WIDGET(m_view), -1, -1);
    gtk_window_resize(m_window, width, height);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    m_view_in_holder = false;
    gtk_widget_destroy(m_holder);
    m_holder = nullptr;
}

Result<void> Window::show()
{
    if (!m_window)
        return Error { "the window is closed" };
    if (m_view_in_holder) {
        if (!m_reveal_pending) {
            m_reveal_pending = true;
            // A frame kept before the page asked is older than what the page
            // drew to be seen first (the bare title-bar buttons, before its
            // chrome): the window shows with the next one the view draws.
            m_holder_frame = FrameCover {};
            gtk_widget_queue_draw(GTK_WIDGET(m_view));
            schedule_reveal(REVEAL_WAIT_MS);
        }
        return {};
    }
    gtk_widget_show_all(GTK_WIDGET(m_window));
    return {};
}

Result<void> Window::focus()
{
    if (!m_window)
        return Error { "the window is closed" };
    if (m_reveal_pending) {
        m_focus_on_reveal = true;
        return {};
    }
    if (!gtk_widget_get_visible(GTK_WIDGET(m_window)))
        return {};
    gtk_window_present(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

bool Window::is_visible() const { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)); }

Result<void> Window::center()
{
    if (!m_window)
        return Error { "the window is closed" };
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (!is_visible())
        return {};
    auto* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
    auto* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                               : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return Error { "no monitor to centre the window on" };
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window, &width, &height);
    gtk_window_move(m_window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
}

Result<void> Window::set_inner_size(double width, double height)
{
    if (!m_window)
        return Error { "the window is closed" };
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return Error { "invalid window size" };
    width = std::max(width, m_options.min_width.value_or(1));
    height = std::max(height, m_options.min_height.value_or(1));
    int w = to_window_side(width);
    int h = to_window_side(height);
    if (m_view_in_holder) {
        gtk_widget_set_size_request(GTK_WIDGET(m_view), w, h);
        place_holder(w, h);
    }
    gtk_window_resize(m_window, w, h);
    return {};
}

PhysicalSize Window::inner_size_physical() const
{
    int width = 0;
    int height = 0;
    if (m_view_in_holder)
        gtk_widget_get_size_request(GTK_WIDGET(m_view), &width, &height);
    else if (m_window)
        gtk_window_get_size(m_window, &width, &height);
    auto scale = static_cast<int>(scale_factor());
    return { static_cast<std::uint32_t>(std::max(0, width * scale)),
        static_cast<std::uint32_t>(std::max(0, height * scale)) };
}

double Window::scale_factor() const
{
    return m_window ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window))) : 1.0;
}

Result<void> Window::set_fullscreen(bool on)
{
    if (!m_window)
        return Error { "the window is closed" };
    if (on)
        gtk_window_fullscreen(m_window);
    else
        gtk_window_unfullscreen(m_window);
    return {};
}

Result<void> Window::minimize()
{
    if (!m_window)
        return Error { "the window is closed" };
    gtk_window_iconify(m_window);
    return {};
}

Result<void> Window::toggle_maximize()
{
    if (!m_window)
        return Error { "the window is closed" };
    if (m_is_maximized)
        gtk_window_unmaximize(m_window);
    else
        gtk_window_maximize(m_window);
    return {};
}

Result<void> Window::start_dragging()
{
    if (!m_window || !is_visible())
        return Error { "the window is not shown" };
    // The page asks after its press arrived; a quick click may already be
    // over, and a move begun then would follow the unpressed pointer.
    if (!m_last_press.valid || !is_button_down(m_last_press.button)) {
        m_last_press.valid = false;
        return Error { "no mouse button is held" };
    }
    gtk_window_begin_move_drag(m_window, static_cast<int>(m_last_press.button),
        static_cast<int>(std::lround(m_last_press.root_x)), static_cast<int>(std::lround(m_last_press.root_y)),
        m_last_press.time);
    begin_gesture(m_last_press.button);
    m_last_press.valid = false;
    return {};
}

bool Window::is_button_down(guint button) const
{
    auto* gdk_window = m_window ? gtk_widget_get_window(GTK_WIDGET(m_window)) : nullptr;
    if (!gdk_window || button < 1 || button > 5)
        return false;
    auto* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    GdkModifierType mask {};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

void Window::install_resize_hook() { m_gesture.install(); }

void Window::begin_gesture(guint button)
{
    auto event = m_gesture.begin();
    if (!event)
        return;
    m_gesture_button = button;
    m_gesture_started_us = g_get_monotonic_time();
    m_app.emit(*event, nullptr, m_label);
    if (m_gesture_poll)
        g_source_remove(m_gesture_poll);
    m_gesture_poll = g_timeout_add(RESIZE_GESTURE_POLL_MS, +[](gpointer data) -> gboolean {
        return guarded("resize gesture poll", FALSE, [&] {
            auto* self = static_cast<Window*>(data);
            auto const elapsed_ms = static_cast<unsigned>((g_get_monotonic_time() - self->m_gesture_started_us) / 1000);
            if (!resize_gesture_is_over(self->is_button_down(self->m_gesture_button), elapsed_ms))
                return gboolean(TRUE);
            self->m_gesture_poll = 0;
            self->end_gesture();
            return gboolean(FALSE);
        });
    }, this);
}

void Window::end_gesture()
{
    if (m_gesture_poll) {
        g_source_remove(m_gesture_poll);
        m_gesture_poll = 0;
    }
    if (auto event = m_gesture.end())
        m_app.emit(*event, nullptr, m_label);
}

Result<void> Window::set_ignore_cursor_events(bool ignore)
{
    if (!m_window)
        return Error { "the window is closed" };
    m_ignore_cursor_events = ignore;
    apply_input_shape();
    return {};
}

void Window::apply_input_shape()
{
    auto* gdk_window = m_window ? gtk_widget_get_window(GTK_WIDGET(m_window)) : nullptr;
    if (!gdk_window)
        return;
    if (m_ignore_cursor_events) {
        CairoRegionPtr empty(cairo_region_create());
        gdk_window_input_shape_combine_region(gdk_window, empty.get(), 0, 0);
    } else {
        gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    }
}

void Window::set_icon(GdkPixbuf* icon)
{
    if (m_window)
        gtk_window_set_icon(m_window, icon);
}

PageState Window::page_state() const
{
    if (!m_web_process_alive)
        return PageState::Gone;
    return webkit_web_view_get_is_web_process_responsive(m_view) ? PageState::Responsive : PageState::Unresponsive;
}

void Window::request_close()
{
    if (!m_window)
        return;
    m_app.notify_close_requested(*this);
    if (m_close_policy.decide(m_close_intercepted, page_state()) == CloseAction::AskPage) {
        deliver({ { "event", "framework:close-requested" }, { "payload", nullptr }, { "source", m_label } });
        return;
    }
    destroy();
}

void Window::destroy()
{
    if (m_window)
        gtk_widget_destroy(GTK_WIDGET(m_window));
}

void Window::deliver(nlohmann::json const& message)
{
    auto const* uri = webkit_web_view_get_uri(m_view);
    if (!uri || !is_app_url(uri) || !m_web_process_alive)
        return;
    // The message is JSON text (ASCII-escaped), so it is a plain literal in
    // the script: no page or event text can turn into code here.
    auto script = "window.__kolvexHostChannel&&window.__kolvexHostChannel.dispatch("
        + message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

void Window::on_web_process_terminated()
{
    m_web_process_alive = false;
    m_close_intercepted = false;
    abandon_writes_of(m_label);
    end_click_through_of(m_app, m_label);
}

void Window::on_page_replaced()
{
    m_cover.drop();
    // The page that asked to decide on close requests is gone; the new one
    // asks again once it listens. Until then a close must not wait on it.
    m_close_intercepted = false;
    // Files the old page was writing stay as they were.
    abandon_writes_of(m_label);
    end_click_through_of(m_app, m_label);
}

void Window::remember_press(GdkEventButton const& event)
{
    m_last_press = { event.button, event.x_root, event.y_root, event.time, true };
}

std::optional<GdkWindowEdge> Window::edge_at(double x, double y) const
{
    if (m_options.decorations || !m_options.resizable || m_is_maximized || m_is_fullscreen || !m_window)
        return std::nullopt;
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window, &width, &height);
    auto edge = window_edge_at(x, y, width, height, RESIZE_BORDER);
    // WindowEdge follows GDK's numbering.
    return edge ? std::optional<GdkWindowEdge>(static_cast<GdkWindowEdge>(*edge)) : std::nullopt;
}

bool Window::handle_press_for_resize(GdkEventButton const& event)
{
    remember_press(event);
    if (event.type != GDK_BUTTON_PRESS || event.button != 1)
        return false;
    auto edge = edge_at(event.x, event.y);
    if (!edge)
        return false;
    gtk_window_begin_resize_drag(m_window, *edge, static_cast<int>(event.button),
        static_cast<int>(std::lround(event.x_root)), static_cast<int>(std::lround(event.y_root)), event.time);
    begin_gesture(event.button);
    return true;
}

bool Window::handle_motion_for_resize(GdkEventMotion const& event)
{
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_view));
    if (!gdk_window)
        return false;
    auto edge = edge_at(event.x, event.y);
    if (!edge) {
        if (m_cursor_set) {
            // Hand the cursor back to the page.
            gdk_window_set_cursor(gdk_window, nullptr);
            m_cursor_set = false;
        }
        return false;
    }
    static constexpr char const* names[] = { "nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize",
        "sw-resize", "s-resize", "se-resize" };
    auto cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), names[*edge]));
    gdk_window_set_cursor(gdk_window, cursor.get());
    m_cursor_set = true;
    // The page does not see the pointer over the resize border.
    return true;
}

}
