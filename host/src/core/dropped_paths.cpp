/*
 * Keeps one recent drop per window label. record overwrites the previous drop, and take removes
 * the entry even when it has expired.
 */
#include "core/dropped_paths.hpp"

namespace kolvex {

void DroppedPaths::record(std::string const& label, std::vector<std::string> paths, Clock::time_point now)
{
    m_drops[label] = Drop { std::move(paths), now };
}

std::vector<std::string> DroppedPaths::take(std::string_view label, Clock::time_point now)
{
    auto it = m_drops.find(label);
    if (it == m_drops.end())
        return {};
    auto drop = std::move(it->second);
    m_drops.erase(it);
    // A drop exactly KEEP_FOR old still counts as recent.
    if (now - drop.at > KEEP_FOR)
        return {};
    return std::move(drop.paths);
}

}
