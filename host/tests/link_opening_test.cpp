/*
 * Tests the path that opens a project link. read_kolvex_link turns a JSON argument into a
 * KolvexLink. read_declared_args, through the command table, wraps its refusals in the bridge's
 * argument error. kolvex_link_address builds the address, and open_link checks it, asks for a
 * handler and launches it through a LinkLauncher. FakeLauncher here records each question and
 * answers from fields set per row. A second group checks is_site_link_request, which decides
 * whether a click on one of the app's pages may open the configured site root.
 */
#include "core/command_table.hpp"
#include "core/kolvex_link.hpp"
#include "core/link_opening.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using kolvex::KolvexLink;

TEST(KolvexLinkReader, ReadsTheTwoKindsInBothForms)
{
    // expected is empty for a value that must be refused.
    struct Row {
        json value;
        std::optional<KolvexLink> expected;
    };
    // The rows show the rules: names are matched case-sensitively, and the object form needs
    // exactly one known key whose value is null. Numbers, null, arrays and addresses are refused.
    std::vector<Row> const rows {
        // Accepted: the string, and an object whose one key holds null.
        { "download", KolvexLink::Download },
        { "feedback", KolvexLink::Feedback },
        { json { { "download", nullptr } }, KolvexLink::Download },
        { json { { "feedback", nullptr } }, KolvexLink::Feedback },
        // Refused before anything is opened.
        { "Download", std::nullopt },
        { "FEEDBACK", std::nullopt },
        { "mail", std::nullopt },
        { "", std::nullopt },
        { json::object(), std::nullopt },
        { json { { "download", nullptr }, { "feedback", nullptr } }, std::nullopt },
        { json { { "feedback", 1 } }, std::nullopt },
        { json { { "feedback", json::object() } }, std::nullopt },
        { json { { "other", nullptr } }, std::nullopt },
        { 5, std::nullopt },
        { nullptr, std::nullopt },
        { json::array({ "download" }), std::nullopt },
        { "https://example.invalid/", std::nullopt },
    };
    for (auto const& row : rows) {
        auto read = kolvex::read_kolvex_link(row.value);
        if (row.expected) {
            // dump() prints the JSON value so a failing row can be identified.
            ASSERT_TRUE(read.is_ok()) << row.value.dump() << ": " << read.error();
            EXPECT_EQ(read.value(), *row.expected) << row.value.dump();
        } else {
            EXPECT_TRUE(read.is_error()) << row.value.dump();
        }
    }
}

TEST(KolvexLinkReader, WordsARefusalAsTheBridgesArgumentError)
{
    // find_host_command's result is dereferenced and used as an index into HOST_COMMANDS, so the
    // command must be registered under this name.
    auto const& info = kolvex::HOST_COMMANDS[*kolvex::find_host_command("open_kolvex_link")];
    // The declared argument `link` accepts the object form, {"feedback": null}.
    EXPECT_TRUE(kolvex::read_declared_args(info, { { "link", { { "feedback", nullptr } } } }).is_ok());
    auto refused = kolvex::read_declared_args(info, { { "link", "Download" } });
    ASSERT_TRUE(refused.is_error());
    // Only the prefix is fixed; read_kolvex_link's reason follows it.
    EXPECT_TRUE(refused.error().starts_with("invalid args `link` for command `open_kolvex_link`: ")) << refused.error();
}

TEST(KolvexLinkAddress, BuildsBothAddressesFromTheSiteAndFeedbackAddress)
{
    // The download address is the site with "#download" appended. The feedback address is a mailto
    // with the subject percent-encoded, so its space becomes %20.
    EXPECT_EQ(kolvex::kolvex_link_address(KolvexLink::Download, "https://kolvex.app/", "feedback@kolvex.app"),
        "https://kolvex.app/#download");
    EXPECT_EQ(kolvex::kolvex_link_address(KolvexLink::Feedback, "https://kolvex.app/", "feedback@kolvex.app"),
        "mailto:feedback@kolvex.app?subject=Kolvex%20feedback");
}

// Records what link opening asked of the system.
struct FakeLauncher final : kolvex::LinkLauncher {
    // Defaults make every step succeed; each row turns one of them off.
    bool is_valid = true;
    bool has_handler = true;
    kolvex::Result<bool> outcome = true;
    // schemes_asked and launched record calls so a row can check what was asked of the system.
    std::vector<std::string> schemes_asked;
    std::vector<std::string> launched;

