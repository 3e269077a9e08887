/*
 * Builds the test build's run options from environment variables and installs test-only page
 * commands, plus a control channel on standard input when KOLVEX_TEST_CONTROL is "stdio".
 * test_run_options returns the adjusted options and puts install_test_hooks into before_start, so
 * the hooks are added once the application is assembled. on_stdin reads one JSON object per line
 * and passes it to handle_control, which dispatches on "op". Every answer goes out through print
 * as one "@kolvex-test" line. Eval and snapshot answer later from their async callbacks, which
 * receive the request id in a heap object they take over. The heartbeat's timer state is one
 * process-wide object shared by all heartbeat requests.
 */
#include "gtk/test_hooks.hpp"

#include "core/app_url.hpp"
#include "core/callback_guard.hpp"
#include "core/command_args.hpp"
#include "gtk/app.hpp"
#include "gtk/c_wrappers.hpp"
#include "gtk/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <gdk/gdkx.h>
#include <iostream>
#include <nlohmann/json.hpp>

namespace kolvex::gtk {

namespace {

// Ordered, so what the page answers reaches the test driver in its own key order.
using json = nlohmann::ordered_json;

void print(json const& message)
{
    // dump(-1) keeps each message on a single line, ensure_ascii is off, and invalid UTF-8 is
    // replaced rather than thrown on; std::endl flushes, so the driver sees each answer as soon as
    // it is printed.
    std::cout << "@kolvex-test " << message.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Carries the request id to the async callback together with a reference to the view taken with
// ref.
struct EvalRequest {
    json id;
    GObjectPtr<WebKitWebView> view;
};

void finish_eval(EvalRequest const& request, GObject* source, GAsyncResult* result);

void run_eval(Window& window, json const& id, std::string const& script)
{
    // Allocated here and handed to the callback as user data; the callback takes it over in a
    // unique_ptr, so it is freed even when finish_eval throws.
    auto* request = new EvalRequest { id, GObjectPtr<WebKitWebView>::ref(window.web_view()) };
    webkit_web_view_call_async_javascript_function(window.web_view(), script.c_str(), -1, nullptr, nullptr,
        "kolvex-test://eval", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
            guarded("test eval", [&] { finish_eval(*request, source, result); });
        },
        request);
}

// Answers the request with either the call's error message or the result converted to JSON.
void finish_eval(EvalRequest const& request, GObject* source, GAsyncResult* result)
{
    GError* raw_error = nullptr;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error)
        return print({ { "id", request.id }, { "error", error->message } });
    // Stays null when the page returns undefined, when there is no value, or when the value has no
    // JSON text.
    json answer = nullptr;
    if (value && !jsc_value_is_undefined(value.get())) {
        GCharPtr text(jsc_value_to_json(value.get(), 0));
        if (text)
            answer = json::parse(text.get(), nullptr, false);
    }
    // What a page answers is printed, which recurses once per level.
    if (json_nests_deeper_than(answer, MAX_ARGS_DEPTH))
        return print({ { "id", request.id }, { "error", "the answer nests too deep" } });
    // Example: a script returning {"a":1} for id 1 prints {"id":1,"ok":{"a":1}}.
    print({ { "id", request.id }, { "ok", answer } });
}

// Carries the request id and the PNG destination path to the snapshot callback.
struct SnapshotRequest {
    json id;
    std::string path;
};

void finish_snapshot(SnapshotRequest const& request, GObject* source, GAsyncResult* result);

void run_snapshot(Window& window, json const& id, std::string const& path)
{
    // Only the visible region with no extra options and no cancellable; the request allocated
    // below is taken over by the callback's unique_ptr.
    webkit_web_view_get_snapshot(window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
            guarded("test snapshot", [&] { finish_snapshot(*request, source, result); });
        },
        new SnapshotRequest { id, path });
}

void finish_snapshot(SnapshotRequest const& request, GObject* source, GAsyncResult* result)
{
    GError* raw_error = nullptr;
    CairoSurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    // A missing surface answers with the GError's message, or "no snapshot" when WebKit gave no
    // error.
    if (!surface)
        return print({ { "id", request.id }, { "error", error ? error->message : "no snapshot" } });
    auto status = cairo_surface_write_to_png(surface.get(), request.path.c_str());
    // The size is read before the write status is checked; it is only sent on success, as [width,
    // height].
    json size = { cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()) };
    if (status != CAIRO_STATUS_SUCCESS)
        return print({ { "id", request.id }, { "error", cairo_status_to_string(status) } });
    print({ { "id", request.id }, { "ok", size } });
}

