/*
 * Reads a saved window size from JSON, in object or two-element array form, refusing anything
 * outside the u32 range with the JSON reader's wording. It writes the size back width first, and
 * converts a physical size to logical pixels by a scale factor.
 */
#include "core/saved_size.hpp"

#include "core/command_args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kolvex {

static Result<std::uint32_t> read_u32(nlohmann::json const& value)
{
    // Unsigned numbers are checked only against the top of the range. Signed ones, such as an int
    // stored into the json in code, are refused below zero as well.
    if (value.is_number_unsigned()) {
        auto const number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max())
            return Error { "invalid value: " + describe_json_value(value) + ", expected u32" };
        return static_cast<std::uint32_t>(number);
    }
    if (value.is_number_integer()) {
        auto const number = value.get<std::int64_t>();
        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
            return Error { "invalid value: " + describe_json_value(value) + ", expected u32" };
        return static_cast<std::uint32_t>(number);
    }
    // Floats are refused even when whole (900.0): the file holds integers.
    return Error { "invalid type: " + describe_json_value(value) + ", expected u32" };
}

Result<SavedSize> read_saved_size(nlohmann::json const& value)
{
    if (value.is_object()) {
        auto const width_it = value.find("width");
        // Width is looked for before height, so an object lacking both reports the missing width.
        if (width_it == value.end())
            return Error { "missing field `width`" };
        auto const height_it = value.find("height");
        if (height_it == value.end())
            return Error { "missing field `height`" };
        auto width = read_u32(*width_it);
        if (width.is_error())
            return Error { width.error() };
        auto height = read_u32(*height_it);
        if (height.is_error())
            return Error { height.error() };
        return SavedSize { width.value(), height.value() };
    }
    if (value.is_array()) {
        // The length is checked in two steps, too short before the elements and too long after
        // them. So [900, "x", 1] reports the type of "x", while [900, 600, 1] reports invalid
        // length 3.
        if (value.size() < 2)
            return Error { "invalid length " + std::to_string(value.size()) + ", expected struct SavedSize with 2 elements" };
        auto width = read_u32(value[0]);
        if (width.is_error())
            return Error { width.error() };
        auto height = read_u32(value[1]);
        if (height.is_error())
            return Error { height.error() };
        if (value.size() > 2)
            return Error { "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array" };
        return SavedSize { width.value(), height.value() };
    }
    return Error { "invalid type: " + describe_json_value(value) + ", expected struct SavedSize" };
}

nlohmann::ordered_json saved_size_answer(SavedSize size)
{
    nlohmann::ordered_json answer;
    answer["width"] = size.width;
    answer["height"] = size.height;
    return answer;
}

static std::uint32_t to_logical(std::uint32_t physical, double scale)
{
    // std::round rounds halves away from zero.
    double const rounded = std::round(physical / scale);
    // For example, 1921 physical pixels at scale 2 give 960.5, which rounds to 961. A tiny scale
    // that overflows the range is held at 4294967295.
    return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

Result<SavedSize> logical_size(std::uint32_t physical_width, std::uint32_t physical_height, double scale)
{
    // Written as a negated test so that a NaN scale is refused too.
    if (!(scale > 0.0))
        return Error { "invalid scale factor" };
    return SavedSize { to_logical(physical_width, scale), to_logical(physical_height, scale) };
}

}
