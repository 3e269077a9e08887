/*
 * Covers the update check from its parts to the whole. parse_version reads dotted numbers,
 * compare_release turns a release and the installed version into the answer object, and
 * release_from_json reads the manifest strictly. installer_version_from_page finds a version among
 * the download page's installer links, and run_update_check ties these together against a fetch
 * function. The fetch is injected, so each row scripts a site as a map from URL to answer and
 * records which URLs were asked; error texts are compared exactly.
 */
#include "core/http_status.hpp"
#include "core/product_info.hpp"
#include "core/update_check.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

using kolvex::FetchAnswer;
using kolvex::Release;
using kolvex::VersionTriple;
using nlohmann::ordered_json;

// Shared by every path that meets bad data: bad version text, bad JSON, an oversized body, or a
// page that is not UTF-8.
constexpr char const* MALFORMED = "The release data is malformed.";

// Parts must be plain ASCII digits, one to three parts, separated by single dots with no sign,
// spaces or letters.
TEST(ParseVersion, ReadsOneToThreeDigitParts)
{
    struct Row {
        char const* text;
        std::optional<VersionTriple> expected;
    };
    // Boundary pair: 18446744073709551615 is the largest 64-bit unsigned value and is accepted;
    // 18446744073709551616 is one more and is refused.
    std::vector<Row> const rows {
        // Valid: missing parts are 0, leading zeros allowed, the full 64 bits.
        { "1.0.0", VersionTriple { 1, 0, 0 } },
        { "2", VersionTriple { 2, 0, 0 } },
        { "1.4", VersionTriple { 1, 4, 0 } },
        { "01.0.0", VersionTriple { 1, 0, 0 } },
        { "18446744073709551615.0.1", VersionTriple { 18446744073709551615ull, 0, 1 } },
        // Malformed: suffixes, prefixes, four parts, empty parts, overflow.
        { "1.0.0.1", std::nullopt },
        { "1.1.0-beta", std::nullopt },
        { "1.2.0+5", std::nullopt },
        { "v1.1.0", std::nullopt },
        { "1..2", std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "1.", std::nullopt },
        { " 1", std::nullopt },
        { "+1", std::nullopt },
        { "18446744073709551616", std::nullopt },
        { "latest", std::nullopt },
    };
    for (auto const& row : rows) {
        auto parsed = kolvex::parse_version(row.text);
        // A row holding a value expects success; a row holding nullopt expects exactly the
        // MALFORMED text.
        if (row.expected) {
            ASSERT_TRUE(parsed.is_ok()) << row.text;
            EXPECT_EQ(parsed.value(), *row.expected) << row.text;
        } else {
            ASSERT_TRUE(parsed.is_error()) << row.text;
            EXPECT_EQ(parsed.error(), MALFORMED) << row.text;
        }
    }
}

TEST(CompareRelease, AnswersOnlyAStrictlyNewerReleaseAsWritten)
{
    struct Row {
        Release release;
        char const* installed;
        char const* answer;
    };
    // Comparison is numeric but the answer echoes the release's text: "2" is reported as "2", and
    // "01.0.0" equals 1.0.0 so it is not newer. Notes travel only with a newer release; the "Same"
    // and "Old" rows lose theirs.
    std::vector<Row> const rows {
        { { "1.0.1", std::nullopt }, "1.0.0", R"({"installed":"1.0.0","available":"1.0.1","notes":null})" },
        { { "1.0.1", "Faster" }, "1.0.0", R"({"installed":"1.0.0","available":"1.0.1","notes":"Faster"})" },
        { { "2", std::nullopt }, "1.0.0", R"({"installed":"1.0.0","available":"2","notes":null})" },
        { { "1.0.0", "Same" }, "1.0.0", R"({"installed":"1.0.0","available":null,"notes":null})" },
        { { "01.0.0", std::nullopt }, "1.0.0", R"({"installed":"1.0.0","available":null,"notes":null})" },
        { { "0.9.9", "Old" }, "1.0.0", R"({"installed":"1.0.0","available":null,"notes":null})" },
        { { "1.1.0", std::nullopt }, "1.0.9", R"({"installed":"1.0.9","available":"1.1.0","notes":null})" },
    };
    for (auto const& row : rows) {
        auto answer = kolvex::compare_release(row.release, row.installed);
        ASSERT_TRUE(answer.is_ok()) << row.release.version;
        EXPECT_EQ(answer.value().dump(), row.answer) << row.release.version;
    }
    // Either side malformed: the release's, or an installed pre-release.
    for (auto const& [version, installed] : std::vector<std::pair<char const*, char const*>> { { "1.1.0-beta", "1.0.0" }, { "1.1.0", "1.0.0-rc1" } }) {
        // No answer object is made when either side fails to parse; both cases give the same
        // MALFORMED error.
        auto answer = kolvex::compare_release({ version, std::nullopt }, installed);
        ASSERT_TRUE(answer.is_error());
        EXPECT_EQ(answer.error(), MALFORMED);
    }
}

