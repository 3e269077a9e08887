#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kolvex {

// Main-thread commands finish inside the call; tasks run on a worker so the
// main loop never waits on the network, the launcher or the hotkey service.
enum class CommandMode {
    MainThread,
    Task,
};

// Whether a command acts on the window whose web view called it.
enum class CallingWindow {
    NotUsed,
    Required,
};

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
    CallingWindow window;
};

// The commands the page reaches, in a fixed order (their index is stable).
inline constexpr std::array<CommandInfo, 19> HOST_COMMANDS { {
    { "window_show", CommandMode::MainThread, CallingWindow::Required },
    { "window_center", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_save_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_saved_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_current_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_is_fullscreen", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_opacity", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_always_on_top", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_click_through", CommandMode::MainThread, CallingWindow::Required },
    { "window_show_tray", CommandMode::MainThread, CallingWindow::Required },
    { "window_hide_tray", CommandMode::MainThread, CallingWindow::Required },
    { "rotation_shift_state", CommandMode::MainThread, CallingWindow::Required },
    { "clipboard_has_image", CommandMode::MainThread, CallingWindow::NotUsed },
    { "download_dropped_image", CommandMode::Task, CallingWindow::NotUsed },
    { "window_register_hotkey", CommandMode::Task, CallingWindow::Required },
    { "window_unregister_hotkey", CommandMode::Task, CallingWindow::Required },
    { "open_kolvex_link", CommandMode::Task, CallingWindow::NotUsed },
    { "check_for_updates", CommandMode::Task, CallingWindow::NotUsed },
} };

// The index in HOST_COMMANDS of the command with exactly this name. Names
// are told apart by length first, so a lookup costs a few comparisons.
std::optional<std::size_t> find_host_command(std::string_view name);

}
