#include "core/uri_scheme.hpp"

#include <cctype>

namespace kolvex {

std::optional<std::string> uri_scheme(std::string_view text)
{
    auto const colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto const scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
        return std::nullopt;
    std::string result;
    result.reserve(scheme.size());
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

}