TEST(ReleaseFromJson, ReadsTheObjectAndPairFormsStrictly)
{
    struct Row {
        std::string bytes;
        std::optional<Release> expected;
    };
    // Accepted forms: an object with a string "version" and an optional string or null "notes",
    // extra members ignored, or an exactly two-element array of version then notes; space, tab, CR
    // and LF may surround it, but a form feed or NUL after it may not.
    std::vector<Row> const rows {
        // Valid.
        { R"({"version":"1.0.1"})", Release { "1.0.1", std::nullopt } },
        { R"({"version":"1.0.1","notes":"New"})", Release { "1.0.1", "New" } },
        { R"({"version":"1.0.1","notes":null})", Release { "1.0.1", std::nullopt } },
        { R"({"version":"1.0.1","extra":{"a":[1,2]}})", Release { "1.0.1", std::nullopt } },
        { R"(["1.0.1",null])", Release { "1.0.1", std::nullopt } },
        { R"(["1.0.1","Notes"])", Release { "1.0.1", "Notes" } },
        { " \t\r\n{\"version\":\"1\"} \t\r\n", Release { "1", std::nullopt } },
        // Nested objects may repeat keys of their parent.
        { R"({"version":"1","extra":{"version":2}})", Release { "1", std::nullopt } },
        // Malformed: shape and types.
        { R"(["1.0.1"])", std::nullopt },
        { R"(["1.0.1",null,null])", std::nullopt },
        { R"([1,null])", std::nullopt },
        { R"(["1",5])", std::nullopt },
        { R"({"notes":"x"})", std::nullopt },
        { R"({"version":1})", std::nullopt },
        { R"({"version":"1","notes":3})", std::nullopt },
        { R"("1.0.1")", std::nullopt },
        { "", std::nullopt },
        // Stricter than a lenient reader: repeats, a byte-order mark, trailing bytes.
        { R"({"version":"1.0.1","version":"1.0.2"})", std::nullopt },
        { R"({"version":"1","extra":{"a":1,"a":2}})", std::nullopt },
        { "\xEF\xBB\xBF{\"version\":\"1.0.1\"}", std::nullopt },
        { R"({"version":"1.0.1"}x)", std::nullopt },
        { R"({"version":"1.0.1"} {})", std::nullopt },
        { "{\"version\":\"1.0.1\"}\f", std::nullopt },
        { std::string("{\"version\":\"1.0.1\"}\0", 20), std::nullopt },
    };
    for (auto const& row : rows) {
        auto read = kolvex::release_from_json(row.bytes);
        // Refused rows check only that an error came back, not its text.
        if (row.expected) {
            ASSERT_TRUE(read.is_ok()) << row.bytes << ": " << read.error();
            EXPECT_EQ(read.value().version, row.expected->version) << row.bytes;
            EXPECT_EQ(read.value().notes, row.expected->notes) << row.bytes;
        } else {
            EXPECT_TRUE(read.is_error()) << row.bytes;
        }
    }
}

// Wraps each href in its own div and anchor inside a minimal page, so rows need list only the
// links, in order.
std::string page_with(std::vector<std::string> const& hrefs)
{
    std::string page = "<!doctype html><html><body><p>Downloads</p>";
    for (auto const& href : hrefs)
        page += "<div><a href=\"" + href + "\">get</a></div>";
    return page + "</body></html>";
}