    kolvex::Result<void> check_uri(std::string const&) override
    {
        if (!is_valid)
            return kolvex::make_error("not a URI");
        return {};
    }
    bool has_handler_for_scheme(std::string const& scheme) override
    {
        schemes_asked.push_back(scheme);
        return has_handler;
    }
    // done runs before launch returns, so open_link's report arrives before open_link itself
    // returns and can be checked at once.
    void launch(std::string const& uri, std::function<void(kolvex::Result<bool>)> done) override
    {
        launched.push_back(uri);
        done(outcome);
    }
};

TEST(LinkOpening, LaunchesOnlyWithAHandlerAndReportsEachOutcome)
{
    struct Row {
        char const* name;
        bool is_valid;
        bool has_handler;
        kolvex::Result<bool> outcome;
        std::optional<std::string> failure;
        bool launches;
    };
    // Traces: an invalid URI stops before launch and passes on check_uri's text. A missing handler
    // stops before launch with a fixed message. A launch error is passed through. A launch
    // answering false gets its own fixed message. Only the first row reports success.
    std::vector<Row> const rows {
        { "opened", true, true, true, std::nullopt, true },
        { "no handler", true, false, true, "The system has no handler for this link.", false },
        { "invalid", false, true, true, "not a URI", false },
        { "launch error", true, true, kolvex::make_error("Failed to execute child process"), "Failed to execute child process", true },
        { "handler said no", true, true, false, "The system could not open the link.", true },
    };
    for (auto const& row : rows) {
        FakeLauncher launcher;
        launcher.is_valid = row.is_valid;
        launcher.has_handler = row.has_handler;
        launcher.outcome = row.outcome;
        std::vector<kolvex::Result<void>> reports;
        kolvex::open_link(launcher, "mailto:feedback@kolvex.app?subject=Kolvex%20feedback",
            [&](kolvex::Result<void> result) { reports.push_back(std::move(result)); });
        // open_link must report exactly once on every path, success or failure.
        ASSERT_EQ(reports.size(), 1u) << row.name;
        EXPECT_EQ(reports[0].is_error(), row.failure.has_value()) << row.name;
        if (row.failure) {
            EXPECT_EQ(reports[0].error(), *row.failure) << row.name;
        }
        EXPECT_EQ(launcher.launched.size(), row.launches ? 1u : 0u) << row.name;
        // The scheme is asked only after the URI passes its check; "mailto" is the text before the
        // colon of the address given.
        if (row.is_valid) {
            EXPECT_EQ(launcher.schemes_asked, std::vector<std::string> { "mailto" }) << row.name;
        }
    }
}

}

namespace {

TEST(SiteLinkRequest, OpensOnlyTheSiteRootClickedOnOurOwnPage)
{
    // Only this exact string counts as the site root in the rows below.
    constexpr std::string_view site = "https://kolvex.app/";
    struct Row {
        std::string_view page;
        std::string_view target;
        bool is_user_gesture;
        bool expected;
    };
    Row const rows[] {
        // The About link, clicked.
        { "kolvex://app/index.html?panel=about&owner=main", site, true, true },
        { "kolvex://app/index.html", site, true, true },
        // No gesture: a script's click() or window.open.
        { "kolvex://app/index.html?panel=about&owner=main", site, false, false },
        // Any other address, however close to the root.
        { "kolvex://app/index.html", "https://kolvex.app", true, false },
        { "kolvex://app/index.html", "https://kolvex.app/#download", true, false },
        { "kolvex://app/index.html", "https://kolvex.app/evil", true, false },
        { "kolvex://app/index.html", "https://kolvex.app.evil/", true, false },
        { "kolvex://app/index.html", "HTTPS://KOLVEX.APP/", true, false },
        { "kolvex://app/index.html", "kolvex://app/index.html", true, false },
        { "kolvex://app/index.html", "", true, false },
        // Not from our own pages.
        { "https://kolvex.app/", site, true, false },
        { "kolvex://app.evil/index.html", site, true, false },
        { "", site, true, false },
    };
    for (auto const& row : rows)
        EXPECT_EQ(kolvex::is_site_link_request(row.page, row.target, row.is_user_gesture, site), row.expected)
            << row.page << " -> " << row.target << (row.is_user_gesture ? " (gesture)" : "");
    // No configured site: nothing opens.
    EXPECT_FALSE(kolvex::is_site_link_request("kolvex://app/index.html", "", true, ""));
}

}
