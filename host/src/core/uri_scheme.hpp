#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The scheme of RFC 3986 section 3.1 (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
// before the first ":"), lower-cased; nothing when the text has none.
std::optional<std::string> uri_scheme(std::string_view text);

}
