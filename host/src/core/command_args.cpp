/*
 * Bounds and describes what a page sends in a command call. Size and nesting checks run on the raw
 * call, echo_prefix and describe_json_value shorten values for messages, and ArgReader fetches
 * named keys from the argument object, routing every failure through invalid so each message has
 * the same shape.
 */
#include "core/command_args.hpp"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace kolvex {

std::optional<std::string> oversized_call_message(std::size_t bytes)
{
    if (bytes <= MAX_CALL_BYTES)
        return std::nullopt;
    char size[32];
    // The size is printed in decimal megabytes but the limit in binary mebibytes: 5,000,000 bytes
    // reads "5.0 MB, over the limit of 4 MiB".
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return std::string("refused: the call is ") + size + ", over the limit of "
        + std::to_string(MAX_CALL_BYTES / (1024 * 1024)) + " MiB for one call";
}

std::string echo_prefix(std::string_view text)
{
    if (text.size() <= MAX_ECHO_BYTES)
        return std::string(text);
    // text[end] is the first byte cut off; if it continues a character, end backs up to that
    // character's lead byte, dropping the whole character.
    std::size_t end = MAX_ECHO_BYTES;
    // Back off continuation bytes so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "…";
}

std::string describe_json_value(nlohmann::json const& value)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
        return "null";
    case Type::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Type::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
        // The JSON form keeps a whole float recognisable: 900.0, not 900.
        return "floating point `" + value.dump() + "`";
    case Type::string:
        // The shortened text is dumped as a JSON string, quoted and escaped, with invalid UTF-8
        // replaced rather than throwing.
        return "string " + nlohmann::json(echo_prefix(value.get_ref<std::string const&>())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Type::array:
        return "sequence";
    case Type::object:
        return "map";
    case Type::binary:
    case Type::discarded:
        break;
    }
    return "unknown value";
}

bool json_nests_deeper_than(nlohmann::json const& value, std::size_t limit)
{
    // An explicit stack of value and depth pairs; scalars are skipped, and a structured value at
    // depth d counts as level d + 1.
    std::vector<std::pair<nlohmann::json const*, std::size_t>> pending { { &value, 0 } };
    while (!pending.empty()) {
        auto const [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured())
            continue;
        // With limit 1, [[]] fails: the outer array passes at depth 0, but the inner one would be
        // level 2.
        if (depth + 1 > limit)
            return true;
        for (auto const& child : *current)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Keeps a reference to args, so the JSON must outlive the reader.
ArgReader::ArgReader(std::string_view command, nlohmann::json const& args)
    : m_command(command)
    , m_args(args)
{
}

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const
{
    std::string message = "invalid args `";
    message.append(key).append("` for command `").append(m_command).append("`: ").append(reason);
    return message;
}

std::string ArgReader::invalid_type(std::string_view key, nlohmann::json const& value, std::string_view expected) const
{
    std::string reason = "invalid type: " + describe_json_value(value) + ", expected ";
    reason.append(expected);
    return invalid(key, reason);
}

Result<nlohmann::json const*> ArgReader::find(std::string_view key) const
{
    // Arguments that are not an object report every key as missing.
    if (m_args.is_object()) {
        auto it = m_args.find(key);
        if (it != m_args.end())
            return &*it;
    }
    // The missing-key reason repeats the command and key inside the shared invalid wording.
    std::string reason = "command " + m_command + " missing required key ";
    reason.append(key);
    return Error { invalid(key, reason) };
}

Result<double> ArgReader::number(std::string_view key) const
{
    auto found = find(key);
    if (found.is_error())
        return make_error(found.error());
    auto const& value = *found.value();
    // Integers are accepted and converted to double, which is why the expected type reads "f64".
    if (!value.is_number())
        return Error { invalid_type(key, value, "f64") };
    return value.get<double>();
}

Result<bool> ArgReader::boolean(std::string_view key) const
{
    auto found = find(key);
    if (found.is_error())
        return make_error(found.error());
    auto const& value = *found.value();
    if (!value.is_boolean())
        return Error { invalid_type(key, value, "a boolean") };
    return value.get<bool>();
}

Result<std::string> ArgReader::text(std::string_view key) const
{
    auto found = find(key);
    if (found.is_error())
        return make_error(found.error());
    auto const& value = *found.value();
    if (!value.is_string())
        return Error { invalid_type(key, value, "a string") };
    return value.get<std::string>();
}

}
