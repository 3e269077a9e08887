/*
 * Checks decode_icon against the two bundled icon files, a hand-built two-pixel RGBA picture, and
 * inputs it must refuse, where each refusal is matched by the start of its message. The encode
 * helper makes PNGs in memory through libpng's simplified writer. That lets the tests produce RGB,
 * grey, 16-bit and oversized pictures without keeping files for them. The second argument to
 * decode_icon is only the label that appears in error messages.
 */
#include "core/icon_decode.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <png.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A missing or unreadable file gives an empty vector rather than an exception, because the stream
// iterator of a failed stream reads nothing; callers assert on emptiness.
Bytes read_icon(char const* name)
{
    std::ifstream file(std::string(KOLVEX_ICONS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Encodes a small picture with libpng's writer in the given layout.
Bytes encode(std::uint32_t format, std::uint32_t width, std::uint32_t height)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // PNG_IMAGE_SIZE derives the buffer length from format, width and height. Filling it with 0x7F
    // gives every channel the same mid value.
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image), 0x7F);
    png_alloc_size_t size = 0;
    // The first call passes a null buffer, so libpng only reports the needed size; the second call
    // writes into a buffer of that size. EXPECT is used because ASSERT cannot return from a
    // function that returns a value.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    // Trims the buffer to the byte count the second call reports.
    out.resize(size);
    return out;
}

TEST(DecodeIcon, TheEmbeddedIconsDecodeTo32By32Rgba)
{
    // Both files go through the same label; the label affects only error text, not decoding.
    for (auto const* name : { "tray.png", "taskbar.png" }) {
        auto const bytes = read_icon(name);
        ASSERT_FALSE(bytes.empty()) << name;
        auto icon = kolvex::decode_icon(bytes, "tray icon");
        ASSERT_TRUE(icon.is_ok()) << name << ": " << icon.error();
        EXPECT_EQ(icon.value().width, 32u);
        EXPECT_EQ(icon.value().height, 32u);
        EXPECT_EQ(icon.value().pixels.size(), 32u * 32u * 4u);
    }
    // The tray glyph is one colour: every pixel that shows is white.
    auto icon = kolvex::decode_icon(read_icon("tray.png"), "tray icon").value();
    std::size_t shown = 0;
    // Steps four bytes per pixel in RGBA order, so i + 3 is alpha. Fully transparent pixels are
    // skipped because their colour never shows.
    for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
        if (icon.pixels[i + 3] == 0)
            continue;
        ++shown;
        EXPECT_EQ(icon.pixels[i], 255);
        EXPECT_EQ(icon.pixels[i + 1], 255);
        EXPECT_EQ(icon.pixels[i + 2], 255);
    }
    // Requiring more than 100 visible pixels out of 1024 stops an all-transparent result from
    // passing the colour loop vacuously.
    EXPECT_GT(shown, 100u);
}

TEST(DecodeIcon, AnRgbaPictureKeepsItsPixelsInRowOrder)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    // Two pixels with a different value in every channel: any swapped channels, reversed order, or
    // alpha premultiplication makes the exact comparison below fail.
    std::vector<std::uint8_t> const pixels { 1, 2, 3, 4, 250, 251, 252, 253 };
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes bytes(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    auto icon = kolvex::decode_icon(bytes, "taskbar icon");
    ASSERT_TRUE(icon.is_ok()) << icon.error();
    EXPECT_EQ(icon.value().pixels, pixels);
}

// One input to refuse: name labels failures, and message_start is the required prefix of the
// error.
struct RefusedIcon {
    char const* name;
    Bytes bytes;
    std::string message_start;
};

TEST(DecodeIcon, RefusesWhatIsNotAnEightBitRgbaPng)
{
    auto truncated = read_icon("tray.png");
    // Half of a real icon keeps the start of a valid PNG but ends before its data does.
    truncated.resize(truncated.size() / 2);
    std::vector<RefusedIcon> const cases {
        // Not a PNG at all, or cut short.
        { "garbage", Bytes { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' }, "the tray icon could not be decoded: " },
        { "empty", Bytes {}, "the tray icon could not be decoded: " },
        { "truncated", truncated, "the tray icon could not be decoded: " },
        // Decodable, but in a layout the host does not take.
        { "rgb", encode(PNG_FORMAT_RGB, 4, 4), "the tray icon must be 8-bit RGBA" },
        { "16-bit rgba", encode(PNG_FORMAT_LINEAR_RGB_ALPHA, 4, 4), "the tray icon must be 8-bit RGBA" },
        { "grey", encode(PNG_FORMAT_GRAY, 4, 4), "the tray icon must be 8-bit RGBA" },
    };
    for (auto const& refused : cases) {
        auto icon = kolvex::decode_icon(refused.bytes, "tray icon");
        ASSERT_TRUE(icon.is_error()) << refused.name;
        // Only the prefix is compared, because the text after the colon comes from the decoder and
        // is not fixed here.
        EXPECT_EQ(icon.error().substr(0, refused.message_start.size()), refused.message_start) << refused.name << ": " << icon.error();
        // A prefix ending in a colon promises the decoder's reason after it, so the message must
        // be longer than the prefix.
        if (refused.message_start.ends_with(": ")) {
            EXPECT_GT(icon.error().size(), refused.message_start.size()) << refused.name << " has no decoder message";
        }
    }
}

TEST(DecodeIcon, AHeaderAskingForTooManyPixelsIsRefusedBeforeDecoding)
{
    // 2100 x 2100 RGBA is 17 MB of pixels from a file of a few kilobytes.
    auto const bytes = encode(PNG_FORMAT_RGBA, 2100, 2100);
    // The whole message must match exactly: no decoder text is expected, since the refusal comes
    // from the header's dimensions.
    auto icon = kolvex::decode_icon(bytes, "taskbar icon");
    ASSERT_TRUE(icon.is_error());
    EXPECT_EQ(icon.error(), "the taskbar icon is too large to decode");
}

}
