/*
 * Reads the machine's total and free memory from the system and turns those figures into text. The
 * total becomes a start-up script that gives the page its size in GiB. The free memory becomes a
 * message refusing a file too large for it. parse_available_memory is the pure half of
 * available_memory_bytes, so the /proc/meminfo parsing can be tested on given text.
 */
#include "core/machine_memory.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kolvex {

std::optional<std::uint64_t> machine_memory_bytes()
{
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 when it cannot tell, so a count or size that is not positive means
    // unknown rather than zero memory.
    if (pages <= 0 || page_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::string machine_memory_script(std::optional<std::uint64_t> bytes)
{
    if (!bytes || *bytes == 0)
        return {};
    // For example, 8589934592 bytes gives 8.000, so the page's value is 8.000.
    double const gib = static_cast<double>(*bytes) / (1024.0 * 1024.0 * 1024.0);
    std::array<char, 64> number {};
    std::snprintf(number.data(), number.size(), "%.3f", gib);
    return std::string("Object.defineProperty(window, \"__kolvexMachineMemoryGiB\", { value: ") + number.data() + " });";
}

namespace {

std::string size_text(std::uint64_t bytes)
{
    std::array<char, 32> text {};
    double const gb = static_cast<double>(bytes) / 1e9;
    // Decimal units are used here: 1500000000 bytes reads "1.5 GB" and 500000000 bytes reads "500
    // MB".
    if (gb >= 1)
        std::snprintf(text.data(), text.size(), "%.1f GB", gb);
    else
        std::snprintf(text.data(), text.size(), "%.0f MB", static_cast<double>(bytes) / 1e6);
    return text.data();
}

}

std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo)
{
    constexpr std::string_view key = "MemAvailable:";
    for (std::size_t at = 0; at < meminfo.size();) {
        auto end = meminfo.find('\n', at);
        if (end == std::string_view::npos)
            end = meminfo.size();
        auto line = meminfo.substr(at, end - at);
        // On a last line without a newline, `at` moves past the size and the loop ends.
        at = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        std::uint64_t kib = 0;
        auto const [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
        // Only a whole number followed by exactly " kB" is accepted. The first MemAvailable line
        // decides, so a malformed one answers nothing rather than the search going on.
        if (error != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB")
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> available_memory_bytes()
{
    std::ifstream file("/proc/meminfo");
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return parse_available_memory(text.str());
}

std::optional<std::string> too_large_to_open_message(std::string_view name, std::uint64_t size,
    std::optional<std::uint64_t> available)
{
    // Equal sizes pass; only a file strictly larger than the free memory is refused.
    if (!available || size <= *available)
        return std::nullopt;
    return "“" + std::string(name) + "” is " + size_text(size) + ", more than the " + size_text(*available)
        + " of memory this computer has free: it cannot be opened";
}

}
