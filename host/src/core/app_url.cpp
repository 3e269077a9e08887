/*
 * Checks and builds addresses on the app's own origin. is_app_url is the shared test that
 * resolve_app_url and app_url_path build on, and window labels are checked against a fixed
 * character set.
 */
#include "core/app_url.hpp"

namespace kolvex {

bool is_app_url(std::string_view url) noexcept
{
    // No allocation: navigation and permission callbacks ask this and must
    // not throw into WebKit.
    return url.size() > APP_ORIGIN.size() && url.starts_with(APP_ORIGIN) && url[APP_ORIGIN.size()] == '/';
}

Result<std::string> resolve_app_url(std::string_view relative)
{
    // An address already on our origin passes through unchanged.
    if (is_app_url(relative))
        return std::string(relative);
    auto refuse = [&] { return Error { "only app-relative addresses can be opened: " + std::string(relative) }; };
    if (relative.starts_with("//") || relative.find('\\') != std::string_view::npos)
        return refuse();
    // A ":" before the first "/", "?" or "#" means a scheme (javascript:, http:).
    auto first_delimiter = relative.find_first_of("/?#");
    auto colon = relative.find(':');
    if (colon != std::string_view::npos && (first_delimiter == std::string_view::npos || colon < first_delimiter))
        return refuse();
    // Control characters and DEL anywhere in the input refuse it.
    for (char c : relative) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return refuse();
    }
    std::string url(APP_ORIGIN);
    if (relative.empty() || relative.front() == '?' || relative.front() == '#')
        url += "/index.html";
    else if (relative.front() != '/')
        url += "/";
    url += relative;
    return url;
}

std::string app_url_path(std::string_view url)
{
    if (!is_app_url(url))
        return {};
    // The path starts at the "/" that is_app_url guarantees; with no "?" or "#", end is npos and
    // substr keeps the rest.
    auto path = url.substr(APP_ORIGIN.size());
    auto end = path.find_first_of("?#");
    return std::string(path.substr(0, end));
}

bool is_valid_window_label(std::string_view label)
{
    if (label.empty())
        return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

}