TEST(InstallerVersionFromPage, TakesTheFirstSameOriginInstallerLink)
{
    std::string const root = "https://kolvex.app/";
    struct Row {
        char const* name;
        std::string page;
        std::string architecture;
        std::string expected;
        bool is_version;
    };
    // A link counts when, with spaces around it and line breaks in it dropped and query and
    // fragment cut, it resolves against the root to the same scheme, host and port, with path
    // /downloads/Kolvex_<version>_<arch>-setup.exe in exactly that case; the host compares without
    // case, and port 443 equals no port.
    std::vector<Row> const rows {
        { "arm64 skipped on x86-64", page_with({ "/downloads/Kolvex_1.3.0_arm64-setup.exe", "/downloads/Kolvex_1.3.0_x64-setup.exe" }),
            "x86_64", "1.3.0", true },
        { "arm64 taken on aarch64", page_with({ "/downloads/Kolvex_1.4.0_x64-setup.exe", "downloads/Kolvex_1.3.0_arm64-setup.exe" }),
            "aarch64", "1.3.0", true },
        { "relative href", page_with({ "downloads/Kolvex_2.0.0_x64-setup.exe" }), "x86_64", "2.0.0", true },
        { "query ignored", page_with({ "/downloads/Kolvex_2.0.1_x64-setup.exe?mirror=eu#top" }), "x86_64", "2.0.1", true },
        { "absolute same origin with default port", page_with({ "https://KOLVEX.app:443/downloads/Kolvex_2.1.0_x64-setup.exe" }),
            "x86_64", "2.1.0", true },
        { "spaces and line breaks around the href", page_with({ "  /downloads/Kolvex_2.2.0_x64-\nsetup.exe " }), "x86_64", "2.2.0", true },
        { "other host skipped", page_with({ "https://cdn.kolvex.app/downloads/Kolvex_9.0.0_x64-setup.exe", "/downloads/Kolvex_1.5.0_x64-setup.exe" }),
            "x86_64", "1.5.0", true },
        { "other scheme skipped", page_with({ "http://kolvex.app/downloads/Kolvex_9.0.0_x64-setup.exe", "/downloads/Kolvex_1.6.0_x64-setup.exe" }),
            "x86_64", "1.6.0", true },
        { "other port skipped", page_with({ "https://kolvex.app:8443/downloads/Kolvex_9.0.0_x64-setup.exe", "/downloads/Kolvex_1.7.0_x64-setup.exe" }),
            "x86_64", "1.7.0", true },
        { "capital prefix skipped", page_with({ "/Downloads/Kolvex_9.0.0_x64-setup.exe", "/downloads/kolvex_9.0.0_x64-setup.exe" }),
            "x86_64", "No matching Windows x64 installer was found on the download page.", false },
        { "a without href and other elements ignored",
            "<a name=x>/downloads/Kolvex_9.0.0_x64-setup.exe</a><link href=\"/downloads/Kolvex_9.0.0_x64-setup.exe\"><a href=\"/downloads/Kolvex_1.8.0_x64-setup.exe\">",
            "x86_64", "1.8.0", true },
        { "nested in other markup, document order", "<table><tr><td><a href=\"/downloads/Kolvex_3.0.0_x64-setup.exe\"></td></tr></table><a href=\"/downloads/Kolvex_4.0.0_x64-setup.exe\">",
            "x86_64", "3.0.0", true },
        { "first match malformed decides", page_with({ "/downloads/Kolvex_latest_x64-setup.exe", "/downloads/Kolvex_1.3.0_x64-setup.exe" }),
            "x86_64", MALFORMED, false },
        { "empty version", page_with({ "/downloads/Kolvex__x64-setup.exe" }), "x86_64", MALFORMED, false },
        { "prefix and suffix may not overlap", page_with({ "/downloads/Kolvex_x64-setup.exe" }),
            "x86_64", "No matching Windows x64 installer was found on the download page.", false },
        { "no links", "<p>nothing</p>", "x86_64", "No matching Windows x64 installer was found on the download page.", false },
        { "other architecture", page_with({ "/downloads/Kolvex_1.3.0_x64-setup.exe" }), "riscv64",
            "No Windows installer matches this architecture.", false },
    };
    // Worked: on aarch64 the x64 link is skipped and the relative arm64 link gives 1.3.0. The
    // first matching link decides, so "latest" yields MALFORMED even with a valid link after it,
    // and riscv64 gets its own error text.
    for (auto const& row : rows) {
        auto version = kolvex::installer_version_from_page(row.page, root, row.architecture);
        if (row.is_version) {
            ASSERT_TRUE(version.is_ok()) << row.name << ": " << version.error();
            EXPECT_EQ(version.value(), row.expected) << row.name;
        } else {
            ASSERT_TRUE(version.is_error()) << row.name;
            EXPECT_EQ(version.error(), row.expected) << row.name;
        }
    }
}

