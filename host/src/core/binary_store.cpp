#include "core/binary_store.hpp"

#include <random>

namespace kolvex {

std::string random_token()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    token.reserve(32);
    for (int i = 0; i < 4; ++i) {
        auto word = source();
        for (int j = 0; j < 8; ++j) {
            token.push_back(digits[word & 0xf]);
            word >>= 4;
        }
    }
    return token;
}

BinaryStore::BinaryStore(std::size_t capacity)
    : m_capacity(capacity == 0 ? 1 : capacity)
{
}

std::string BinaryStore::put(std::vector<std::uint8_t> bytes)
{
    auto token = random_token();
    std::lock_guard lock(m_mutex);
    if (m_entries.size() >= m_capacity)
        m_entries.pop_front();
    m_entries.emplace_back(token, std::move(bytes));
    return token;
}

std::optional<std::vector<std::uint8_t>> BinaryStore::take(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == token) {
            auto bytes = std::move(it->second);
            m_entries.erase(it);
            return bytes;
        }
    }
    return std::nullopt;
}

std::size_t BinaryStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}
