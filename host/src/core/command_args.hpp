#pragma once

#include "core/result.hpp"

#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kolvex {

// How a JSON value is named in a type-mismatch reason ("string \"x\"",
// "integer `1`", "null", ...).
std::string describe_json_value(nlohmann::json const& value);

// How deep a page's call may nest its arguments. Copying, printing and
// comparing JSON values recurse once per level, so a hostile message nested
// thousands of levels deep would overflow the stack; nothing the page sends
// legitimately comes close to this.
inline constexpr std::size_t MAX_ARGS_DEPTH = 64;

// The most bytes one call from a page may hold. Larger data goes through
// the file hand-over and uploads, never a call, and parsing (or echoing) a
// call of a hundred megabytes would hold the main loop for many seconds.
inline constexpr std::size_t MAX_CALL_BYTES = 4 * 1024 * 1024;

// The refusal of a call of `bytes` bytes, naming its size, or nothing when
// it fits under MAX_CALL_BYTES.
std::optional<std::string> oversized_call_message(std::size_t bytes);

// How much of a value the page sent (a command or window name) an error
// message repeats.
inline constexpr std::size_t MAX_ECHO_BYTES = 64;

// The value for an error message: whole when short, else its first
// MAX_ECHO_BYTES bytes (cut before a partial UTF-8 sequence) and "…".
std::string echo_prefix(std::string_view text);

// Whether the value nests objects and arrays deeper than `limit` levels
// (a scalar is 0 levels, [] and {} are 1). Walks without recursion, so it is
// safe on any value the JSON parser accepted.
bool json_nests_deeper_than(nlohmann::json const& value, std::size_t limit);

// Reads the named JSON arguments of one command call. Every failure is worded
// "invalid args `key` for command `name`: reason", the reason being the
// missing-key text or an "invalid type: ..." description.
class ArgReader {
public:
    ArgReader(std::string_view command, nlohmann::json const& args);

    // Any JSON number, integers included.
    Result<double> number(std::string_view key) const;
    // Only true or false.
    Result<bool> boolean(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;

    // A record argument: the parser answers the value or the reason of its
    // failure (which becomes the tail of the invalid-args message).
    template<typename T>
    Result<T> record(std::string_view key, std::function<Result<T>(nlohmann::json const&)> const& parse) const
    {
        auto value = find(key);
        if (value.is_error())
            return make_error(value.error());
        auto parsed = parse(*value.value());
        if (parsed.is_error())
            return Error { invalid(key, parsed.error()) };
        return parsed;
    }

    std::string invalid(std::string_view key, std::string_view reason) const;
    std::string invalid_type(std::string_view key, nlohmann::json const& value, std::string_view expected) const;

private:
    Result<nlohmann::json const*> find(std::string_view key) const;

    std::string m_command;
    nlohmann::json const& m_args;
};

}
