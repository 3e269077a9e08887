/*
 * Tests the memory helpers. machine_memory_script gives the page the machine's memory in GiB with
 * three decimals, and nothing for unknown or zero. Other tests read this machine's total and
 * available memory, and parse available memory from a kB table. too_large_to_open_message refuses
 * a file bigger than the free memory and names both sizes in decimal units.
 */
#include "core/machine_memory.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t GIB = 1024ULL * 1024 * 1024;

TEST(MachineMemory, TellsThePageTheMemoryInGib)
{
    EXPECT_EQ(kolvex::machine_memory_script(16 * GIB),
        "Object.defineProperty(window, \"__kolvexMachineMemoryGiB\", { value: 16.000 });");
    // Half a GiB times 47 is 25232932864 bytes, shown as 23.500.
    EXPECT_EQ(kolvex::machine_memory_script(GIB / 2 * 47),
        "Object.defineProperty(window, \"__kolvexMachineMemoryGiB\", { value: 23.500 });");
}

TEST(MachineMemory, TellsNothingWhenUnknown)
{
    EXPECT_EQ(kolvex::machine_memory_script(std::nullopt), "");
    EXPECT_EQ(kolvex::machine_memory_script(0), "");
}

TEST(MachineMemory, ReadsThisMachinesMemory)
{
    auto const bytes = kolvex::machine_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 64ULL * 1024 * 1024);
}

TEST(AvailableMemory, ReadsMemAvailableOfTheSystemsTable)
{
    EXPECT_EQ(kolvex::parse_available_memory("MemTotal:       24682156 kB\nMemFree:         1000 kB\n"
                                             "MemAvailable:   18674492 kB\nBuffers: 1 kB\n"),
        18674492ull * 1024);
    EXPECT_EQ(kolvex::parse_available_memory("MemTotal: 1 kB\n"), std::nullopt);
    // A missing or non-numeric MemAvailable gives nothing.
    EXPECT_EQ(kolvex::parse_available_memory("MemAvailable: lots\n"), std::nullopt);
    // The running system says.
    EXPECT_TRUE(kolvex::available_memory_bytes().has_value());
}

TEST(AvailableMemory, RefusesAFileLargerThanTheFreeMemoryNamingItsSize)
{
    // Decimal units here, unlike the GiB above: 20 * gb + gb / 10 prints as 20.1 GB, and sizes
    // under a gigabyte print as whole MB.
    std::uint64_t const gb = 1'000'000'000;
    // A gigabyte board opens where 18 GB are free; 20 GB of it do not.
    EXPECT_EQ(kolvex::too_large_to_open_message("board.kolvex", gb, 18 * gb), std::nullopt);
    EXPECT_EQ(kolvex::too_large_to_open_message("board.kolvex", 20 * gb + gb / 10, 18 * gb),
        "“board.kolvex” is 20.1 GB, more than the 18.0 GB of memory this computer has free: it cannot be opened");
    EXPECT_EQ(kolvex::too_large_to_open_message("a.png", 600'000'000, 400'000'000),
        "“a.png” is 600 MB, more than the 400 MB of memory this computer has free: it cannot be opened");
    // Unknown memory refuses nothing.
    EXPECT_EQ(kolvex::too_large_to_open_message("board.kolvex", 100 * gb, std::nullopt), std::nullopt);
}

}
