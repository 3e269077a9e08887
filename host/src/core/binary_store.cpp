/*
 * Parks byte buffers under random tokens in a mutex-guarded queue. put evicts the oldest entries
 * when the count or byte bounds would be exceeded and remembers their tokens, so take and
 * was_dropped can tell an evicted token from one never issued.
 */
#include "core/binary_store.hpp"

#include <algorithm>
#include <random>

namespace kolvex {

std::string random_token()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    token.reserve(32);
    // Four draws, eight hex digits from each, lowest nibble first, give the 32 characters.
    for (int i = 0; i < 4; ++i) {
        auto word = source();
        for (int j = 0; j < 8; ++j) {
            token.push_back(digits[word & 0xf]);
            word >>= 4;
        }
    }
    return token;
}

// A capacity of zero becomes one, so put always has room for its new entry.
BinaryStore::BinaryStore(std::size_t capacity, std::uint64_t byte_budget)
    : m_capacity(capacity == 0 ? 1 : capacity)
    , m_byte_budget(byte_budget)
{
}

std::string BinaryStore::put(std::vector<std::uint8_t> bytes)
{
    // The token is drawn before locking, keeping the random source outside the critical section.
    auto token = random_token();
    std::lock_guard lock(m_mutex);
    // Eviction stops once the queue is empty, so a single entry larger than the budget is still
    // stored; with capacity 2 holding A and B, putting C drops A.
    while (!m_entries.empty()
        && (m_entries.size() >= m_capacity || m_byte_count + bytes.size() > m_byte_budget)) {
        m_byte_count -= m_entries.front().second.size();
        m_dropped.push_back(std::move(m_entries.front().first));
        m_entries.pop_front();
        // At most eight times the capacity of dropped tokens are kept, 256 by default.
        if (m_dropped.size() > 8 * m_capacity)
            m_dropped.pop_front();
    }
    m_byte_count += bytes.size();
    m_entries.emplace_back(token, std::move(bytes));
    return token;
}

std::optional<std::vector<std::uint8_t>> BinaryStore::take(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    // Linear search; a taken entry is removed, so a second take of the same token answers nothing.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == token) {
            auto bytes = std::move(it->second);
            m_byte_count -= bytes.size();
            m_entries.erase(it);
            return bytes;
        }
    }
    return std::nullopt;
}

bool BinaryStore::was_dropped(std::string const& token) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_dropped.begin(), m_dropped.end(), token) != m_dropped.end();
}

std::size_t BinaryStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::uint64_t BinaryStore::byte_count() const
{
    std::lock_guard lock(m_mutex);
    return m_byte_count;
}

}
