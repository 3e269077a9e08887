#pragma once

#include "core/result.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kolvex {

// One entry of the click-through tray menu as the page describes it.
struct TrayItemSpec {
    std::string id;
    std::string label;
    bool enabled = false;
    // A separator line; its id, label and enabled flag are then ignored.
    bool separator = false;

    bool operator==(TrayItemSpec const&) const = default;
};

struct TraySpec {
    std::string tooltip;
    std::vector<TrayItemSpec> items;

    bool operator==(TraySpec const&) const = default;
};

// Both readers take an object with these members (others ignored) or an
// array of the values in field order; failures use the JSON reader's wording.
Result<TrayItemSpec> read_tray_item_spec(nlohmann::json const& value);
Result<TraySpec> read_tray_spec(nlohmann::json const& value);

// "click-through-tray:LABEL": one tray per window.
std::string tray_id_for(std::string_view label);
// "ID@LABEL": the host's id of one menu entry of a window's tray.
std::string tray_entry_id(std::string_view id, std::string_view label);

// What choosing a menu entry sends, and to which window.
struct TrayRoute {
    std::string_view event;
    std::string label;

    bool operator==(TrayRoute const&) const = default;
};

// Routes by the first "@": "click-through-exit" and "click-through-quit"
// before it send their events to the label after it; anything else, or an
// id without "@", sends nothing.
std::optional<TrayRoute> route_tray_entry(std::string_view entry_id);

// The status-notifier id of a window's tray. The indicator library puts it
// into a D-Bus object path, where only letters, digits and "_" may appear,
// so every other byte of the label is escaped ("_" as well, so that two
// labels never meet in one id).
std::string indicator_id_for(std::string_view label);

// Whether anything on the desktop would show a tray icon: a status-notifier
// watcher on the session bus, or an XEmbed tray (the indicator library falls
// back to one). An icon nobody shows would leave click-through without its
// exit.
bool tray_host_available(bool has_session_bus, bool watcher_owned, bool xembed_tray_owned);

// Whether a window whose indicator just lost its host must leave
// click-through: its tray is gone unless an XEmbed tray took the icon over,
// and only the hotkey would remain.
bool must_exit_on_lost_tray(bool xembed_tray_owned, bool window_holds_hotkey);

// A tray icon on the desktop; dropping it removes the icon.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

// Builds the desktop's tray icons.
class TrayFactory {
public:
    virtual ~TrayFactory() = default;
    // The menu entries' ids are already the host's ("ID@LABEL").
    virtual Result<std::unique_ptr<TrayIcon>> build(std::string const& label, TraySpec const& spec) = 0;
};

inline constexpr char const* NO_TRAY_MESSAGE = "no system tray is available";

// The windows' tray icons, at most one per label. Main thread only.
class TrayRegistry {
public:
    explicit TrayRegistry(TrayFactory& factory)
        : m_factory(factory)
    {
    }

    // A tray already shown for the label stays as it is and answers success.
    Result<void> show(std::string const& label, TraySpec const& spec, bool host_available);
    // Whether there was one does not matter.
    void hide(std::string const& label);
    bool has(std::string const& label) const { return m_trays.contains(label); }
    void clear() { m_trays.clear(); }

private:
    TrayFactory& m_factory;
    std::unordered_map<std::string, std::unique_ptr<TrayIcon>> m_trays;
};

}
