/*
 * Parses and resolves addresses with libcurl's URL handle and reduces each one to the UrlParts
 * that the origin checks compare. Both entry points load text into one handle and then read every
 * part back through read_parts. read_parts lower-cases scheme and host and fills in the default
 * port, so same_origin can compare the fields directly.
 */
#include "core/url_parts.hpp"

#include "core/curl_handles.hpp"

#include <algorithm>
#include <cctype>

namespace kolvex {

static char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

static std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

// Fetches one component. The returned buffer is owned by CurlTextPtr before the code is checked,
// so it is released on both the success and the error path.
static Result<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0)
{
    char* raw = nullptr;
    auto const code = curl_url_get(handle, which, &raw, flags);
    CurlTextPtr text(raw);
    if (code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    return std::string(text.get());
}

static Result<UrlParts> read_parts(CURLU* handle)
{
    UrlParts parts;
    auto url = part(handle, CURLUPART_URL);
    auto scheme = part(handle, CURLUPART_SCHEME);
    auto host = part(handle, CURLUPART_HOST);
    auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = part(handle, CURLUPART_PATH);
    // All five parts are fetched first, and the earliest failure in this order is the one
    // returned.
    for (auto const* failed : { &url, &scheme, &host, &port, &path }) {
        if (failed->is_error())
            return make_error(failed->error());
    }
    parts.url = std::move(url.value());
    parts.scheme = lowered(scheme.value());
    parts.host = lowered(host.value());
    parts.port = std::stol(port.value());
    parts.path = std::move(path.value());
    return parts;
}

// Schemes other than curl's own still parse (an href may be mailto:), and
// spaces are escaped as a browser escapes them.
static constexpr unsigned PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

Result<UrlParts> parse_absolute_url(std::string_view text)
{
    CurlUrlPtr handle(curl_url());
    if (!handle)
        return make_error("out of memory");
    std::string const copy(text);
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), PARSE_FLAGS); code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    return read_parts(handle.get());
}

Result<UrlParts> resolve_url_reference(std::string_view base, std::string_view reference)
{
    // The URL Standard's basic parser first: strip leading and trailing C0
    // controls and spaces, then remove every tab and line break.
    auto const is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    // The unsigned cast keeps bytes of 0x80 and above out of the trim, so non-ASCII text at either
    // end stays.
    while (!reference.empty() && is_c0_or_space(reference.front()))
        reference.remove_prefix(1);
    while (!reference.empty() && is_c0_or_space(reference.back()))
        reference.remove_suffix(1);
    std::string cleaned;
    for (char c : reference) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    CurlUrlPtr handle(curl_url());
    if (!handle)
        return make_error("out of memory");
    std::string const base_copy(base);
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, base_copy.c_str(), PARSE_FLAGS); code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    // An empty reference is the base itself.
    if (!cleaned.empty()) {
        if (auto code = curl_url_set(handle.get(), CURLUPART_URL, cleaned.c_str(), PARSE_FLAGS); code != CURLUE_OK)
            return make_error(curl_url_strerror(code));
    }
    return read_parts(handle.get());
}

bool same_origin(UrlParts const& a, UrlParts const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}
