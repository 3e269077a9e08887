#pragma once

#include "core/result.hpp"
#include "core/saved_size.hpp"

#include <optional>
#include <string>

namespace kolvex {

inline constexpr char const* WINDOW_SIZE_FILE_NAME = "window-size.json";

// The application data folder joined with "window-size.json".
std::optional<std::string> window_size_path(std::optional<std::string> const& app_data_dir);

// The remembered content size of each window, by label, in
// {"windows": {label: {"height", "width"}}}. Nothing is cached: every save
// re-reads the file and changes only its own label's entry, so other
// windows' entries (and unknown root members) survive. The file is replaced
// atomically, so a crash mid-save never leaves it half written.
class WindowSizeStore {
public:
    explicit WindowSizeStore(std::optional<std::string> path)
        : m_path(std::move(path))
    {
    }

    std::optional<std::string> const& path() const { return m_path; }

    // Stores the size raised to at least 320 x 240 (a window that is not
    // maximized).
    Result<void> save(std::string const& label, std::uint32_t width, std::uint32_t height) const;
    // Marks the label's window as maximized. The size a maximized window
    // shows is the screen's, so the entry keeps the size stored before (or
    // `fallback` when there is none), for the window to return to when it is
    // restored. A reader of sizes ignores the extra member.
    Result<void> save_maximized(std::string const& label, SavedSize fallback) const;
    // The label's entry as stored, or nothing on any failure.
    std::optional<SavedSize> saved(std::string const& label) const;
    // Whether the label's window was maximized when its size was stored.
    bool saved_maximized(std::string const& label) const;

private:
    std::optional<std::string> m_path;
};

}
