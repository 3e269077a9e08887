/*
 * Turns a JSON object from the page into WindowOptions, starting from the struct's defaults and
 * overwriting only the keys that are present and not null. Type errors in booleans, sizes and text
 * are recorded, and the last one is returned after every key is read. A bad url, theme,
 * backgroundColor or parent returns at once.
 */
#include "core/window_options.hpp"

#include "core/app_url.hpp"

#include <cmath>

namespace kolvex {

std::optional<Rgba> parse_hex_colour(std::string_view text)
{
    // Only the exact lengths 7 and 9 pass, so shorthand like "#fff" is rejected; alpha stays 255
    // when the text has no alpha pair.
    if ((text.size() != 7 && text.size() != 9) || text.front() != '#')
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::uint8_t parts[4] = { 0, 0, 0, 255 };
    // Each pass reads the pair just after offset i, so i = 0, 2 and 4 fill red, green and blue,
    // and i = 6 fills alpha only for nine characters. For example, "#ff8000" gives 255, 128, 0,
    // 255.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = nibble(text[i + 1]);
        int low = nibble(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        parts[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgba { parts[0], parts[1], parts[2], parts[3] };
}

Result<WindowOptions> parse_window_options(nlohmann::json const& options)
{
    if (!options.is_object())
        return Error { "window options must be an object" };
    WindowOptions result;
    std::optional<Error> failure;

    auto read_bool = [&](char const* key, bool& out) {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return;
        if (!it->is_boolean())
            failure = Error { std::string("window option ") + key + " must be a boolean" };
        else
            out = it->get<bool>();
    };
    auto read_size = [&](char const* key, auto& out) {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return;
        // Zero, negatives, NaN and infinities are all rejected; integers are accepted and read as
        // double.
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0)
            failure = Error { std::string("window option ") + key + " must be a positive number" };
        else
            out = it->get<double>();
    };
    auto read_text = [&](char const* key) -> std::optional<std::string> {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return std::nullopt;
        // A wrong type leaves the option at its default and only records the failure, so parsing
        // goes on to the next key.
        if (!it->is_string()) {
            failure = Error { std::string("window option ") + key + " must be a string" };
            return std::nullopt;
        }
        return it->get<std::string>();
    };

    if (auto url = read_text("url")) {
        // The url goes through resolve_app_url, and its error is returned unchanged.
        auto resolved = resolve_app_url(*url);
        if (resolved.is_error())
            return make_error(resolved.error());
        result.url = std::move(resolved).value();
    }
    if (auto title = read_text("title"))
        result.title = *title;
    read_size("width", result.width);
    read_size("height", result.height);
    read_size("minWidth", result.min_width);
    read_size("minHeight", result.min_height);
    read_bool("resizable", result.resizable);
    read_bool("minimizable", result.minimizable);
    read_bool("maximizable", result.maximizable);
    read_bool("closable", result.closable);
    read_bool("decorations", result.decorations);
    read_bool("center", result.center);
    read_bool("focus", result.focus);
    read_bool("visible", result.visible);
    read_bool("skipTaskbar", result.skip_taskbar);
    if (auto theme = read_text("theme")) {
        if (*theme == "dark")
            result.theme = WindowTheme::Dark;
        else if (*theme == "light")
            result.theme = WindowTheme::Light;
        else
            return Error { "window option theme must be \"dark\" or \"light\"" };
    }
    if (auto colour = read_text("backgroundColor")) {
        result.background = parse_hex_colour(*colour);
        if (!result.background)
            return Error { "window option backgroundColor must be #rrggbb or #rrggbbaa" };
    }
    if (auto parent = read_text("parent")) {
        if (!is_valid_window_label(*parent))
            return Error { "window option parent is not a window label" };
        result.parent = *parent;
    }
    // A recorded type error is returned in place of the result, even though the later keys were
    // still applied.
    if (failure)
        return *failure;
    return result;
}

}
