#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kolvex {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(Rgba const&) const = default;
};

// "#rrggbb" or "#rrggbbaa".
std::optional<Rgba> parse_hex_colour(std::string_view text);

enum class WindowTheme {
    System,
    Dark,
    Light,
};

// How a window is made: the configured "main" window and the ones the page
// creates at run time.
struct WindowOptions {
    std::string url = "kolvex://app/index.html";
    std::string title = "Kolvex";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool decorations = true;
    bool center = false;
    bool focus = true;
    bool visible = true;
    bool skip_taskbar = false;
    WindowTheme theme = WindowTheme::System;
    std::optional<Rgba> background;
    std::optional<std::string> parent;
};

// The options of a window the page creates: {"url", "title", "width",
// "height", "minWidth", "minHeight", "resizable", "minimizable",
// "maximizable", "closable", "decorations", "center", "focus", "visible",
// "skipTaskbar", "theme" ("dark"|"light"), "backgroundColor", "parent"}, all
// optional. The url must be app-relative.
Result<WindowOptions> parse_window_options(nlohmann::json const& options);

}
