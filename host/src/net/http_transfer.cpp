#include "net/http_transfer.hpp"

#include "core/curl_handles.hpp"
#include "core/http_status.hpp"
#include "core/url_parts.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <sys/types.h>

namespace kolvex::net {

namespace {

// Only the web's own protocols, for the first request and every redirect:
// libcurl's default would also follow a redirect to ftp: or ftps:.
constexpr char const* WEB_PROTOCOLS = "http,https";

// What one response of a transfer has shown so far; reset at every status
// line, so only the final response counts.
struct Response {
    std::optional<std::string> content_type;
    bool has_location { false };
};

struct Transfer {
    CURL* handle { nullptr };
    std::stop_token stop;
    std::size_t body_limit { 0 };
    Response response;
    std::vector<std::uint8_t> body;
    // Set when a callback ended the transfer on purpose.
    std::optional<std::string> failure;
    bool is_too_large { false };
    bool is_stopped { false };
    // Downloads only: the checks of the final status and type are done.
    bool is_checking_download { false };
    bool is_checked { false };
    bool is_following { false };
    // The address filter of the connection curl is about to make.
    bool filters_addresses { false };
    std::function<bool(sockaddr const*)> const* is_refused { nullptr };
    bool refused_address { false };
};

std::string_view trim(std::string_view text)
{
    auto const is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool names_header(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    return std::equal(name.begin(), name.end(), line.begin(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

bool is_followed_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response = {};
        return size * count;
    }
    // The header's value as sent: only the line end and the space after
    // the colon are dropped, so the media-type rules see its own bytes.
    if (names_header(line, "content-type") && !transfer.response.content_type) {
        auto value = line.substr(std::string_view("content-type:").size());
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        transfer.response.content_type = std::string(value);
    } else if (names_header(line, "location") && !trim(line.substr(9)).empty()) {
        transfer.response.has_location = true;
    }
    return size * count;
}

long response_status(CURL* handle)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string status_failure(long status, std::string const& url)
{
    char const* kind = status < 500 ? "client" : "server";
    return std::string("HTTP status ") + kind + " error (" + status_text(status) + ") for url (" + url + ")";
}

// The checks a final response passes before its body is read; false ends
// the transfer with `transfer.failure` set.
bool check_download_response(Transfer& transfer)
{
    transfer.is_checked = true;
    long const status = response_status(transfer.handle);
    if (is_followed_redirect(status) && transfer.response.has_location) {
        transfer.is_following = true;
        return true;
    }
    if (status >= 400 && status <= 599) {
        char* url = nullptr;
        curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &url);
        transfer.failure = status_failure(status, url ? url : "");
        return false;
    }
    if (transfer.response.content_type && !is_image_media_type(*transfer.response.content_type)) {
        transfer.failure = NOT_IMAGE_MESSAGE;
        return false;
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const length = size * count;
    if (transfer.is_checking_download && !transfer.is_checked && !check_download_response(transfer))
        return CURL_WRITEFUNC_ERROR;
    // A redirect's own body is never wanted.
    if (transfer.is_following)
        return length;
    if (transfer.body.size() + length > transfer.body_limit) {
        transfer.is_too_large = true;
        transfer.body.clear();
        transfer.body.shrink_to_fit();
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.insert(transfer.body.end(), data, data + length);
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.is_stopped = true;
        return 1;
    }
    return 0;
}

// Every connection curl makes passes here, after name resolution and for
// every redirect hop, so the address it will really reach is the one judged.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const* target = reinterpret_cast<sockaddr const*>(&address->addr);
    bool const is_refused = transfer.is_refused && *transfer.is_refused ? (*transfer.is_refused)(target) : is_local_address(target);
    if (purpose == CURLSOCKTYPE_IPCXN && transfer.filters_addresses && is_refused) {
        transfer.refused_address = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

std::string curl_failure(CURLcode code, char const* error_buffer)
{
    std::string message = curl_easy_strerror(code);
    if (error_buffer && *error_buffer) {
        std::string_view detail(error_buffer);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.remove_suffix(1);
        message.append(": ").append(detail);
    }
    return message;
}

// The handle settings both commands share: the web's protocols only, no
// signals, no cookies or .netrc, no compression asked for or decoded.
void set_common_options(CURL* handle, Transfer& transfer, char* error_buffer, std::string const& ca_file)
{
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, WEB_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, WEB_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
}

std::string environment(char const* name)
{
    auto const* value = std::getenv(name);
    return value ? value : "";
}

// The proxy libcurl would take from the environment for this address
// (http_proxy in lower case only, https_proxy or HTTPS_PROXY, then
// all_proxy or ALL_PROXY, all subject to no_proxy), or nothing. Deciding it
// here lets the address check know whether curl connects to the target or
// to a proxy.
std::optional<std::string> environment_proxy(UrlParts const& url)
{
    std::string proxy = url.scheme == "https" ? environment("https_proxy") : environment("http_proxy");
    if (proxy.empty() && url.scheme == "https")
        proxy = environment("HTTPS_PROXY");
    if (proxy.empty())
        proxy = environment("all_proxy");
    if (proxy.empty())
        proxy = environment("ALL_PROXY");
    if (proxy.empty())
        return std::nullopt;
    std::string no_proxy = environment("no_proxy");
    if (no_proxy.empty())
        no_proxy = environment("NO_PROXY");
    std::string host = url.host;
    if (host.size() > 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    std::size_t start = 0;
    while (start <= no_proxy.size()) {
        auto end = no_proxy.find_first_of(", ", start);
        if (end == std::string::npos)
            end = no_proxy.size();
        std::string entry = no_proxy.substr(start, end - start);
        start = end + 1;
        std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry == "*")
            return std::nullopt;
        while (entry.starts_with("."))
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry) ))
            return std::nullopt;
    }
    return proxy;
}

// Through a proxy curl connects to the proxy, never to the target, so the
// target's own addresses are looked up and judged before the request leaves.
bool resolves_to_refused_address(UrlParts const& url, std::function<bool(sockaddr const*)> const& is_refused)
{
    std::string host = url.host;
    if (host.size() > 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return false;
    bool is_local = false;
    for (auto* entry = found; entry; entry = entry->ai_next)
        is_local = is_local || (is_refused ? is_refused(entry->ai_addr) : is_local_address(entry->ai_addr));
    freeaddrinfo(found);
    return is_local;
}

// The address without user name or password: a dropped link never sends credentials.
Result<std::string> without_credentials(std::string const& url)
{
    CurlUrlPtr handle(curl_url());
    if (!handle)
        return make_error("out of memory");
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    char* raw = nullptr;
    if (auto code = curl_url_get(handle.get(), CURLUPART_URL, &raw, 0); code != CURLUE_OK)
        return make_error(curl_url_strerror(code));
    CurlTextPtr text(raw);
    return std::string(text.get());
}

}

Result<std::vector<std::uint8_t>> download_dropped_image(std::string const& url, DownloadOptions const& options,
    std::stop_token stop)
{
    // The scheme decides before any parsing, so ftp:, file: and data:
    // never reach a parser that might act on them.
    auto const scheme = uri_scheme(url);
    if (scheme && *scheme != "http" && *scheme != "https")
        return make_error(NOT_HTTP_URL_MESSAGE);
    auto parsed = parse_absolute_url(url);
    if (parsed.is_error())
        return make_error(parsed.error());
    if (parsed.value().scheme != "http" && parsed.value().scheme != "https")
        return make_error(NOT_HTTP_URL_MESSAGE);

    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return make_error("Failed to initialize the HTTP client");
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.stop = std::move(stop);
    transfer.body_limit = options.body_limit;
    transfer.is_checking_download = true;
    transfer.is_refused = &options.is_refused_address;
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_common_options(handle.get(), transfer, error_buffer, options.ca_file);
    // Redirects are followed here, hop by hop, so each hop's proxy use and
    // addresses are judged before its request is sent.
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle.get(), CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(handle.get(), CURLOPT_OPENSOCKETDATA, &transfer);
    CurlSlistPtr headers(curl_slist_append(nullptr, "Accept: image/*"));
    if (!headers)
        return make_error("out of memory");
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());

