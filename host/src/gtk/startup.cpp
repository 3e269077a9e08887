#include "gtk/startup.hpp"

#include "core/app_paths.hpp"
#include "core/asset_table.hpp"
#include "core/graphics_device.hpp"
#include "core/icon_decode.hpp"
#include "core/start_environment.hpp"
#include "gtk/app.hpp"
#include "gtk/bridge.hpp"
#include "gtk/c_wrappers.hpp"
#include "gtk/commands.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/tray.hpp"
#include "gtk/window_commands.hpp"
#include "gtk/window.hpp"

#include <cstdlib>
#include <gtk/gtk.h>
#include <iostream>

namespace kolvex::gtk {

WindowOptions main_window_options(std::string url)
{
    WindowOptions options;
    options.url = std::move(url);
    options.title = "Kolvex";
    options.width = 900;
    options.height = 600;
    options.min_width = 320;
    options.min_height = 240;
    options.center = true;
    options.visible = false;
    options.decorations = false;
    options.focus = true;
    options.background = Rgba { 0x1C, 0x1C, 0x1F, 255 };
    return options;
}

static void set_taskbar_icon(App& app, Window& window)
{
    auto bytes = app.resources().read("/taskbar.png");
    if (bytes.is_error())
        return;
    // A damaged icon leaves the default one; nothing else depends on it.
    auto icon = decode_icon(bytes.value(), "taskbar icon");
    if (icon.is_error())
        return;
    auto const& decoded = icon.value();
    GBytesPtr pixels(g_bytes_new(decoded.pixels.data(), decoded.pixels.size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(decoded.width), static_cast<int>(decoded.height), static_cast<int>(decoded.width * 4)));
    if (pixbuf)
        window.set_icon(pixbuf.get());
}

void setup_main_window(App& app, unsigned reveal_delay_ms)
{
    if (auto* main = app.find_window("main")) {
        set_taskbar_icon(app, *main);
        main->install_resize_hook();
        // Closed maximized, it opens maximized and returns to its stored size.
        // The size is set here too, not only by the page: under load the
        // reveal's time limit may show the window before the page sets it.
        auto const store = window_size_store(app);
        if (store.saved_maximized("main")) {
            if (auto const size = store.saved("main"))
                (void)main->set_inner_size(size->width, size->height);
            main->maximize_when_shown();
        }
    }
    // A main-loop timer rather than a sleeping thread: windows are only
    // touched on the main thread.
    post_to_main_after(reveal_delay_ms, [handle = app.handle()] {
        if (auto* app = handle.get())
            reveal_watchdog(*app);
    });
}

void reveal_watchdog(App& app)
{
    auto* main = app.find_window("main");
    if (!main || main->is_visible())
        return;
    (void)main->show();
    (void)main->focus();
}

void handle_window_event(Window& window) { save_size_on_close(window); }

int run(int argc, char** argv, RunOptions options)
{
    gdk_set_allowed_backends("x11");
    // Without a GPU the page paints on the CPU and nothing of ours draws with
    // GL, yet GDK and WebKit would each set GL up before the page's web
    // process can start (see software_rendering_environment). Values the
    // user set are left alone, and programs launched for the user (a link's
    // handler) do not inherit ours.
    if (!has_gpu_render_node()) {
        remember_own_variables(set_missing_variables(
            software_rendering_environment(),
            [](std::string const& name) -> std::optional<std::string> {
                auto const* value = g_getenv(name.c_str());
                return value ? std::optional<std::string>(value) : std::nullopt;
            },
            [](std::string const& name, std::string const& value) { g_setenv(name.c_str(), value.c_str(), TRUE); }));
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "error while running Kolvex: cannot open the X11 display\n";
        return STARTUP_FAILURE_EXIT_CODE;
    }
    auto data_dir = app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!data_dir) {
        std::cerr << "the application context could not be created: no application data folder "
                     "(neither XDG_DATA_HOME nor HOME is an absolute path)\n";
        return STARTUP_FAILURE_EXIT_CODE;
    }
    g_mkdir_with_parents(data_dir->c_str(), 0700);

    AppConfig config;
    config.assets = &embedded_assets();
    config.resources = &host_resources();
    config.data_dir = *data_dir;
    config.is_test_build = options.is_test_build;
    config.network = std::move(options.network);
    auto created = App::create(std::move(config));
    if (created.is_error()) {
        std::cerr << "the application context could not be created: " << created.error() << "\n";
        return STARTUP_FAILURE_EXIT_CODE;
    }
    auto app = std::move(created).value();
    // "main" first: its page's web process starts while the rest is set up.
    // The page reaches the commands only once the main loop runs.
    auto main = app->create_window("main", main_window_options(options.main_url));
    if (main.is_error()) {
        std::cerr << "error while running Kolvex: " << main.error() << "\n";
        return STARTUP_FAILURE_EXIT_CODE;
    }
    register_framework_operations(*app);
    register_host_commands(*app);
    app->set_close_request_hook(handle_window_event);
    if (options.before_start)
        options.before_start(*app);
    setup_main_window(*app, options.reveal_delay_ms);
    auto const code = app->run();
    // The icons leave the panel and their file the runtime folder.
    shutdown_trays();
    return code;
}

}
