/*
 * Validates UTF-8 by walking the text one sequence at a time. Each sequence is judged by its lead
 * byte, its continuation bytes and, for the E0, ED, F0 and F4 leads, the range of its second byte.
 */
#include "core/utf8.hpp"

namespace kolvex {

std::size_t utf8_sequence_at(std::string_view text, std::size_t at)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // at must be less than text.size(); only the bytes after it are checked against the end.
    unsigned char const lead = byte(at);
    if (lead < 0x80)
        return 1;
    // Leads 0x80 to 0xC1 get length 0: bare continuation bytes and the overlong two-byte leads C0
    // and C1.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    unsigned char const second = byte(at + 1);
    // E0 80 80 (overlong) and ED A0 80 (a surrogate) both fail here.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto const length = utf8_sequence_at(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

}
