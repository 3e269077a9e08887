#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kolvex {

// A decoded icon: rows top to bottom, 4 bytes R, G, B, A per pixel, rows
// packed without gaps.
struct DecodedIcon {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The most pixel bytes an icon may decode to. The host's icons are 32 x 32;
// this only keeps a damaged header from asking for gigabytes.
inline constexpr std::uint64_t MAX_ICON_BYTES = 16u * 1024 * 1024;

// Decodes one of the host's embedded PNG icons, which must be 8-bit RGBA.
// `label` names the icon in the error texts ("tray icon", "taskbar icon").
Result<DecodedIcon> decode_icon(std::span<std::uint8_t const> png, std::string_view label);

}
