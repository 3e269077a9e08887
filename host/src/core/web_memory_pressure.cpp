#include "core/web_memory_pressure.hpp"

#include <algorithm>

namespace kolvex {

namespace {

constexpr std::uint64_t MIB = 1024ULL * 1024;
constexpr std::uint64_t GIB = 1024 * MIB;
// The engine's defaults.
constexpr std::uint64_t ENGINE_LIMIT = 3 * GIB;
constexpr double ENGINE_CONSERVATIVE = 0.33;
constexpr double ENGINE_STRICT = 0.5;
// Beyond the pictures: one export canvas of 10^8 pixels (381 MiB), the
// engine, the page's scripts and the decodes in flight.
constexpr std::uint64_t PAGE_BEYOND_PICTURES = GIB;
constexpr double MOST_CONSERVATIVE = 0.8;
constexpr double STRICT_ABOVE = 0.1;

}

std::uint64_t page_picture_budget_bytes(std::optional<std::uint64_t> machine_bytes)
{
    // As the page's pictureBudgetBytes (PictureMemoryBudget.ts).
    if (!machine_bytes || *machine_bytes == 0)
        return 512 * MIB;
    return std::clamp(*machine_bytes / 8, 256 * MIB, 1536 * MIB);
}

WebMemoryPressure web_memory_pressure(std::optional<std::uint64_t> machine_bytes)
{
    std::uint64_t const limit = machine_bytes && *machine_bytes > 0 ? std::min(ENGINE_LIMIT, *machine_bytes) : ENGINE_LIMIT;
    double const wanted = static_cast<double>(page_picture_budget_bytes(machine_bytes) + PAGE_BEYOND_PICTURES) / static_cast<double>(limit);
    double const conservative = std::clamp(wanted, ENGINE_CONSERVATIVE, MOST_CONSERVATIVE);
    double const strict = std::max(ENGINE_STRICT, conservative + STRICT_ABOVE);
    return { static_cast<std::uint32_t>(limit / MIB), conservative, strict };
}

}
