#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kolvex {

// The last style asked for one window.
struct WindowStyle {
    double opacity { 1.0 };
    bool always_on_top { false };
    bool click_through { false };

    bool operator==(WindowStyle const&) const = default;
};

// The one global hotkey a window registered: the combination exactly as the
// page sent it and the label of that window.
struct HotkeyBinding {
    std::string combo;
    std::string label;

    bool operator==(HotkeyBinding const&) const = default;
};

inline constexpr double MIN_WINDOW_OPACITY = 0.2;

// What a style command stores for an asked opacity: 0.2 to 1.0.
double clamp_opacity(double value);

// What a style turns into on the native window. A window is "layered"
// (composited with an alpha) while it lets the mouse through or is not
// practically opaque; an opacity of 0.999 and above counts as opaque, so
// that a slider resting near the top doesn't keep the window translucent.
struct NativeStyle {
    bool is_layered { false };
    // 0..255; 255 when the window is not layered.
    std::uint8_t alpha { 255 };
    bool keep_above { false };
    // An empty input shape: pointer events go to what lies below.
    bool passes_input { false };

    // The widget opacity that shows the alpha.
    double opacity() const { return alpha / 255.0; }

    bool operator==(NativeStyle const&) const = default;
};

NativeStyle native_style_for(WindowStyle const& style);

// Per-window styles and the hotkey slot, one for the process. Each member
// has its own lock; the two are never held together and neither is held
// across a window call, so the accessors copy in and out.
class ShellState {
public:
    ShellState() = default;
    ShellState(ShellState const&) = delete;
    ShellState& operator=(ShellState const&) = delete;

    // Finds or makes the label's entry, lets `change` edit it under the
    // lock and answers a copy of the result.
    WindowStyle update_style(std::string const& label, std::function<void(WindowStyle&)> const& change);
    std::optional<WindowStyle> style(std::string const& label) const;

    std::optional<HotkeyBinding> hotkey() const;
    void set_hotkey(std::optional<HotkeyBinding> binding);
    // Runs `change` on the slot under its lock and answers what it answers;
    // for the compare-and-set steps of registering and unregistering.
    bool update_hotkey(std::function<bool(std::optional<HotkeyBinding>&)> const& change);

private:
    mutable std::mutex m_styles_lock;
    std::unordered_map<std::string, WindowStyle> m_styles;
    mutable std::mutex m_hotkey_lock;
    std::optional<HotkeyBinding> m_hotkey;
};

// Whether a clipboard that offers these targets holds a picture the page
// can paste.
bool has_picture_target(std::vector<std::string> const& targets);

}
