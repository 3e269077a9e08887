#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kolvex {

// Main-thread commands finish inside the call; tasks run on a worker so the
// main loop never waits on the network or the launcher. The hotkey commands
// run on the main thread: a grab is one X round trip on the main connection,
// and workers could run two of the page's calls out of order.
enum class CommandMode {
    MainThread,
    Task,
};

// Whether a command acts on the window whose web view called it.
enum class CallingWindow {
    NotUsed,
    Required,
};

// The kinds of JSON arguments the commands read.
enum class ArgKind {
    Number,
    Boolean,
    Text,
    SavedSize,
    TraySpec,
    KolvexLink,
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
    CallingWindow window;
    // The JSON keys, in the order they are read.
    std::array<ArgSpec, 2> args {};
    std::size_t arg_count = 0;
};

// The commands the page reaches, in a fixed order (their index is stable).
inline constexpr std::array<CommandInfo, 19> HOST_COMMANDS { {
    { "window_show", CommandMode::MainThread, CallingWindow::Required },
    { "window_center", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_size", CommandMode::MainThread, CallingWindow::Required, { { { "width", ArgKind::Number }, { "height", ArgKind::Number } } }, 2 },
    { "window_save_size", CommandMode::MainThread, CallingWindow::Required, { { { "size", ArgKind::SavedSize } } }, 1 },
    { "window_saved_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_current_size", CommandMode::MainThread, CallingWindow::Required },
    { "window_is_fullscreen", CommandMode::MainThread, CallingWindow::Required },
    { "window_set_opacity", CommandMode::MainThread, CallingWindow::Required, { { { "value", ArgKind::Number } } }, 1 },
    { "window_set_always_on_top", CommandMode::MainThread, CallingWindow::Required, { { { "value", ArgKind::Boolean } } }, 1 },
    { "window_set_click_through", CommandMode::MainThread, CallingWindow::Required, { { { "value", ArgKind::Boolean } } }, 1 },
    { "window_show_tray", CommandMode::MainThread, CallingWindow::Required, { { { "spec", ArgKind::TraySpec } } }, 1 },
    { "window_hide_tray", CommandMode::MainThread, CallingWindow::Required },
    { "rotation_shift_state", CommandMode::MainThread, CallingWindow::Required },
    { "clipboard_has_image", CommandMode::MainThread, CallingWindow::NotUsed },
    { "download_dropped_image", CommandMode::Task, CallingWindow::NotUsed, { { { "url", ArgKind::Text } } }, 1 },
    { "window_register_hotkey", CommandMode::MainThread, CallingWindow::Required, { { { "combo", ArgKind::Text } } }, 1 },
    { "window_unregister_hotkey", CommandMode::MainThread, CallingWindow::Required, { { { "combo", ArgKind::Text } } }, 1 },
    { "open_kolvex_link", CommandMode::Task, CallingWindow::NotUsed, { { { "link", ArgKind::KolvexLink } } }, 1 },
    { "check_for_updates", CommandMode::Task, CallingWindow::NotUsed },
} };

// The index in HOST_COMMANDS of the command with exactly this name. Names
// are told apart by length first, so a lookup costs a few comparisons.
std::optional<std::size_t> find_host_command(std::string_view name);

}