// Reports label, visibility, decorations, and pageAlive, which is false only once the page state
// is Gone.
json window_info(Window& window)
{
    json info = { { "label", window.label() }, { "visible", window.is_visible() },
        { "decorated", window.is_decorated() }, { "pageAlive", window.page_state() != PageState::Gone } };
    auto* widget = GTK_WIDGET(window.gtk_window());
    // Size and X id are only given for a mapped widget; unmapped windows report the four base
    // fields alone.
    if (widget && gtk_widget_get_mapped(widget)) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window.gtk_window(), &width, &height);
        info["width"] = width;
        info["height"] = height;
        auto* gdk_window = gtk_widget_get_window(widget);
        // Only an X11 window has an XID, so other GDK backends leave "xid" out.
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
            info["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
    }
    return info;
}

// A tick on the main loop every few milliseconds; the largest gap between
// two ticks is the longest time the loop was busy with one piece of work.
struct MainLoopHeartbeat {
    static constexpr guint TICK_MS = 5;
    bool running = false;
    gint64 last_tick_us = 0;
    gint64 largest_gap_us = 0;

    // Records the longest time between two consecutive ticks; e.g. ticks at 0 ms and 5 ms, then
    // the loop is busy until 45 ms, records a 40 ms gap.
    static gboolean on_tick(gpointer data)
    {
        auto& beat = *static_cast<MainLoopHeartbeat*>(data);
        auto now = g_get_monotonic_time();
        beat.largest_gap_us = std::max(beat.largest_gap_us, now - beat.last_tick_us);
        beat.last_tick_us = now;
        return G_SOURCE_CONTINUE;
    }

    // Starts the ticks on first use; answers the largest gap since the last call.
    double take_largest_gap_ms()
    {
        // On the first call this starts the timer and answers 0, because no gap has been measured
        // yet.
        auto now = g_get_monotonic_time();
        if (!running) {
            running = true;
            // Lives as long as the process: the test driver may ask until the end.
            g_timeout_add(TICK_MS, on_tick, this);
            last_tick_us = now;
            largest_gap_us = 0;
            return 0;
        }
        // Also counts the time since the last tick up to this request, so a stall that has not yet
        // been followed by a tick is included.
        auto gap = std::max(largest_gap_us, now - last_tick_us);
        largest_gap_us = 0;
        // Microseconds to milliseconds: a 40000 µs gap answers 40.0.
        return static_cast<double>(gap) / 1000.0;
    }
};

MainLoopHeartbeat main_loop_heartbeat;

// The id defaults to null, op to "" and label to "main". heartbeat, windows and emit need no
// window; every other op first looks up its window by label.
void handle_control(App& app, json const& request)
{
    auto id = request.value("id", json());
    auto op = request.value("op", std::string());
    auto label = request.value("label", std::string("main"));
    if (op == "heartbeat")
        return print({ { "id", id }, { "ok", { { "largestGapMs", main_loop_heartbeat.take_largest_gap_ms() } } } });
    if (op == "windows") {
        auto list = json::array();
        for (auto* window : app.windows())
            list.push_back(window_info(*window));
        return print({ { "id", id }, { "ok", list } });
    }
    if (op == "emit") {
        // The event goes to one window only when the request names a label; otherwise no label is
        // passed.
        app.emit(request.value("event", std::string()), request.value("payload", json()),
            request.contains("label") ? std::optional<std::string>(label) : std::nullopt, "test");
        return print({ { "id", id }, { "ok", nullptr } });
    }
    auto* window = app.find_window(label);
    if (!window)
        return print({ { "id", id }, { "error", "window not found: " + label } });
    // eval and snapshot answer later from their callbacks, not here.
    if (op == "eval")
        return run_eval(*window, id, request.value("script", std::string()));
    if (op == "snapshot")
        return run_snapshot(*window, id, request.value("path", std::string()));
    if (op == "close") {
        // The window manager's close where there is a mapped window.
        if (window->is_visible())
            gtk_window_close(window->gtk_window());
        else
            window->request_close();
        return print({ { "id", id }, { "ok", nullptr } });
    }
    if (op == "kill") {
        // The page's loss then arrives through the view's web-process-terminated handler.
        webkit_web_view_terminate_web_process(window->web_view());
        return print({ { "id", id }, { "ok", nullptr } });
    }
    print({ { "id", id }, { "error", "unknown op: " + op } });
}

