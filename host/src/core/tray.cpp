/*
 * Reads the page's tray description from JSON, builds the per-window ids of trays and their menu
 * entries, routes a chosen entry back to its window, and keeps one desktop tray icon per window
 * label. show rewrites each menu entry's id to "ID@LABEL" before the factory sees it, and
 * route_tray_entry splits such an id back into an event and the window label. The readers accept
 * an object or a positional array and stop at the first failing field, in field order.
 */
#include "core/tray.hpp"

#include "core/command_args.hpp"

namespace kolvex {

namespace {

// Wording: "invalid type: <value>, expected <what>".
Error invalid_type(nlohmann::json const& value, std::string_view expected)
{
    std::string text = "invalid type: " + describe_json_value(value) + ", expected ";
    text.append(expected);
    return Error { std::move(text) };
}

Result<std::string> read_text(nlohmann::json const& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Only a JSON boolean passes: 1 or "true" fails with the invalid-type error.
Result<bool> read_bool(nlohmann::json const& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Error too_short(std::size_t length, std::string_view expected)
{
    std::string text = "invalid length " + std::to_string(length) + ", expected ";
    text.append(expected);
    return Error { std::move(text) };
}

Error too_long(std::size_t length)
{
    return Error { "invalid length " + std::to_string(length) + ", expected fewer elements in array" };
}

Error missing(std::string_view field)
{
    std::string text = "missing field `";
    text.append(field).append("`");
    return Error { std::move(text) };
}

}

Result<TrayItemSpec> read_tray_item_spec(nlohmann::json const& value)
{
    nlohmann::json const* id = nullptr;
    nlohmann::json const* label = nullptr;
    nlohmann::json const* enabled = nullptr;
    nlohmann::json const* separator = nullptr;
    if (value.is_object()) {
        // An absent member stays null, so the checks below report it as missing; members other
        // than these four are never looked at.
        auto member = [&](char const* name) -> nlohmann::json const* {
            auto it = value.find(name);
            return it == value.end() ? nullptr : &*it;
        };
        id = member("id");
        label = member("label");
        enabled = member("enabled");
        separator = member("separator");
    } else if (value.is_array()) {
        // A three-element array is complete, and separator then keeps its default false.
        if (value.size() < 3)
            return too_short(value.size(), "struct TrayItemSpec with 4 elements");
        id = &value[0];
        label = &value[1];
        enabled = &value[2];
        if (value.size() > 3)
            separator = &value[3];
    } else {
        return invalid_type(value, "struct TrayItemSpec");
    }

    TrayItemSpec item;
    if (!id)
        return missing("id");
    auto id_text = read_text(*id);
    if (id_text.is_error())
        return Error { id_text.error() };
    item.id = std::move(id_text).value();
    if (!label)
        return missing("label");
    auto label_text = read_text(*label);
    if (label_text.is_error())
        return Error { label_text.error() };
    item.label = std::move(label_text).value();
    if (!enabled)
        return missing("enabled");
    auto enabled_flag = read_bool(*enabled);
    if (enabled_flag.is_error())
        return Error { enabled_flag.error() };
    item.enabled = enabled_flag.value();
    if (separator) {
        auto separator_flag = read_bool(*separator);
        if (separator_flag.is_error())
            return Error { separator_flag.error() };
        item.separator = separator_flag.value();
    }
    // The length check comes after the element checks, so a five-element array whose id is a
    // number reports the id's type, not the length.
    if (value.is_array() && value.size() > 4)
        return too_long(value.size());
    return item;
}

Result<TraySpec> read_tray_spec(nlohmann::json const& value)
{
    nlohmann::json const* tooltip = nullptr;
    nlohmann::json const* items = nullptr;
    if (value.is_object()) {
        if (auto it = value.find("tooltip"); it != value.end())
            tooltip = &*it;
        if (auto it = value.find("items"); it != value.end())
            items = &*it;
    } else if (value.is_array()) {
        if (value.size() < 2)
            return too_short(value.size(), "struct TraySpec with 2 elements");
        tooltip = &value[0];
        items = &value[1];
    } else {
        return invalid_type(value, "struct TraySpec");
    }

    TraySpec spec;
    if (!tooltip)
        return missing("tooltip");
    auto tooltip_text = read_text(*tooltip);
    if (tooltip_text.is_error())
        return Error { tooltip_text.error() };
    spec.tooltip = std::move(tooltip_text).value();
    if (!items)
        return missing("items");
    // An empty array passes and gives a tray with no entries.
    if (!items->is_array())
        return invalid_type(*items, "a sequence");
    // The first failing entry ends the read with its error; nothing of the earlier entries is
    // kept.
    for (auto const& entry : *items) {
        auto item = read_tray_item_spec(entry);
        if (item.is_error())
            return Error { item.error() };
        spec.items.push_back(std::move(item).value());
    }
    if (value.is_array() && value.size() > 2)
        return too_long(value.size());
    return spec;
}

std::string tray_id_for(std::string_view label)
{
    std::string id = "click-through-tray:";
    id.append(label);
    return id;
}

std::string tray_entry_id(std::string_view id, std::string_view label)
{
    std::string entry(id);
    entry.append("@").append(label);
    return entry;
}

// Example: "click-through-exit@main" gives event "click-through-tray-exit" for label "main"; a
// label that itself holds "@" stays whole, since only the first "@" splits.
std::optional<TrayRoute> route_tray_entry(std::string_view entry_id)
{
    auto const at = entry_id.find('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const item = entry_id.substr(0, at);
    std::string label(entry_id.substr(at + 1));
    if (item == "click-through-exit")
        return TrayRoute { "click-through-tray-exit", std::move(label) };
    if (item == "click-through-quit")
        return TrayRoute { "click-through-tray-quit", std::move(label) };
    return std::nullopt;
}

std::string indicator_id_for(std::string_view label)
{
    // Example: "my win" gives "kolvex_click_through_my_20win" and "a_b" gives
    // "kolvex_click_through_a_5Fb"; each byte of a multibyte character gets its own
    // three-character escape.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string id = "kolvex_click_through_";
    for (unsigned char c : label) {
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            id.push_back(char(c));
        } else {
            id.push_back('_');
            id.push_back(HEX[c >> 4]);
            id.push_back(HEX[c & 0xF]);
        }
    }
    return id;
}

bool tray_host_available(bool has_session_bus, bool watcher_owned, bool xembed_tray_owned)
{
    return xembed_tray_owned || (has_session_bus && watcher_owned);
}

bool must_exit_on_lost_tray(bool xembed_tray_owned, bool window_holds_hotkey)
{
    return !xembed_tray_owned && !window_holds_hotkey;
}

// The lookup comes before the host check, so a tray already shown stays shown even when no host is
// reported now. Ids are rewritten on a copy, so the caller's spec keeps the page's ids, and a
// failing factory leaves the map unchanged.
Result<void> TrayRegistry::show(std::string const& label, TraySpec const& spec, bool host_available)
{
    if (m_trays.contains(label))
        return {};
    if (!host_available)
        return Error { NO_TRAY_MESSAGE };
    TraySpec host_spec = spec;
    for (auto& item : host_spec.items)
        item.id = tray_entry_id(item.id, label);
    auto icon = m_factory.build(label, host_spec);
    if (icon.is_error())
        return Error { icon.error() };
    m_trays.emplace(label, std::move(icon).value());
    return {};
}

void TrayRegistry::hide(std::string const& label)
{
    // Moved out first: the icon's teardown may run desktop code that calls back.
    auto it = m_trays.find(label);
    if (it == m_trays.end())
        return;
    // The icon is destroyed when this local leaves scope, after the erase, so code called back
    // during teardown already finds no tray for the label.
    auto icon = std::move(it->second);
    m_trays.erase(it);
}

}
