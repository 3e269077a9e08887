/*
 * Tests the asset table: entries hold Brotli-compressed bytes with their unpacked size, find
 * matches a request path exactly, read and decompress_asset unpack an entry and fail on damaged
 * data, and mime_type_for picks a media type from the extension.
 */
#include "core/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Compresses at quality 9 for the tables under test; size starts as the encoder's worst-case bound
// plus 16 spare bytes, the call lowers it to the bytes written, and the vector is then cut to
// that.
std::vector<std::uint8_t> brotli(std::string const& text)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(AssetTable, FindsExactPathsOnlyAndDecompresses)
{
    std::string page = "<!doctype html><title>Kolvex</title>";
    std::string script = "console.log(1)";
    auto packed_page = brotli(page);
    auto packed_script = brotli(script);
    // Sorted by path, as the generator writes them.
    kolvex::AssetEntry const entries[] = {
        { "/assets/index-abc.js", packed_script.data(), packed_script.size(), script.size() },
        { "/index.html", packed_page.data(), packed_page.size(), page.size() },
    };
    kolvex::AssetTable table(entries);

    // asset_path_for_request maps the root request to the index entry, so this lookup returns the
    // page's bytes.
    auto const* found = table.find(kolvex::asset_path_for_request("/"));
    ASSERT_NE(found, nullptr);
    auto bytes = kolvex::decompress_asset(*found);
    ASSERT_FALSE(bytes.is_error());
    EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), page);
    ASSERT_NE(table.find("/assets/index-abc.js"), nullptr);
    auto read = table.read("/assets/index-abc.js");
    ASSERT_FALSE(read.is_error());
    EXPECT_EQ(std::string(read.value().begin(), read.value().end()), script);
    EXPECT_TRUE(table.read("/index.htm").is_error());

    // No normalising happens: a case change, a missing leading slash, dot segments, a trailing
    // slash or a query all miss.
    for (auto const* path : { "/index.htm", "/INDEX.html", "index.html", "/assets/../index.html", "/assets/",
             "/assets/index-abc.js/", "/index.html?x" })
        EXPECT_EQ(table.find(path), nullptr) << path;
}

TEST(AssetTable, DamagedEntriesFailInsteadOfServingGarbage)
{
    std::uint8_t junk[] = { 1, 2, 3, 4, 5 };
    kolvex::AssetEntry entry { "/index.html", junk, sizeof junk, 100 };
    // Five arbitrary bytes are not a valid stream, so unpacking fails.
    EXPECT_TRUE(kolvex::decompress_asset(entry).is_error());
    // A wrong recorded size is damage too.
    auto packed = brotli("hello");
    // The stream is valid but unpacks to five bytes against the four recorded.
    kolvex::AssetEntry wrong_size { "/a.txt", packed.data(), packed.size(), 4 };
    EXPECT_TRUE(kolvex::decompress_asset(wrong_size).is_error());
}

struct MimeCase {
    char const* path;
    char const* mime;
};

class MimeTypes : public testing::TestWithParam<MimeCase> { };

TEST_P(MimeTypes, FollowTheExtension)
{
    // The rows show that matching ignores case (.JPG), that only the last component's extension
    // counts (/dir.v2/file has none), and that text types carry a utf-8 charset.
    EXPECT_EQ(kolvex::mime_type_for(GetParam().path), GetParam().mime);
}

INSTANTIATE_TEST_SUITE_P(Types, MimeTypes,
    testing::Values(MimeCase { "/index.html", "text/html; charset=utf-8" },
        MimeCase { "/assets/index-x.js", "text/javascript; charset=utf-8" },
        MimeCase { "/assets/index-x.css", "text/css; charset=utf-8" },
        MimeCase { "/scenes/basic.kolvex", "application/json" },
        MimeCase { "/images/orientation.JPG", "image/jpeg" },
        MimeCase { "/images/vector.svg", "image/svg+xml" },
        MimeCase { "/images/orientation.heic", "image/heic" },
        MimeCase { "/expected/note-metrics.csv", "text/csv; charset=utf-8" },
        MimeCase { "/images/a.webp", "image/webp" },
        MimeCase { "/assets/utif.wasm", "application/wasm" },
        MimeCase { "/assets/font.woff2", "font/woff2" },
        // No or unknown extension.
        MimeCase { "/LICENSE", "application/octet-stream" },
        MimeCase { "/dir.v2/file", "application/octet-stream" },
        MimeCase { "/a.exe", "application/octet-stream" }));

}
