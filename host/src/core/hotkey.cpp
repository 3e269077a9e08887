/*
 * Turns the page's hotkey text into an X accelerator and keeps the process's single hotkey binding
 * in step with the grab behind it. hotkey_accelerator splits the text, lower_trimmed normalises
 * each part, and key_symbol maps the last part to an X key symbol. HotkeySlot records the grabbed
 * accelerator in m_grabbed and the binding in the shell state; release_held clears both together.
 */
#include "core/hotkey.hpp"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace kolvex {

namespace {

// Trims spaces, tabs and line breaks from both ends and lowercases each byte, so " Ctrl " and
// "ctrl" compare equal.
std::string lower_trimmed(std::string_view part)
{
    auto const is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!part.empty() && is_space(part.front()))
        part.remove_prefix(1);
    while (!part.empty() && is_space(part.back()))
        part.remove_suffix(1);
    std::string text(part);
    for (auto& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The key names as X key symbols.
std::optional<std::string> key_symbol(std::string const& key)
{
    // A single character is either a letter or a digit, kept as it is, or a listed punctuation
    // mark given by its X name. Anything else is refused.
    if (key.size() == 1) {
        char const c = key[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            return key;
        static constexpr std::array<std::pair<char, char const*>, 11> PUNCTUATION { {
            { '`', "grave" },
            { '-', "minus" },
            { '=', "equal" },
            { '[', "bracketleft" },
            { ']', "bracketright" },
            { '\\', "backslash" },
            { ';', "semicolon" },
            { '\'', "apostrophe" },
            { ',', "comma" },
            { '.', "period" },
            { '/', "slash" },
        } };
        for (auto const& [character, name] : PUNCTUATION) {
            if (character == c)
                return std::string(name);
        }
        return std::nullopt;
    }
    static constexpr std::array<std::pair<char const*, char const*>, 15> NAMES { {
        { "esc", "Escape" },
        { "escape", "Escape" },
        { "tab", "Tab" },
        { "space", "space" },
        { "enter", "Return" },
        { "delete", "Delete" },
        { "insert", "Insert" },
        { "home", "Home" },
        { "end", "End" },
        { "pageup", "Page_Up" },
        { "pagedown", "Page_Down" },
        { "up", "Up" },
        { "down", "Down" },
        { "left", "Left" },
        { "right", "Right" },
    } };
    for (auto const& [name, symbol] : NAMES) {
        if (key == name)
            return std::string(symbol);
    }
    // Function keys f1 to f24. A leading zero is refused, so "f01" fails while "f12" gives "F12";
    // "f0" and "f25" fall through to null.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < key.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(key[i])))
                return std::nullopt;
            number = number * 10 + (key[i] - '0');
        }
        if (key[1] != '0' && number >= 1 && number <= 24)
            return "F" + std::to_string(number);
    }
    return std::nullopt;
}

}

std::optional<std::string> hotkey_accelerator(std::string_view combo)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto const plus = combo.find('+', start);
        // Empty parts are kept: "ctrl++" gives "ctrl", "" and "", and the empty modifier is then
        // refused below. Text without a "+" gives a single part.
        parts.push_back(lower_trimmed(combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    bool ctrl = false, alt = false, shift = false, super = false;
    // Every part but the last must be a modifier, and the last is always read as the key.
    // Repeating a modifier is accepted.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto const& part = parts[i];
        if (part == "ctrl" || part == "control")
            ctrl = true;
        else if (part == "alt" || part == "option")
            alt = true;
        else if (part == "shift")
            shift = true;
        else if (part == "super" || part == "cmd" || part == "command")
            super = true;
        else
            return std::nullopt;
    }
    auto key = key_symbol(parts.back());
    // "shift+a" is refused, while "ctrl+shift+a" gives "<Ctrl><Shift>a". Modifiers are always
    // written as Ctrl, Alt, Shift, Super, whatever their order in the text.
    if (!key || !(ctrl || alt || super))
        return std::nullopt;
    std::string accelerator;
    if (ctrl)
        accelerator += "<Ctrl>";
    if (alt)
        accelerator += "<Alt>";
    if (shift)
        accelerator += "<Shift>";
    if (super)
        accelerator += "<Super>";
    return accelerator + *key;
}

bool HotkeySlot::register_combo(std::string const& label, std::string const& combo)
{
    auto const held = m_state.hotkey();
    // Another label holding the slot blocks this one; the holder itself may register again.
    if (held && held->label != label)
        return false;
    // Without grab support, every registration fails here, before any held grab is released.
    auto accelerator = m_supported ? hotkey_accelerator(combo) : std::nullopt;
    if (!accelerator)
        return false;
    if (held && m_grabbed == accelerator) {
        // The same keys under another spelling: already grabbed, and a
        // second grab would answer true without adding anything.
        m_state.set_hotkey(HotkeyBinding { combo, label });
        return true;
    }
    // The old grab is released before the new one is tried, so a refused grab leaves the owner
    // with no binding at all.
    if (held)
        release_held();
    if (!m_registrar.grab(*accelerator))
        return false;
    m_grabbed = std::move(accelerator);
    m_state.set_hotkey(HotkeyBinding { combo, label });
    return true;
}

void HotkeySlot::unregister_combo(std::string const& label, std::string const& combo)
{
    auto const held = m_state.hotkey();
    // The stored combo text must match exactly, so "Ctrl+I" does not unregister a binding made as
    // "ctrl+i".
    if (!held || held->combo != combo || held->label != label)
        return;
    release_held();
}

bool HotkeySlot::release_owner(std::string const& label)
{
    auto const held = m_state.hotkey();
    if (!held || held->label != label)
        return false;
    release_held();
    return true;
}

std::optional<std::string> HotkeySlot::owner() const
{
    auto const held = m_state.hotkey();
    return held ? std::optional<std::string>(held->label) : std::nullopt;
}

void HotkeySlot::release_held()
{
    if (m_grabbed)
        m_registrar.release(*m_grabbed);
    m_grabbed.reset();
    m_state.set_hotkey(std::nullopt);
}

}
