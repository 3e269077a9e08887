#pragma once

#include <cstddef>
#include <string_view>

namespace kolvex {

// The length of the valid UTF-8 sequence at `at`, or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

}
