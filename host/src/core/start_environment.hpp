#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// One environment variable the program sets for itself and the web
// processes WebKit spawns, which inherit its environment.
struct EnvironmentSetting {
    std::string_view name;
    std::string_view value;
};

// What a start on a machine without a GPU render node sets: the page paints
// on the CPU and nothing of ours draws with GL (see startup.cpp).
std::span<EnvironmentSetting const> software_rendering_environment();

// Sets each setting whose variable the environment does not hold yet (a
// value the user set, even an empty one, is left alone) and answers the
// names it set.
std::vector<std::string> set_missing_variables(std::span<EnvironmentSetting const> settings,
    std::function<std::optional<std::string>(std::string const&)> const& current,
    std::function<void(std::string const&, std::string const&)> const& set);

// The variables this process set for itself at start: programs it launches
// for the user (a link's default handler) get the user's environment back
// without them. Written once at start, read on the main thread.
void remember_own_variables(std::vector<std::string> names);
std::vector<std::string> const& own_variables();

}