    bool const admits_local = options.local_addresses == LocalAddresses::Admitted;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        auto hop_url = without_credentials(current);
        if (hop_url.is_error())
            return make_error(hop_url.error());
        auto hop = parse_absolute_url(hop_url.value());
        if (hop.is_error())
            return make_error(hop.error());
        auto const proxy = environment_proxy(hop.value());
        if (proxy && !admits_local && resolves_to_refused_address(hop.value(), options.is_refused_address))
            return make_error(LOCAL_ADDRESS_MESSAGE);
        curl_easy_setopt(handle.get(), CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "");
        transfer.filters_addresses = !proxy && !admits_local;

        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return make_error(curl_failure(CURLE_OPERATION_TIMEDOUT, "the redirects took longer than the time-out"));
        curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(handle.get(), CURLOPT_URL, hop_url.value().c_str());
        transfer.response = {};
        transfer.is_checked = false;
        transfer.is_following = false;
        transfer.refused_address = false;
        error_buffer[0] = '\0';

        auto const code = curl_easy_perform(handle.get());
        if (transfer.is_too_large)
            return make_error(IMAGE_TOO_LARGE_MESSAGE);
        if (transfer.failure)
            return make_error(*transfer.failure);
        if (transfer.is_stopped)
            return make_error("The download was stopped: the program is closing");
        if (code == CURLE_COULDNT_CONNECT && transfer.refused_address)
            return make_error(LOCAL_ADDRESS_MESSAGE);
        if (code != CURLE_OK)
            return make_error(curl_failure(code, error_buffer));
        // A body-less response passes the same checks at its end.
        if (!transfer.is_checked && !check_download_response(transfer))
            return make_error(*transfer.failure);
        if (!transfer.is_following)
            return std::move(transfer.body);

