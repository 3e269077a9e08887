#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The machine's memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> machine_memory_bytes();

// The start-up script that tells our page the machine's memory in GiB, so a
// board window sizes its picture budget to the machine (the web engine does
// not tell pages). Empty when the memory is unknown or zero.
std::string machine_memory_script(std::optional<std::uint64_t> bytes);

// The memory the system can hand out now without swapping: the machine's
// memory less what is in use ("MemAvailable" of /proc/meminfo), or nothing
// when the system does not say.
std::optional<std::uint64_t> available_memory_bytes();
// The MemAvailable figure of /proc/meminfo's text, in bytes.
std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo);

// The refusal of a file of `size` bytes that the page would have to hold
// whole, when it is larger than the `available` memory; nothing otherwise
// or when the memory is unknown. Names the file and both sizes.
std::optional<std::string> too_large_to_open_message(std::string_view name, std::uint64_t size,
    std::optional<std::uint64_t> available);

}
