/*
 * Builds the per-user application data folder from an absolute XDG data home or, failing that, an
 * absolute home directory, then appends the application identifier.
 */
#include "core/app_paths.hpp"

namespace kolvex {

static bool is_absolute(char const* path)
{
    return path != nullptr && path[0] == '/';
}

std::optional<std::string> app_data_dir(char const* xdg_data_home, char const* home)
{
    std::string base;
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    if (is_absolute(xdg_data_home))
        base = xdg_data_home;
    else if (is_absolute(home))
        base = std::string(home) + "/.local/share";
    else
        return std::nullopt;
    // Trailing slashes are trimmed before joining, so an XDG_DATA_HOME of "/data//" gives
    // "/data/com.kolvex.app".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/" + APP_IDENTIFIER;
}

}