        char* next = nullptr;
        curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &next);
        if (!next)
            return std::move(transfer.body);
        if (redirects == options.max_redirects) {
            return make_error(curl_failure(CURLE_TOO_MANY_REDIRECTS,
                ("Maximum (" + std::to_string(options.max_redirects) + ") redirects followed").c_str()));
        }
        current = next;
        transfer.body.clear();
        // A redirect to another protocol ends here, unfollowed.
        auto const next_scheme = uri_scheme(current);
        if (!next_scheme || (*next_scheme != "http" && *next_scheme != "https")) {
            return make_error(curl_failure(CURLE_UNSUPPORTED_PROTOCOL,
                ("Protocol \"" + next_scheme.value_or("") + "\" not supported or disabled in libcurl").c_str()));
        }
    }
}

FetchAnswer fetch_for_update(std::string const& url, UpdateFetchOptions const& options, std::stop_token stop)
{
    FetchAnswer answer;
    CurlEasyPtr handle(curl_easy_init());
    if (!handle)
        return answer;
    Transfer transfer;
    transfer.handle = handle.get();
    transfer.stop = std::move(stop);
    transfer.body_limit = options.body_limit;
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_common_options(handle.get(), transfer, error_buffer, options.ca_file);
    // A 3xx is the final answer of the check.
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, options.timeout_ms);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    auto const code = curl_easy_perform(handle.get());
    answer.status = response_status(handle.get());
    if (transfer.is_too_large) {
        answer.outcome = FetchAnswer::Outcome::TooLarge;
        return answer;
    }
    if (code != CURLE_OK)
        return answer;
    answer.outcome = FetchAnswer::Outcome::Complete;
    answer.body.assign(transfer.body.begin(), transfer.body.end());
    return answer;
}

}
