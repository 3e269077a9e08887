#pragma once

#include <optional>
#include <string>

namespace kolvex {

// The identifier that names the application data folder.
inline constexpr char const* APP_IDENTIFIER = "com.kolvex.app";

// The application data folder: $XDG_DATA_HOME/com.kolvex.app, or
// $HOME/.local/share/com.kolvex.app when XDG_DATA_HOME is unset or not
// absolute (the XDG rule). Empty when neither variable gives a usable base.
std::optional<std::string> app_data_dir(char const* xdg_data_home, char const* home);

}
