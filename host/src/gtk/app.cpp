#include "gtk/app.hpp"

#include "gtk/commands.hpp"

#include "core/app_url.hpp"
#include "core/command_args.hpp"
#include "core/machine_memory.hpp"
#include "core/web_memory_pressure.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/scheme_handler.hpp"
#include "gtk/window.hpp"

#include <gtk/gtk.h>

namespace kolvex::gtk {

App::App(AppConfig config)
    : m_config(std::move(config))
    , m_commands(CommandTable::with_host_commands(
          QueuedTaskSpawner([this](TaskQueue queue, auto task) { spawn_task(std::move(task), queue); })))
    , m_framework([this](auto task) { spawn_task(std::move(task)); })
    , m_workers(std::make_unique<WorkerPool>(8))
{
}

App::~App()
{
    // Callbacks still queued find no App from here on.
    m_self.reset();
    m_workers.reset();
    destroy_retired();
    m_windows.clear();
}

Result<std::unique_ptr<App>> App::create(AppConfig config)
{
    if (!config.assets || !config.resources)
        return Error { "the embedded assets are missing" };
    std::unique_ptr<App> app(new App(std::move(config)));

    auto const& dir = app->m_config.data_dir;
    auto data = dir + "/webdata";
    auto cache = dir + "/webcache";
    app->m_data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    // The engine's memory check releases only above what the page may hold
    // by design (web_memory_pressure.hpp). Strict first: the engine refuses
    // a conservative threshold that is not below the strict one.
    auto const pressure = web_memory_pressure(machine_memory_bytes());
    WebKitMemoryPressureSettingsPtr settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), pressure.limit_mib);
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), pressure.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), pressure.conservative);
    app->m_web_context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT,
        "website-data-manager", app->m_data_manager.get(), "memory-pressure-settings", settings.get(), nullptr)));
    auto* context = app->m_web_context.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The pages' web extension sits beside the program (see CMakeLists).
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* web_context, gpointer) {
        GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
        if (!program)
            return;
        GCharPtr folder(g_path_get_dirname(program.get()));
        GCharPtr extensions(g_build_filename(folder.get(), "web-extensions", nullptr));
        webkit_web_context_set_web_extensions_directory(web_context, extensions.get());
    }), nullptr);

    // Our scheme is a secure context (crypto.randomUUID, the clipboard API)
    // and same-origin fetches to it work like any http origin.
    std::string scheme(APP_SCHEME);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    install_scheme_handler(*app);
    // The page's web process waits at its start until the network process
    // answers, and WebKit spawns that process only with the first web view,
    // after GTK has loaded its theme: both then load the same libraries side
    // by side and the page waits for the slower. Any request to the network
    // process starts it now, while GTK and the window are set up. Resolving
    // "localhost" asks nothing of the network.
    webkit_web_context_prefetch_dns(context, "localhost");
    return app;
}

Result<Window*> App::create_window(std::string const& label, WindowOptions const& options)
{
    if (!is_valid_window_label(label))
        return Error { "invalid window label: " + echo_prefix(label) };
    if (m_windows.contains(label))
        return Error { "a window with the label " + echo_prefix(label) + " already exists" };
    auto window = Window::create(*this, label, options);
    if (window.is_error())
        return make_error(window.error());
    auto* raw = window.value().get();
    m_windows.emplace(label, std::move(window).value());
    return raw;
}

Window* App::find_window(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<Window*> App::windows() const
{
    std::vector<Window*> result;
    result.reserve(m_windows.size());
    for (auto const& [label, window] : m_windows)
        result.push_back(window.get());
    return result;
}

void App::emit(std::string_view event, nlohmann::json const& payload, std::optional<std::string> const& target,
    std::string_view source)
{
    nlohmann::json message = { { "event", event }, { "payload", payload }, { "source", source } };
    for (auto const& [label, window] : m_windows) {
        if (target && *target != label)
            continue;
        window->deliver(message);
    }
}

void App::notify_close_requested(Window& window)
{
    if (m_close_request_hook)
        m_close_request_hook(window);
}

void App::forget_window(Window& window)
{
    auto it = m_windows.find(window.label());
    if (it == m_windows.end())
        return;
    end_click_through_of(*this, window.label());
    // The Window is deleted from the loop, never inside its own signal
    // handler; run() deletes what the loop did not get to before it quit.
    m_retired.push_back(std::move(it->second));
    m_windows.erase(it);
    post_to_main([handle = handle()] {
        if (auto* app = handle.get())
            app->destroy_retired();
    });
    if (m_windows.empty() && m_running)
        gtk_main_quit();
}

void App::destroy_retired()
{
    // Moved out first: a closing window must not see the list change under it.
    auto retired = std::move(m_retired);
    m_retired.clear();
    retired.clear();
}

int App::run()
{
    if (m_windows.empty())
        return 0;
    m_running = true;
    gtk_main();
    m_running = false;
    destroy_retired();
    return 0;
}

}
