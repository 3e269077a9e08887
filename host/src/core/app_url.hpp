#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace kolvex {

// Every page of the program is served from this origin.
inline constexpr std::string_view APP_SCHEME = "kolvex";
inline constexpr std::string_view APP_ORIGIN = "kolvex://app";

// Whether an address belongs to our own pages (exactly our origin, followed
// by a path). "kolvex://app.evil/" or "kolvex://app@x/" do not.
bool is_app_url(std::string_view url) noexcept;

// The absolute address of an app-relative one ("index.html?panel=about",
// "/index.html"). Anything with a scheme, a host ("//x") or a backslash is
// refused: windows only ever show our own pages.
Result<std::string> resolve_app_url(std::string_view relative);

// The path of an app address without query or fragment ("/index.html").
std::string app_url_path(std::string_view url);

// Window labels: non-empty, ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_window_label(std::string_view label);

}
