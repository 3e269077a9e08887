#include "modules/net_module.hpp"

#include <curl/curl.h>

namespace kolvex::modules {

namespace {

// libcurl's global set-up, once for the process; it is never undone, since
// a transfer left behind at exit may still run. This libcurl's set-up is
// thread-safe, and the first transfer may come from any worker.
Result<void> curl_ready()
{
    static CURLcode const code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return make_error(curl_easy_strerror(code));
    return {};
}

Result<std::vector<std::uint8_t>> download_dropped_image(std::string const& url, net::DownloadOptions const& options,
    std::stop_token stop)
{
    if (auto ready = curl_ready(); ready.is_error())
        return make_error(ready.error());
    return net::download_dropped_image(url, options, std::move(stop));
}

Result<nlohmann::ordered_json> check_for_updates(UpdateCheckConfig const& config, net::UpdateFetchOptions const& options,
    std::stop_token stop)
{
    if (auto ready = curl_ready(); ready.is_error())
        return make_error(ready.error());
    return run_update_check(config, [&](std::string const& url) { return net::fetch_for_update(url, options, stop); });
}

}

}

extern "C" __attribute__((visibility("default"))) void const* kolvex_module_table()
{
    static kolvex::modules::NetModule const table {
        sizeof(kolvex::modules::NetModule),
        &kolvex::modules::download_dropped_image,
        &kolvex::modules::check_for_updates,
    };
    return &table;
}
