#pragma once

// The network module (libkolvex-net.so): libcurl and the HTML parser stay out
// of the program's start and are loaded on the first transfer.

#include "core/result.hpp"
#include "core/update_check.hpp"
#include "net/http_transfer.hpp"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace kolvex::modules {

struct NetModule {
    // sizeof(NetModule) as the module was built: a stale module is refused.
    std::size_t size;
    Result<std::vector<std::uint8_t>> (*download_dropped_image)(std::string const& url, net::DownloadOptions const& options,
        std::stop_token stop);
    Result<nlohmann::ordered_json> (*check_for_updates)(UpdateCheckConfig const& config,
        net::UpdateFetchOptions const& options, std::stop_token stop);
};

}
