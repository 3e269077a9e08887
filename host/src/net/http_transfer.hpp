#pragma once

#include "core/dropped_download.hpp"
#include "core/result.hpp"
#include "core/update_check.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kolvex::net {

enum class LocalAddresses {
    Refused,
    Admitted,
};

struct DownloadOptions {
    long timeout_ms { DOWNLOAD_TIMEOUT_MS };
    int max_redirects { DOWNLOAD_MAX_REDIRECTS };
    std::size_t body_limit { DOWNLOAD_BODY_LIMIT };
    LocalAddresses local_addresses { LocalAddresses::Refused };
    // Which connection addresses are refused; is_local_address unless a
    // test narrows it to tell hops on loopback apart.
    std::function<bool(sockaddr const*)> is_refused_address;
    // Trusted instead of the system's certificates when not empty.
    std::string ca_file;
};

// Fetches one dropped picture: http or https only, redirects (http and
// https only) followed up to the limit, the final status and media type
// checked, the body held in memory up to the limit. Fails with the fixed
// texts or libcurl's own.
Result<std::vector<std::uint8_t>> download_dropped_image(std::string const& url, DownloadOptions const& options,
    std::stop_token stop = {});

struct UpdateFetchOptions {
    long timeout_ms { UPDATE_REQUEST_TIMEOUT_MS };
    std::size_t body_limit { UPDATE_BODY_LIMIT };
    std::string ca_file;
};

// One GET of the update check: no redirects, no headers of its own, the
// body read up to the limit.
FetchAnswer fetch_for_update(std::string const& url, UpdateFetchOptions const& options, std::stop_token stop = {});

}
