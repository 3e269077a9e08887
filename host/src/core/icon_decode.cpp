#include "core/icon_decode.hpp"

#include <memory>
#include <png.h>
#include <string>

namespace kolvex {

namespace {

struct ImageFree {
    void operator()(png_image* image) const { png_image_free(image); }
};

std::string decode_failure(std::string_view label, char const* message)
{
    std::string text = "the ";
    text.append(label).append(" could not be decoded: ").append(message);
    return text;
}

}

Result<DecodedIcon> decode_icon(std::span<std::uint8_t const> png, std::string_view label)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    // Frees libpng's read state on every way out; harmless when none was made.
    std::unique_ptr<png_image, ImageFree> const guard(&image);
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return Error { decode_failure(label, image.message) };

    // The native layout as read from the header, before any conversion:
    // 16-bit files carry the linear flag, palette files the colour-map flag.
    auto const native_format = image.format;
    std::uint64_t const size = std::uint64_t(image.width) * image.height * 4;
    if (image.width != 0 && size / image.width / 4 != image.height)
        return Error { "the " + std::string(label) + " is too large to decode" };
    if (size > MAX_ICON_BYTES)
        return Error { "the " + std::string(label) + " is too large to decode" };

    DecodedIcon icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.pixels.resize(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, icon.pixels.data(), 0, nullptr))
        return Error { decode_failure(label, image.message) };
    if (native_format != PNG_FORMAT_RGBA)
        return Error { "the " + std::string(label) + " must be 8-bit RGBA" };
    return icon;
}

}
