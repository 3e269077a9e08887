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
// for a later command. Each entry is taken once by its random token. Only a
// bounded number wait: the oldest is dropped when the page never fetches.
class BinaryStore {
public:
    explicit BinaryStore(std::size_t capacity = 32);

    std::string put(std::vector<std::uint8_t> bytes);
    std::optional<std::vector<std::uint8_t>> take(std::string const& token);
    std::size_t size() const;

private:
    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::string, std::vector<std::uint8_t>>> m_entries;
};

// 32 hex digits from the system's random source.
std::string random_token();

}
