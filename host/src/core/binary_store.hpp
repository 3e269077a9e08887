#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvex {

// Raw bytes parked between a command's answer and the page's fetch of them
// (a message reply cannot carry an ArrayBuffer), and bytes the page posted
// for a later command. Each entry is taken once by its random token. The
// store is bounded in entries and in bytes: when a new entry does not fit,
// the oldest go first (the newest always stays, whatever its size), and a
// later take of a dropped token can be told apart from an unknown one.
class BinaryStore {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 32;
    static constexpr std::uint64_t DEFAULT_BYTE_BUDGET = std::uint64_t(1) << 30;
    // What the caller of a dropped entry is told.
    static constexpr char const* DROPPED_MESSAGE
        = "the bytes were dropped before they were used: the host keeps at most 1 GiB of them waiting";

    explicit BinaryStore(std::size_t capacity = DEFAULT_CAPACITY, std::uint64_t byte_budget = DEFAULT_BYTE_BUDGET);

    std::string put(std::vector<std::uint8_t> bytes);
    std::optional<std::vector<std::uint8_t>> take(std::string const& token);
    // Whether the token's entry was dropped to keep within the bounds.
    bool was_dropped(std::string const& token) const;
    std::size_t size() const;
    std::uint64_t byte_count() const;

private:
    std::size_t m_capacity;
    std::uint64_t m_byte_budget;
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::string, std::vector<std::uint8_t>>> m_entries;
    std::uint64_t m_byte_count { 0 };
    // The latest dropped tokens, oldest first; bounded like the entries.
    std::deque<std::string> m_dropped;
};

// 32 hex digits from the system's random source.
std::string random_token();

}
