#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// The local paths of the last drop on each window, kept for a moment so the
// page's drop handler can take them for the drop it is handling. Taken once;
// forgotten after KEEP_FOR, so a later drop never imports an old one.
// Main thread only.
class DroppedPaths {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds KEEP_FOR { 5000 };

    // Replaces what the window's previous drop left.
    void record(std::string const& label, std::vector<std::string> paths, Clock::time_point now);
    // The window's paths when its drop is recent; empty otherwise. Forgets them.
    std::vector<std::string> take(std::string_view label, Clock::time_point now);

private:
    struct Drop {
        std::vector<std::string> paths;
        Clock::time_point at;
    };
    std::map<std::string, Drop, std::less<>> m_drops;
};

}
