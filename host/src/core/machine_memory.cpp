#include "core/machine_memory.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>

namespace kolvex {

std::optional<std::uint64_t> machine_memory_bytes()
{
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::string machine_memory_script(std::optional<std::uint64_t> bytes)
{
    if (!bytes || *bytes == 0)
        return {};
    double const gib = static_cast<double>(*bytes) / (1024.0 * 1024.0 * 1024.0);
    std::array<char, 64> number {};
    std::snprintf(number.data(), number.size(), "%.3f", gib);
    return std::string("Object.defineProperty(window, \"__kolvexMachineMemoryGiB\", { value: ") + number.data() + " });";
}

}
