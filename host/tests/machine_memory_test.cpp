#include "core/machine_memory.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t GIB = 1024ULL * 1024 * 1024;

TEST(MachineMemory, TellsThePageTheMemoryInGib)
{
    EXPECT_EQ(kolvex::machine_memory_script(16 * GIB),
        "Object.defineProperty(window, \"__kolvexMachineMemoryGiB\", { value: 16.000 });");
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

}
