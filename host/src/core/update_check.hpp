#pragma once

#include "core/utf8.hpp"
#include "core/result.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

inline constexpr char const* RELEASE_MALFORMED_MESSAGE = "The release data is malformed.";
inline constexpr char const* SITE_UNREACHABLE_MESSAGE = "The Kolvex website could not be reached. Try again later.";
inline constexpr char const* NO_INSTALLER_ARCHITECTURE_MESSAGE = "No Windows installer matches this architecture.";

// The manifest the site publishes beside its download page.
inline constexpr std::string_view RELEASE_MANIFEST_NAME = "windows-release.json";

// How long each request of a check may take, from connecting to the body's end.
inline constexpr long UPDATE_REQUEST_TIMEOUT_MS = 12000;
// A manifest or download page is a few kilobytes; a larger body is refused
// while it streams rather than read whole into memory.
inline constexpr std::size_t UPDATE_BODY_LIMIT = 4 * 1024 * 1024;

struct VersionTriple {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    auto operator<=>(VersionTriple const&) const = default;
};

struct Release {
    std::string version;
    std::optional<std::string> notes;
};

// "1", "1.4" and "1.4.2" (missing parts are 0); digits only, each part
// within 64 bits. Anything else is the malformed-release message.
Result<VersionTriple> parse_version(std::string_view text);

// {"installed","available","notes"} in that order: the release's version
// and notes when it is strictly newer than `installed`, else nulls.
Result<nlohmann::ordered_json> compare_release(Release const& release, std::string_view installed);

// The manifest: {"version": text, "notes": text|null|absent, ...} or
// [version, notes]. Stricter than a lenient reader: a key given twice, a
// leading byte-order mark or anything but JSON white space after the value
// is an error. The error text is the reader's reason.
Result<Release> release_from_json(std::string_view bytes);

// The installer name of a build architecture ("x86_64" → "x64",
// "aarch64" → "arm64"), or nothing.
std::optional<std::string_view> installer_name(std::string_view architecture);

// The architecture this program is built for (inline: the program and the
// network module both ask).
inline std::string_view build_architecture()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

// The version in the first same-origin link "/downloads/Kolvex_<v>_<name>-setup.exe"
// of the download page, links resolved against `site_root` as a browser would.
Result<std::string> installer_version_from_page(std::string_view page, std::string_view site_root, std::string_view architecture);


// One GET as the update check sees it.
struct FetchAnswer {
    enum class Outcome {
        // The response and its whole body arrived.
        Complete,
        // No connection, TLS, time-out or a read failure.
        Unreachable,
        // The body passed the size limit; reading stopped.
        TooLarge,
    };
    Outcome outcome { Outcome::Unreachable };
    long status { 0 };
    std::string body;
};

struct UpdateCheckConfig {
    std::string site_root;
    std::string architecture;
    std::string installed_version;
};

// The check itself: the manifest, after a 404 the download page, then the
// comparison. `fetch` performs one GET of an absolute address.
Result<nlohmann::ordered_json> run_update_check(UpdateCheckConfig const& config,
    std::function<FetchAnswer(std::string const& url)> const& fetch);

}