// Codes without a reason phrase, such as 306, 509 and 599, print the number followed by "<unknown
// status code>".
TEST(StatusText, NamesTheReasonOrUnknown)
{
    std::map<long, std::string> const rows {
        { 100, "100 Continue" },
        { 203, "203 Non Authoritative Information" },
        { 301, "301 Moved Permanently" },
        { 404, "404 Not Found" },
        { 418, "418 I'm a teapot" },
        { 500, "500 Internal Server Error" },
        { 511, "511 Network Authentication Required" },
        { 306, "306 <unknown status code>" },
        { 599, "599 <unknown status code>" },
        { 509, "509 <unknown status code>" },
    };
    for (auto const& [status, text] : rows)
        EXPECT_EQ(kolvex::status_text(status), text);
    int known = 0;
    for (long status = 100; status < 600; ++status)
        known += kolvex::status_text(status).ends_with("<unknown status code>") ? 0 : 1;
    // Exactly 62 codes from 100 to 599 have a reason phrase; adding or dropping one changes this
    // count.
    EXPECT_EQ(known, 62);
}

TEST(Utf8, RefusesOverlongSurrogateAndTruncatedForms)
{
    EXPECT_TRUE(kolvex::is_valid_utf8("plain ascii"));
    EXPECT_TRUE(kolvex::is_valid_utf8("K\xC3\xB6lvex \xE2\x80\x94 \xF0\x9F\x98\x80"));
    // Each byte string is refused on its own, and a failure streams the offending bytes into the
    // message.
    for (auto const* bad : { "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80", "\x80", "\xFF" })
        EXPECT_FALSE(kolvex::is_valid_utf8(bad)) << bad;
}

