/*
 * Finds a command's index in HOST_COMMANDS by name. The switch picks, by name length, the few
 * indices whose names have that length, and match compares each of those names in full.
 */
#include "core/host_commands.hpp"

#include <initializer_list>

namespace kolvex {

static std::optional<std::size_t> match(std::string_view name, std::initializer_list<std::size_t> candidates)
{
    for (auto index : candidates) {
        if (HOST_COMMANDS[index].name == name)
            return index;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_host_command(std::string_view name)
{
    // Each case lists every index whose name has that length (16: open_kolvex_link,
    // window_save_size, window_show_tray, window_hide_tray). A command left out of its length's
    // case is never found.
    switch (name.size()) {
    case 11:
        return match(name, { 0 });
    case 13:
        return match(name, { 1 });
    case 15:
        return match(name, { 2 });
    case 16:
        return match(name, { 17, 3, 10, 11 });
    case 17:
        return match(name, { 18, 4 });
    case 18:
        return match(name, { 7 });
    case 19:
        return match(name, { 13, 5 });
    case 20:
        return match(name, { 12, 6 });
    case 22:
        return match(name, { 14, 15 });
    case 24:
        return match(name, { 8, 9, 16 });
    default:
        return std::nullopt;
    }
}

}
