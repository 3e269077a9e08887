#include "core/start_environment.hpp"

#include <array>

namespace kolvex {

std::span<EnvironmentSetting const> software_rendering_environment()
{
    static constexpr std::array<EnvironmentSetting, 3> settings { {
        // GDK would load Mesa's software GL (and LLVM) while it makes the
        // first window.
        { "GDK_GL", "disable" },
        // WebKit's DMA-BUF renderer would start an EGL display in this
        // process before it spawns the page's web process.
        { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
        // Else WebKit starts an EGL display here (Mesa's software driver and
        // LLVM, 0.2-0.4 s) on the main thread between the web process's spawn
        // and its first message, only to ask for the GPU's render node. A
        // path that cannot exist answers that there is none, as the EGL
        // query would; with DMA-BUF off nothing opens it.
        { "WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null/no-render-node" },
    } };
    return settings;
}

std::vector<std::string> set_missing_variables(std::span<EnvironmentSetting const> settings,
    std::function<std::optional<std::string>(std::string const&)> const& current,
    std::function<void(std::string const&, std::string const&)> const& set)
{
    std::vector<std::string> names;
    for (auto const& setting : settings) {
        std::string name(setting.name);
        if (current(name))
            continue;
        set(name, std::string(setting.value));
        names.push_back(std::move(name));
    }
    return names;
}

namespace {

std::vector<std::string>& own_names()
{
    static std::vector<std::string> names;
    return names;
}

}

void remember_own_variables(std::vector<std::string> names) { own_names() = std::move(names); }

std::vector<std::string> const& own_variables() { return own_names(); }

}
