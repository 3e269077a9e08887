#pragma once

#include "core/result.hpp"
#include "core/uri_scheme.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// An absolute address as the update check and the download compare them.
struct UrlParts {
    std::string url;
    // Lower case.
    std::string scheme;
    // Lower case; IPv6 literals keep their brackets.
    std::string host;
    // The explicit port or the scheme's default.
    long port { 0 };
    // Escaped, without query or fragment.
    std::string path;
};

// Parses an absolute address with libcurl's URL parser; the failure is the
// parser's own description.
Result<UrlParts> parse_absolute_url(std::string_view text);

// Resolves a link's href against a base as a browser does: leading and
// trailing spaces and controls dropped, tabs and line breaks removed.
Result<UrlParts> resolve_url_reference(std::string_view base, std::string_view reference);

// Same scheme, host and port (a missing port counts as the default).
bool same_origin(UrlParts const& a, UrlParts const& b);

}
