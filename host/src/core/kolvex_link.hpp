#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kolvex {

// The two addresses the page may ask the host to open. The page names only
// the kind; the addresses themselves are the host's.
enum class KolvexLink {
    Download,
    Feedback,
};

// Reads "download" / "feedback", or an object whose one key is one of them
// holding null. The failure is the reason for the invalid-args message.
Result<KolvexLink> read_kolvex_link(nlohmann::json const& value);

// The address of a link kind: the site root + "#download", or a mailto:
// address with the feedback subject.
std::string kolvex_link_address(KolvexLink link, std::string_view site_root, std::string_view feedback_email);

}
