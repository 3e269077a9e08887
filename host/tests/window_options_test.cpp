/*
 * Checks how a JSON object of window options is read into typed options. The checks cover a URL
 * rewritten onto the app scheme, flags, theme, colour and parent label. One test reads a full set
 * of options, one refuses a list of bad objects, and one reads hex colours on their own.
 */
#include "core/window_options.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(WindowOptions, ReadsThePanelWindowOptions)
{
    // The options are given the way a page would send them: camelCase keys, a relative URL and a
    // hex colour string.
    auto result = kolvex::parse_window_options({ { "url", "/index.html?panel=about&owner=main" }, { "title", "About Kolvex" },
        { "width", 440 }, { "height", 164 }, { "resizable", false }, { "minimizable", false }, { "maximizable", false },
        { "decorations", true }, { "center", true }, { "skipTaskbar", true }, { "theme", "dark" },
        { "backgroundColor", "#27272b" }, { "parent", "main" } });
    ASSERT_FALSE(result.is_error()) << result.error();
    auto const& o = result.value();
    // A path starting with one slash is placed under the app scheme and host, and the query is
    // kept as it is.
    EXPECT_EQ(o.url, "kolvex://app/index.html?panel=about&owner=main");
    EXPECT_EQ(o.title, "About Kolvex");
    EXPECT_EQ(o.width, 440);
    EXPECT_EQ(o.height, 164);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_EQ(o.theme, kolvex::WindowTheme::Dark);
    // Six hex digits give an opaque colour, with alpha 255.
    EXPECT_EQ(o.background, (kolvex::Rgba { 0x27, 0x27, 0x2b, 255 }));
    EXPECT_EQ(o.parent, "main");
}

// Each case holds one faulty value, so a refusal can be tied to that value.
struct BadCase {
    char const* name;
    json options;
};

// Lets gtest show the case by its short name in test output, instead of dumping the JSON.
void PrintTo(BadCase const& c, std::ostream* os) { *os << c.name; }

class BadWindowOptions : public testing::TestWithParam<BadCase> { };

TEST_P(BadWindowOptions, AreRefused)
{
    EXPECT_TRUE(kolvex::parse_window_options(GetParam().options).is_error());
}

// Refused inputs cover remote and protocol-relative URLs, a root that is not an object, values of
// the wrong JSON type (a string width, a numeric flag), a zero size, and colour, theme and parent
// strings that are badly formed.
INSTANTIATE_TEST_SUITE_P(Options, BadWindowOptions,
    testing::Values(BadCase { "remote url", { { "url", "https://example.com/" } } },
        BadCase { "protocol-relative url", { { "url", "//example.com/" } } },
        BadCase { "not an object", json::array() },
        BadCase { "string width", { { "width", "900" } } },
        BadCase { "zero height", { { "height", 0 } } },
        BadCase { "number flag", { { "resizable", 1 } } },
        BadCase { "bad colour", { { "backgroundColor", "#12345" } } },
        BadCase { "bad theme", { { "theme", "blue" } } },
        BadCase { "bad parent", { { "parent", "no spaces allowed" } } }));

// Digits may be upper or lower case. Eight digits add an alpha pair, so 80 becomes 128. Without
// the leading '#', or with a digit that is not hex, the result is empty.
TEST(HexColour, ReadsSixOrEightDigits)
{
    EXPECT_EQ(kolvex::parse_hex_colour("#1C1C1F"), (kolvex::Rgba { 28, 28, 31, 255 }));
    EXPECT_EQ(kolvex::parse_hex_colour("#ff000080"), (kolvex::Rgba { 255, 0, 0, 128 }));
    EXPECT_FALSE(kolvex::parse_hex_colour("1C1C1F"));
    EXPECT_FALSE(kolvex::parse_hex_colour("#1C1C1G"));
}

}
