/*
 * Checks how the app's addresses are recognised: resolve_app_url turns page-relative input into a
 * full address on the app's own origin or refuses it, is_app_url accepts only that exact origin
 * with a path, app_url_path extracts the path, and is_valid_window_label screens labels by
 * character.
 */
#include "core/app_url.hpp"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    char const* input;
    char const* expected; // nullptr: refused
};

void PrintTo(UrlCase const& c, std::ostream* os) { *os << c.input; }

class ResolveAppUrl : public testing::TestWithParam<UrlCase> { };

TEST_P(ResolveAppUrl, AcceptsOnlyOurOwnPages)
{
    auto const& c = GetParam();
    auto result = kolvex::resolve_app_url(c.input);
    // A row with an expected address must resolve without error, printing the error text if it
    // fails; a null row only needs some error, whatever its text.
    if (c.expected) {
        ASSERT_FALSE(result.is_error()) << result.error();
        EXPECT_EQ(result.value(), c.expected);
    } else {
        EXPECT_TRUE(result.is_error());
    }
}

// Relative paths, a bare query and the empty string all land on index.html of the app origin; a
// colon in a later path segment stays part of the path, while a trailing newline or a backslash
// form is refused.
INSTANTIATE_TEST_SUITE_P(Urls, ResolveAppUrl,
    testing::Values(
        // App-relative addresses.
        UrlCase { "index.html", "kolvex://app/index.html" },
        UrlCase { "/index.html?panel=about&owner=main", "kolvex://app/index.html?panel=about&owner=main" },
        UrlCase { "?panel=settings", "kolvex://app/index.html?panel=settings" },
        UrlCase { "", "kolvex://app/index.html" },
        UrlCase { "kolvex://app/index.html", "kolvex://app/index.html" },
        UrlCase { "a/b:c.html", "kolvex://app/a/b:c.html" },
        // Anything elsewhere is refused.
        UrlCase { "https://example.com/", nullptr },
        UrlCase { "//example.com/x", nullptr },
        UrlCase { "javascript:alert(1)", nullptr },
        UrlCase { "file:///etc/passwd", nullptr },
        UrlCase { "kolvex://other/index.html", nullptr },
        UrlCase { "\\\\host\\share", nullptr },
        UrlCase { "index.html\n", nullptr }));

TEST(AppUrl, OnlyOurExactOriginCounts)
{
    EXPECT_TRUE(kolvex::is_app_url("kolvex://app/index.html"));
    EXPECT_TRUE(kolvex::is_app_url("kolvex://app/"));
    // Near misses: no trailing slash, a longer host, user info before the host, an upper-case
    // scheme.
    for (auto const* url : { "kolvex://app", "kolvex://app.evil/", "kolvex://app@evil/", "kolvex://apple/",
             "http://app/", "KOLVEX://app/", "about:blank" })
        EXPECT_FALSE(kolvex::is_app_url(url)) << url;
    EXPECT_EQ(kolvex::app_url_path("kolvex://app/assets/a.js?x#y"), "/assets/a.js");
    EXPECT_EQ(kolvex::app_url_path("kolvex://app/"), "/");
    EXPECT_EQ(kolvex::app_url_path("https://app/x"), "");
}

TEST(WindowLabels, FollowTheLabelCharacterRules)
{
    for (auto const* label : { "main", "kolvex-1700000000000", "panel-main-settings", "a/b:c_d" })
        EXPECT_TRUE(kolvex::is_valid_window_label(label)) << label;
    for (auto const* label : { "", "with space", "dot.ted", "ümlaut", "semi;colon" })
        EXPECT_FALSE(kolvex::is_valid_window_label(label)) << label;
}

}
