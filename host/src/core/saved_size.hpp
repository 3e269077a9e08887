#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kolvex {

inline constexpr std::uint32_t MIN_WINDOW_WIDTH = 320;
inline constexpr std::uint32_t MIN_WINDOW_HEIGHT = 240;

// A window's content size in logical pixels.
struct SavedSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool operator==(SavedSize const&) const = default;
};

// Reads {"width", "height"} (other members ignored) or [width, height];
// each a JSON integer 0..4294967295. The refusal texts follow the JSON
// reader's wording ("invalid type: ..., expected struct SavedSize").
Result<SavedSize> read_saved_size(nlohmann::json const& value);

// The answer form, width first: {"width":W,"height":H}.
nlohmann::ordered_json saved_size_answer(SavedSize size);

// The logical size of a physical inner size: each side divided by the
// scale, rounded half away from zero, kept within the u32 range.
// Fails with "invalid scale factor" for a scale of 0 or less.
Result<SavedSize> logical_size(std::uint32_t physical_width, std::uint32_t physical_height, double scale);

}
