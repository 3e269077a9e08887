/*
 * Holds per-window styles and the hotkey binding behind two separate locks, and derives the native
 * settings a window needs from its style. The update functions run the caller's change while
 * holding the lock, so a read-modify-write is one step against other threads.
 */
#include "core/shell_state.hpp"

#include <algorithm>
#include <cmath>

namespace kolvex {

double clamp_opacity(double value)
{
    // std::max keeps 0.2 for a NaN, so no value escapes the range.
    return std::min(1.0, std::max(MIN_WINDOW_OPACITY, value));
}

NativeStyle native_style_for(WindowStyle const& style)
{
    NativeStyle native;
    // The negated test counts a NaN opacity as not opaque. For example, 0.5 gives 127.5, which
    // rounds to alpha 128, and a NaN becomes alpha 0.
    native.is_layered = style.click_through || !(style.opacity >= 0.999);
    if (native.is_layered) {
        double const limited = std::isnan(style.opacity) ? 0.0 : std::clamp(style.opacity, 0.0, 1.0);
        // std::round rounds halves away from zero.
        native.alpha = static_cast<std::uint8_t>(std::clamp(std::round(limited * 255.0), 0.0, 255.0));
    }
    native.keep_above = style.always_on_top;
    native.passes_input = style.click_through;
    return native;
}

WindowStyle ShellState::update_style(std::string const& label, std::function<void(WindowStyle&)> const& change)
{
    std::lock_guard lock(m_styles_lock);
    // An unseen label starts from a default style, so the change always edits an entry. The answer
    // is a copy taken under the lock.
    auto& entry = m_styles.try_emplace(label).first->second;
    change(entry);
    return entry;
}

std::optional<WindowStyle> ShellState::style(std::string const& label) const
{
    std::lock_guard lock(m_styles_lock);
    auto it = m_styles.find(label);
    if (it == m_styles.end())
        return std::nullopt;
    return it->second;
}

std::optional<HotkeyBinding> ShellState::hotkey() const
{
    std::lock_guard lock(m_hotkey_lock);
    return m_hotkey;
}

void ShellState::set_hotkey(std::optional<HotkeyBinding> binding)
{
    std::lock_guard lock(m_hotkey_lock);
    m_hotkey = std::move(binding);
}

bool ShellState::update_hotkey(std::function<bool(std::optional<HotkeyBinding>&)> const& change)
{
    std::lock_guard lock(m_hotkey_lock);
    // The change may edit the binding in place, and its answer is returned as is.
    return change(m_hotkey);
}

bool has_picture_target(std::vector<std::string> const& targets)
{
    // X11 offers pictures as MIME targets ("image/png" and the like).
    return std::any_of(targets.begin(), targets.end(), [](std::string const& target) {
        std::string_view const view(target);
        // "image/" alone is not a picture target; a subtype must follow it.
        return view.size() > 6 && view.substr(0, 6) == "image/";
    });
}

}
