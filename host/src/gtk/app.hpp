#pragma once

#include "core/asset_table.hpp"
#include "core/binary_store.hpp"
#include "core/command_table.hpp"
#include "core/network_settings.hpp"
#include "core/result.hpp"
#include "core/window_options.hpp"
#include "core/worker_pool.hpp"
#include "gtk/c_wrappers.hpp"

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;
class Window;

struct AppConfig {
    AssetTable const* assets = nullptr;
    // Files the host itself embeds (scripts it injects, icons).
    AssetTable const* resources = nullptr;
    // The application data folder: the window sizes and, below it, the web
    // view's persistent data (local storage), shared by every window.
    std::string data_dir;
    bool is_test_build = false;
    NetworkSettings network;
};

// What a callback that may outlive the App holds instead of App&: it
// answers the App while it lives, nothing afterwards. Main thread only.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::weak_ptr<App* const> app)
        : m_app(std::move(app))
    {
    }
    App* get() const
    {
        auto const app = m_app.lock();
        return app ? *app : nullptr;
    }

private:
    std::weak_ptr<App* const> m_app;
};

// The desktop framework the page runs in: one web context shared by every
// window, the window registry, the command tables and the event fan-out.
// Main thread only, except `binaries()` and `spawn_task()`.
class App {
public:
    static Result<std::unique_ptr<App>> create(AppConfig config);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    WebKitWebContext* web_context() const { return m_web_context.get(); }
    WebKitWebsiteDataManager* data_manager() const { return m_data_manager.get(); }
    AssetTable const& assets() const { return *m_config.assets; }
    AssetTable const& resources() const { return *m_config.resources; }
    bool is_test_build() const { return m_config.is_test_build; }
    NetworkSettings const& network_settings() const { return m_config.network; }

    // The host's commands (every name present; bodies plug in with set_handler).
    CommandTable& commands() { return m_commands; }
    // The framework's window and event operations the page calls.
    CommandTable& framework() { return m_framework; }
    BinaryStore& binaries() { return m_binaries; }
    AppHandle handle() const { return AppHandle(m_self); }
    // The application data folder (window sizes, the web view's data).
    std::string const& data_dir() const { return m_config.data_dir; }
    void spawn_task(std::function<void(std::stop_token)> task, TaskQueue queue = TaskQueue::General)
    {
        m_workers->post(std::move(task), queue);
    }

    Result<Window*> create_window(std::string const& label, WindowOptions const& options);
    Window* find_window(std::string_view label) const;
    std::vector<Window*> windows() const;

    // Sends an event to every window, or only to the window labelled `target`.
    void emit(std::string_view event, nlohmann::json const& payload, std::optional<std::string> const& target = {},
        std::string_view source = {});

    // Called for every close request of any window, before the page decides.
    void set_close_request_hook(std::function<void(Window&)> hook) { m_close_request_hook = std::move(hook); }
    void notify_close_requested(Window& window);

    // A Window reports here once its native window is gone; the loop ends
    // with the last one.
    void forget_window(Window& window);

    // Runs the main loop until the last window is gone; answers the exit code.
    int run();

private:
    explicit App(AppConfig config);
    void destroy_retired();

    AppConfig m_config;
    GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
    GObjectPtr<WebKitWebContext> m_web_context;
    CommandTable m_commands;
    CommandTable m_framework;
    BinaryStore m_binaries;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::function<void(Window&)> m_close_request_hook;
    bool m_running = false;
    // Windows whose native window is gone, destroyed from the loop (or at
    // the latest when the loop has ended, so their closing steps still run).
    std::vector<std::unique_ptr<Window>> m_retired;
    std::shared_ptr<App* const> m_self { std::make_shared<App* const>(this) };
    // Last member: joined first, before the tables its tasks may use go away.
    std::unique_ptr<WorkerPool> m_workers;
};

}
