#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kolvex {

// The machine's memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> machine_memory_bytes();

// The start-up script that tells our page the machine's memory in GiB, so a
// board window sizes its picture budget to the machine (the web engine does
// not tell pages). Empty when the memory is unknown or zero.
std::string machine_memory_script(std::optional<std::uint64_t> bytes);

}
