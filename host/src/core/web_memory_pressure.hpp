#pragma once

#include <cstdint>
#include <optional>

namespace kolvex {

// When the web engine's own memory check (every 30 s, on the page's thread)
// starts releasing memory. Left to the engine, it releases above a third of
// min(3 GiB, the machine's memory): a board holding its picture budget sits
// above that for as long as it is open, and each release paused the page
// 30-70 ms on top of the check's own read, for nothing the page could give
// back (its pictures are in use; its allocator returns freed pages on its
// own thread). The release starts instead above what the page may hold by
// design: its picture budget, one export canvas of the largest size, and
// the engine with the page's scripts.
struct WebMemoryPressure {
    // The engine's memory limit, in MiB: its default, min(3 GiB, machine).
    std::uint32_t limit_mib = 0;
    // Fractions of the limit where the conservative and strict releases start.
    double conservative = 0;
    double strict = 0;
};

// The page's picture budget for a machine of `machine_bytes` (nothing when
// unknown): an eighth of it within 256 MiB and 1.5 GiB, 512 MiB when unknown.
std::uint64_t page_picture_budget_bytes(std::optional<std::uint64_t> machine_bytes);

// The thresholds for a machine of `machine_bytes` (nothing when unknown):
// never below the engine's own fractions (0.33 and 0.5), the conservative
// one at most 0.8 of the limit and the strict one 0.1 above it.
WebMemoryPressure web_memory_pressure(std::optional<std::uint64_t> machine_bytes);

}