// Returning TRUE keeps the watch; FALSE removes it, which ends stdin control for the rest of the
// process.
gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data)
{
    auto& app = *static_cast<App*>(data);
    if (condition & G_IO_IN) {
        gchar* raw_line = nullptr;
        gsize length = 0;
        // The line still holds its terminator; the JSON parser treats that as trailing whitespace.
        auto status = g_io_channel_read_line(channel, &raw_line, &length, nullptr, nullptr);
        GCharPtr line(raw_line);
        if (status == G_IO_STATUS_NORMAL && line) {
            // Parsed without exceptions, so malformed lines and non-objects both get the "not a
            // JSON object" answer.
            auto request = json::parse(line.get(), nullptr, false);
            if (request.is_object()) {
                guarded("test control", [&] { handle_control(app, request); });
            } else {
                print({ { "error", "not a JSON object" } });
            }
            return TRUE;
        }
        // No complete line yet: keep watching.
        if (status == G_IO_STATUS_AGAIN)
            return TRUE;
    }
    // End of input, a read error or a hangup without data removes the watch.
    return FALSE;
}

// Registers three test commands; the stdin channel is set up only when the environment asks for
// it.
void install_test_hooks(App& app)
{
    app.commands().add("test_bytes", CommandMode::Task, CallingWindow::NotUsed, [](Invocation& invocation) {
        auto size = ArgReader(invocation.name, invocation.args).number("size");
        if (size.is_error())
            return invocation.responder.reject(size.error());
        // Accepts 0 to 64 MiB (67,108,864 bytes); a size of 0 answers an empty buffer.
        if (size.value() < 0 || size.value() > 64.0 * 1024 * 1024)
            return invocation.responder.reject("size out of range");
        // A fractional size is truncated, e.g. 10.7 gives 10 bytes.
        Bytes bytes(static_cast<std::size_t>(size.value()));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 256);
        invocation.responder.resolve_bytes(std::move(bytes));
    });
    app.commands().add("test_upload_info", CommandMode::MainThread, CallingWindow::NotUsed,
        [&app](Invocation& invocation) {
            auto token = ArgReader(invocation.name, invocation.args).text("token");
            if (token.is_error())
                return invocation.responder.reject(token.error());
            auto bytes = app.binaries().take(token.value());
            if (!bytes)
                return invocation.responder.reject("no upload with that token");
            // Example: an upload of bytes 1, 2, 3 answers {"size":3,"sum":6}.
            std::uint64_t sum = 0;
            for (auto byte : *bytes)
                sum += byte;
            invocation.responder.resolve({ { "size", bytes->size() }, { "sum", sum } });
        });
    app.commands().add("test_report", CommandMode::MainThread, CallingWindow::NotUsed, [](Invocation& invocation) {
        auto text = ArgReader(invocation.name, invocation.args).text("text");
        if (text.is_error())
            return invocation.responder.reject(text.error());
        print({ { "report", text.value() } });
        invocation.responder.resolve(nullptr);
    });

    auto const* control = std::getenv("KOLVEX_TEST_CONTROL");
    if (control && std::string_view(control) == "stdio") {
        // The watch holds its own reference to the channel.
        GIOChannelPtr channel(g_io_channel_unix_new(0));
        g_io_add_watch(channel.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &app);
    }
}

}

// Takes the options by value and returns the adjusted copy; each variable is applied only when set
// and non-empty.
RunOptions test_run_options(RunOptions options)
{
    options.is_test_build = true;
    if (auto const* query = std::getenv("KOLVEX_TEST_QUERY"); query && *query)
        options.main_url = std::string(APP_ORIGIN) + "/index.html?" + query;
    // Applied after the query, so a page that resolves replaces it; one that fails to resolve
    // leaves the previous address.
    if (auto const* page = std::getenv("KOLVEX_TEST_PAGE"); page && *page) {
        auto url = resolve_app_url(page);
        if (!url.is_error())
            options.main_url = std::move(url).value();
    }
    if (auto const* delay = std::getenv("KOLVEX_TEST_REVEAL_MS"); delay && *delay)
        options.reveal_delay_ms = static_cast<unsigned>(std::strtoul(delay, nullptr, 10));
    // The test build never reaches the real site: without a local site the
    // update check meets a closed loopback port.
    options.network.site_root = TEST_SITE_ROOT;
    if (auto const* root = std::getenv("KOLVEX_TEST_SITE_ROOT"); root && *root)
        options.network.site_root = root;
    if (auto const* ca_file = std::getenv("KOLVEX_TEST_CA_FILE"); ca_file && *ca_file)
        options.network.ca_file = ca_file;
    // Only the exact value "1" enables this.
    if (auto const* local = std::getenv("KOLVEX_TEST_LOCAL_DOWNLOADS"); local && std::string_view(local) == "1")
        options.network.admits_local_downloads = true;
    // Makes run() install the test hooks once the application is assembled, before "main" is made.
    options.before_start = install_test_hooks;
    return options;
}

}
