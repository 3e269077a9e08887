/*
 * Tests the pure helpers behind the system file and message dialogs. They turn an extension into a
 * case-insensitive glob, check a chosen path's extension, decide the final save path and whether
 * to ask before replacing, word the replace question, map message kinds and button sets, and read
 * file filters from JSON. Helpers that can refuse their input return a Result, and the tests fix
 * the exact strings, orders and refusals the dialogs depend on.
 */
#include "core/dialog_logic.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <ostream>
#include <set>

namespace {

using kolvex::ButtonRole;
using kolvex::MessageButtons;

TEST(CaseInsensitivePattern, MatchesTheExtensionInAnyLetterCase)
{
    // After `*.`, each letter becomes a bracket of its lower and upper case. fnmatch with no flags
    // confirms the pattern matches the extension in any case, but not a name without the dot or
    // with anything after the extension.
    auto pattern = kolvex::case_insensitive_pattern("Kolvex");
    ASSERT_FALSE(pattern.is_error());
    EXPECT_EQ(pattern.value(), "*.[kK][oO][lL][vV][eE][xX]");
    for (char const* name : { "a.kolvex", "B.KOLVEX", "c.KoLvEx", "x.y.kolvex" })
        EXPECT_EQ(::fnmatch(pattern.value().c_str(), name, 0), 0) << name;
    for (char const* name : { "kolvex", "a.kolvex.bak", "a_kolvex", "a.kolve" })
        EXPECT_NE(::fnmatch(pattern.value().c_str(), name, 0), 0) << name;
    // Digits and other plain characters stay as they are.
    EXPECT_EQ(kolvex::case_insensitive_pattern("mp4").value(), "*.[mM][pP]4");
}

TEST(CaseInsensitivePattern, RefusesGlobCharactersAndEmptyExtensions)
{
    // Empty input, glob characters and either slash are refused; copied into the pattern, any of
    // them would change what the glob matches.
    for (char const* bad : { "", "*", "p?g", "[a]", "a/b", "a\\b" })
        EXPECT_TRUE(kolvex::case_insensitive_pattern(bad).is_error()) << bad;
}

TEST(HasExtension, IgnoresLetterCaseAndNeedsTheDot)
{
    // Case is ignored on both sides, and the extension must be the last dot-separated part of the
    // name.
    EXPECT_TRUE(kolvex::has_extension("/b/b.KOLVEX", "kolvex"));
    EXPECT_TRUE(kolvex::has_extension("/b/b.kolvex", "KOLVEX"));
    EXPECT_FALSE(kolvex::has_extension("/b/bkolvex", "kolvex"));
    EXPECT_FALSE(kolvex::has_extension("/b/b.kolvex.tmp", "kolvex"));
    EXPECT_FALSE(kolvex::has_extension("x", "kolvex"));
}

// chosen is the path the chooser returned, and existing is the set of files the existence check
// reports. path and asks are the expected target and whether a replace question is needed.
struct SaveCase {
    char const* name;
    char const* chosen;
    char const* extension;
    std::set<std::string> existing;
    char const* path;
    bool asks;
};

void PrintTo(SaveCase const& c, std::ostream* os) { *os << c.name; }

class DecideSaveTarget : public testing::TestWithParam<SaveCase> { };

TEST_P(DecideSaveTarget, AddsTheExtensionAndAsksBeforeReplacingWhatTheChooserNeverSaw)
{
    auto const& c = GetParam();
    // The existence check looks only at c.existing, so no filesystem is touched.
    auto target = kolvex::decide_save_target(c.chosen, c.extension, [&](std::string const& p) { return c.existing.contains(p); });
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(target.needs_replace_question, c.asks);
}

// A question is asked only when the extension was appended and the completed name exists. In
// `typed name exists`, /b/b exists but /b/b.kolvex does not, so there is no question. In `other
// extension`, shot.png gains .jpg because png is not the extension asked for.
INSTANTIATE_TEST_SUITE_P(Saves, DecideSaveTarget,
    testing::Values(
        // The chooser saw the whole name (and asked itself if it existed).
        SaveCase { "has extension", "/b/b.kolvex", "kolvex", { "/b/b.kolvex" }, "/b/b.kolvex", false },
        SaveCase { "other case", "/b/b.KOLVEX", "kolvex", {}, "/b/b.KOLVEX", false },
        // The extension is added; an existing completed name needs a question.
        SaveCase { "added, new", "/b/b", "kolvex", {}, "/b/b.kolvex", false },
        SaveCase { "added, exists", "/b/b", "kolvex", { "/b/b.kolvex" }, "/b/b.kolvex", true },
        SaveCase { "typed name exists", "/b/b", "kolvex", { "/b/b" }, "/b/b.kolvex", false },
        SaveCase { "other extension", "/b/shot.png", "jpg", { "/b/shot.png.jpg" }, "/b/shot.png.jpg", true },
        // No extension asked for: the name stays.
        SaveCase { "no extension", "/b/b", "", { "/b/b" }, "/b/b", false }));

TEST(ReplaceQuestion, NamesTheFileAndItsFolder)
{
    // The folder named is the last component of the parent path, here boards; the title names only
    // the file.
    auto question = kolvex::replace_question_for("/home/u/boards/b.kolvex");
    EXPECT_EQ(question.title, "A file named “b.kolvex” already exists. Do you want to replace it?");
    EXPECT_EQ(question.detail, "The file already exists in “boards”. Replacing it will overwrite its contents.");
    EXPECT_EQ(question.replace_label, "Replace");
    EXPECT_EQ(question.cancel_label, "Cancel");
}

TEST(MessageKind, KnowsThreeKinds)
{
    EXPECT_EQ(kolvex::message_kind_from_name("error").value(), kolvex::MessageKind::Error);
    EXPECT_EQ(kolvex::message_kind_from_name("warning").value(), kolvex::MessageKind::Warning);
    EXPECT_EQ(kolvex::message_kind_from_name("info").value(), kolvex::MessageKind::Info);
    // Names are matched exactly, so a capitalised Error is refused.
    EXPECT_TRUE(kolvex::message_kind_from_name("Error").is_error());
}

// ok, cancel, yes and no are the optional labels the page sent. shown is the expected order on
// screen, and pressed is the role clicked. The last two fields are the answers for that click and
// for closing the dialog without one.
struct ButtonsCase {
    char const* name;
    std::optional<std::string> ok, cancel, yes, no;
    std::vector<std::string> shown;
    ButtonRole pressed;
    std::string pressed_answer;
    std::string closed_answer;
};

void PrintTo(ButtonsCase const& c, std::ostream* os) { *os << c.name; }

class Buttons : public testing::TestWithParam<ButtonsCase> { };

TEST_P(Buttons, AnswerThePressedLabelAndCancelOnClose)
{
    auto const& c = GetParam();
    auto buttons = MessageButtons::create(c.ok, c.cancel, c.yes, c.no);
    ASSERT_FALSE(buttons.is_error()) << buttons.error();
    std::vector<std::string> shown;
    for (auto const& b : buttons.value().buttons())
        shown.push_back(b.label);
    EXPECT_EQ(shown, c.shown);
    // answer(std::nullopt) is the result of closing the dialog without pressing any button.
    EXPECT_EQ(buttons.value().answer(c.pressed), c.pressed_answer);
    EXPECT_EQ(buttons.value().answer(std::nullopt), c.closed_answer);
}

// With no labels there is one OK button. A cancel label is laid out first. Closing answers the
// cancel label when there is one, and otherwise the OK label.
INSTANTIATE_TEST_SUITE_P(Sets, Buttons,
    testing::Values(
        ButtonsCase { "default", {}, {}, {}, {}, { "OK" }, ButtonRole::Ok, "OK", "OK" },
        ButtonsCase { "ok only", "Close", {}, {}, {}, { "Close" }, ButtonRole::Ok, "Close", "Close" },
        ButtonsCase { "ok cancel", "View Download", "Close", {}, {}, { "Close", "View Download" }, ButtonRole::Ok,
            "View Download", "Close" },
        ButtonsCase { "yes no cancel", {}, "Cancel", "Save", "Don't Save", { "Cancel", "Don't Save", "Save" },
            ButtonRole::No, "Don't Save", "Cancel" }));

TEST(Buttons, RefuseOtherCombinations)
{
    // Three sets are refused: Cancel without OK, Yes together with OK, and Yes and No without
    // Cancel.
    EXPECT_TRUE(MessageButtons::create({}, "Cancel", {}, {}).is_error());
    EXPECT_TRUE(MessageButtons::create("OK", {}, "Yes", {}).is_error());
    EXPECT_TRUE(MessageButtons::create({}, {}, "Yes", "No").is_error());
}

}

namespace {

TEST(ReadFileFilters, ReadsNamesAndExtensionsInOrder)
{
    // Extensions keep the page's spelling, so JPG stays upper case. A non-array, a missing or
    // mistyped field, a non-string extension or a glob character makes the whole list an error.
    auto filters = kolvex::read_file_filters(nlohmann::json::parse(
        R"([{"name":"Kolvex board","extensions":["kolvex"]},{"name":"Images","extensions":["png","JPG"]}])"));
    ASSERT_FALSE(filters.is_error()) << filters.error();
    ASSERT_EQ(filters.value().size(), 2u);
    EXPECT_EQ(filters.value()[1].name, "Images");
    EXPECT_EQ(filters.value()[1].extensions, (std::vector<std::string> { "png", "JPG" }));
    for (char const* bad : { R"({"name":"x"})", R"([{"name":"x"}])", R"([{"name":1,"extensions":[]}])",
             R"([{"name":"x","extensions":[1]}])", R"([{"name":"x","extensions":["*"]}])" })
        EXPECT_TRUE(kolvex::read_file_filters(nlohmann::json::parse(bad)).is_error()) << bad;
}

}