// The check's steps against scripted answers, site by site.
TEST(RunUpdateCheck, FollowsTheManifestThenTheDownloadPage)
{
    using Outcome = FetchAnswer::Outcome;
    // The manifest sits at the site root plus "windows-release.json", and the download page is the
    // root itself.
    std::string const root = "https://kolvex.app/";
    std::string const manifest = root + "windows-release.json";
    struct Row {
        char const* name;
        std::map<std::string, FetchAnswer> site;
        std::string expected;
        bool is_answer;
    };
    // complete builds a finished fetch with a status and a body; the fake answers a default
    // FetchAnswer for any URL a row does not list, which these rows expect to read as unreachable.
    auto complete = [](long status, std::string body) { return FetchAnswer { Outcome::Complete, status, std::move(body) }; };
    std::string const installer_page = page_with({ "/downloads/Kolvex_1.3.0_x64-setup.exe" });
    // Only a 404 from the manifest falls back to the download page; 301 and 500 end the check with
    // the manifest's status text, and a TooLarge body is MALFORMED even with status 200. Worked:
    // after a 404 the page offers 1.3.0 against installed 1.0.0, giving available 1.3.0 with null
    // notes.
    std::vector<Row> const rows {
        { "newer", { { manifest, complete(200, R"({"version":"1.0.1"})") } },
            R"({"installed":"1.0.0","available":"1.0.1","notes":null})", true },
        { "same", { { manifest, complete(200, R"({"version":"1.0.0","notes":"x"})") } },
            R"({"installed":"1.0.0","available":null,"notes":null})", true },
        { "malformed manifest", { { manifest, complete(200, R"({"version":"1.0.1",})") } }, MALFORMED, false },
        { "manifest too large", { { manifest, FetchAnswer { Outcome::TooLarge, 200, "" } } }, MALFORMED, false },
        { "manifest unreachable", {}, "The Kolvex website could not be reached. Try again later.", false },
        { "manifest 301", { { manifest, complete(301, "") } }, "The release manifest returned HTTP 301 Moved Permanently.", false },
        { "manifest 500", { { manifest, complete(500, "") } }, "The release manifest returned HTTP 500 Internal Server Error.", false },
        { "page after 404", { { manifest, complete(404, "") }, { root, complete(200, installer_page) } },
            R"({"installed":"1.0.0","available":"1.3.0","notes":null})", true },
        { "page 500", { { manifest, complete(404, "") }, { root, complete(500, "") } },
            "The download page returned HTTP 500 Internal Server Error.", false },
        { "page 599", { { manifest, complete(404, "") }, { root, complete(599, "") } },
            "The download page returned HTTP 599 <unknown status code>.", false },
        { "page unreachable", { { manifest, complete(404, "") } }, "The Kolvex website could not be reached. Try again later.", false },
        { "page not UTF-8", { { manifest, complete(404, "") }, { root, complete(200, installer_page + "\xFF") } }, MALFORMED, false },
        { "page without installer", { { manifest, complete(404, "") }, { root, complete(200, "<p>soon</p>") } },
            "No matching Windows x64 installer was found on the download page.", false },
    };
    for (auto const& row : rows) {
        std::vector<std::string> asked;
        // The check gets the root, the architecture and installed version 1.0.0, plus a fetch
        // callback that logs each URL before answering from the row's site.
        auto answer = kolvex::run_update_check({ root, "x86_64", "1.0.0" }, [&](std::string const& url) {
            asked.push_back(url);
            auto found = row.site.find(url);
            return found == row.site.end() ? FetchAnswer {} : found->second;
        });
        // Every run must ask for the manifest first, whatever follows.
        ASSERT_FALSE(asked.empty()) << row.name;
        EXPECT_EQ(asked[0], manifest) << row.name;
        if (row.is_answer) {
            ASSERT_TRUE(answer.is_ok()) << row.name << ": " << answer.error();
            EXPECT_EQ(answer.value().dump(), row.expected) << row.name;
        } else {
            ASSERT_TRUE(answer.is_error()) << row.name;
            EXPECT_EQ(answer.error(), row.expected) << row.name;
        }
    }
}

TEST(UpdateCheckLimits, KeepTheProductionValues)
{
    // 12000 ms is 12 seconds; 4 × 1024 × 1024 is 4,194,304 bytes.
    EXPECT_EQ(kolvex::UPDATE_REQUEST_TIMEOUT_MS, 12000);
    EXPECT_EQ(kolvex::UPDATE_BODY_LIMIT, 4u * 1024 * 1024);
}

// The host's version and addresses are built from the file the page reads.
TEST(ProductInfo, MatchesTheSharedProductFile)
{
    // KOLVEX_PRODUCT_FILE names the product file; json::parse throws on bad JSON and at() throws
    // on a missing key, either of which fails the test.
    std::ifstream file { KOLVEX_PRODUCT_FILE };
    ASSERT_TRUE(file) << KOLVEX_PRODUCT_FILE;
    auto const product = nlohmann::json::parse(file);
    EXPECT_EQ(product.at("version").get<std::string>(), kolvex::APP_VERSION);
    EXPECT_EQ(product.at("siteRoot").get<std::string>(), kolvex::SITE_ROOT);
    EXPECT_EQ(product.at("feedbackEmail").get<std::string>(), kolvex::FEEDBACK_EMAIL);
    // The manifest URL is the root with a file name appended, so SITE_ROOT must end in "/".
    EXPECT_TRUE(kolvex::SITE_ROOT.ends_with("/"));
    EXPECT_TRUE(kolvex::parse_version(kolvex::APP_VERSION).is_ok());
}

}
