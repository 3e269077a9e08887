/*
 * Checks how saved window sizes are kept per window label in one JSON file under the app data
 * folder. The checks cover reading a size value with exact error texts, and converting a physical
 * size to a logical one. Store tests seed the file directly, then check what saved and
 * saved_maximized report and what the file holds after save or save_maximized. The file is read
 * when a save happens, so each save keeps other labels and unknown root members. Damaged content
 * reads as nothing and is written over.
 */
#include "core/window_size_store.hpp"

#include "temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace {

using kolvex::SavedSize;
using kolvex::WindowSizeStore;
using kolvex::testing_support::read_text;
using kolvex::testing_support::TempFolder;
using kolvex::testing_support::write_text;

// Reading a SavedSize from JSON, as an argument or a file entry.
struct ReadCase {
    // Raw JSON text, parsed inside the test.
    char const* json;
    std::optional<SavedSize> expected;
    // Compared only when expected is empty; the texts must match exactly.
    char const* error;
};

void PrintTo(ReadCase const& c, std::ostream* os) { *os << c.json; }

class ReadSavedSize : public testing::TestWithParam<ReadCase> { };

TEST_P(ReadSavedSize, AcceptsUnsignedIntegersOnly)
{
    auto const& c = GetParam();
    // The json parse is expected to succeed; only the size reading may fail.
    auto result = kolvex::read_saved_size(nlohmann::json::parse(c.json));
    if (c.expected) {
        ASSERT_FALSE(result.is_error()) << result.error();
        EXPECT_EQ(result.value(), *c.expected);
    } else {
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ReadSavedSize,
    testing::Values(
        // Valid: object (extra members ignored) or a pair; the whole u32 range.
        ReadCase { R"({"width":800,"height":600})", SavedSize { 800, 600 }, "" },
        ReadCase { R"({"height":1,"width":2,"x":true})", SavedSize { 2, 1 }, "" },
        ReadCase { R"([800,600])", SavedSize { 800, 600 }, "" },
        ReadCase { R"({"width":0,"height":4294967295})", SavedSize { 0, 4294967295u }, "" },
        // Invalid numbers: fractions (also .0), exponents, negatives, too large.
        ReadCase { R"({"width":800.5,"height":600})", std::nullopt, "invalid type: floating point `800.5`, expected u32" },
        ReadCase { R"({"width":900.0,"height":600})", std::nullopt, "invalid type: floating point `900.0`, expected u32" },
        ReadCase { R"({"width":9e2,"height":600})", std::nullopt, "invalid type: floating point `900.0`, expected u32" },
        ReadCase { R"({"width":-1,"height":600})", std::nullopt, "invalid value: integer `-1`, expected u32" },
        ReadCase { R"({"width":4294967296,"height":1})", std::nullopt, "invalid value: integer `4294967296`, expected u32" },
        ReadCase { R"({"width":"800","height":600})", std::nullopt, "invalid type: string \"800\", expected u32" },
        // Invalid shapes, with the reader's expectation texts.
        ReadCase { R"({"width":800})", std::nullopt, "missing field `height`" },
        ReadCase { R"("800x600")", std::nullopt, "invalid type: string \"800x600\", expected struct SavedSize" },
        ReadCase { R"(null)", std::nullopt, "invalid type: null, expected struct SavedSize" },
        ReadCase { R"([800])", std::nullopt, "invalid length 1, expected struct SavedSize with 2 elements" },
        ReadCase { R"([1,2,3])", std::nullopt, "invalid length 3, expected fewer elements in array" }));

// Width comes before height here, unlike the key-sorted order the store writes to its file.
TEST(SavedSizeAnswer, WritesWidthFirst)
{
    EXPECT_EQ(kolvex::saved_size_answer({ 901, 601 }).dump(), R"({"width":901,"height":601})");
}

// 1351 / 1.5 = 900.67, which rounds to 901. 5 / 2.0 = 2.5, which rounds to 3. 4294967295 / 0.5 is
// more than u32 can hold, so it is clamped to 4294967295. A zero or negative scale is refused.
TEST(LogicalSize, DividesByTheScaleAndRoundsHalvesAway)
{
    EXPECT_EQ(kolvex::logical_size(1351, 901, 1.5).value(), (SavedSize { 901, 601 }));
    EXPECT_EQ(kolvex::logical_size(3, 5, 2.0).value(), (SavedSize { 2, 3 }));
    EXPECT_EQ(kolvex::logical_size(4294967295u, 1, 0.5).value(), (SavedSize { 4294967295u, 2 }));
    EXPECT_EQ(kolvex::logical_size(800, 600, 0.0).error(), "invalid scale factor");
    EXPECT_EQ(kolvex::logical_size(800, 600, -1.0).error(), "invalid scale factor");
}

// With no data folder there is no path, and the store then works without a file.
TEST(WindowSizePath, JoinsTheFileNameOrHasNone)
{
    EXPECT_EQ(kolvex::window_size_path("/d/com.kolvex.app"), "/d/com.kolvex.app/window-size.json");
    EXPECT_EQ(kolvex::window_size_path(std::nullopt), std::nullopt);
}

class WindowSizeStoreTest : public testing::Test {
protected:
    TempFolder m_folder;
    // A folder that does not exist yet: the first save creates it.
    std::string m_path { m_folder / "data/com.kolvex.app/window-size.json" };
    // Members are built in the order they are declared, so m_path is set before the store takes
    // it.
    WindowSizeStore m_store { m_path };

    // Writes raw text, valid or not, as the file's content, creating parent folders first.
    void seed(std::string const& text)
    {
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        write_text(m_path, text);
    }
};

// The file is written compact, with keys sorted, so height comes before width.
TEST_F(WindowSizeStoreTest, FirstSaveCreatesTheFolderAndTheCompactSortedFile)
{
    EXPECT_EQ(m_store.saved("main"), std::nullopt);
    ASSERT_FALSE(m_store.save("main", 1000, 700).is_error());
    EXPECT_EQ(read_text(m_path), R"({"windows":{"main":{"height":700,"width":1000}}})");
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 1000, 700 }));
    EXPECT_EQ(m_store.saved("kolvex-1"), std::nullopt);
}

// Each side is raised on its own to at least 320 × 240: 4000 × 100 is stored as 4000 × 240.
TEST_F(WindowSizeStoreTest, RaisesSavedSizesToTheMinimum)
{
    struct Row { std::uint32_t w, h; SavedSize stored; };
    for (auto row : { Row { 100, 100, { 320, 240 } }, Row { 320, 240, { 320, 240 } }, Row { 4000, 100, { 4000, 240 } } }) {
        ASSERT_FALSE(m_store.save("main", row.w, row.h).is_error());
        EXPECT_EQ(m_store.saved("main"), row.stored) << row.w << "x" << row.h;
    }
}

// The store was built before seed, and save still keeps "version" and "main", so the file is read
// at save time.
TEST_F(WindowSizeStoreTest, KeepsOtherLabelsAndUnknownRootMembers)
{
    seed(R"({"version":2,"windows":{"main":{"height":600,"width":900}}})");
    ASSERT_FALSE(m_store.save("kolvex-17", 1200, 800).is_error());
    EXPECT_EQ(read_text(m_path), R"({"version":2,"windows":{"kolvex-17":{"height":800,"width":1200},"main":{"height":600,"width":900}}})");
    ASSERT_FALSE(m_store.save("main", 901, 601).is_error());
    EXPECT_EQ(m_store.saved("kolvex-17"), (SavedSize { 1200, 800 }));
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 901, 601 }));
}

// save_maximized writes the fallback only when there is no usable entry; otherwise it keeps the
// stored size and adds the mark.
TEST_F(WindowSizeStoreTest, AMaximizedWindowKeepsItsSizeToReturnTo)
{
    // No entry yet: the fallback size, marked maximized.
    ASSERT_FALSE(m_store.save_maximized("main", { 900, 600 }).is_error());
    EXPECT_EQ(read_text(m_path), R"({"windows":{"main":{"height":600,"maximized":true,"width":900}}})");
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 900, 600 }));
    EXPECT_TRUE(m_store.saved_maximized("main"));

    // A size stored before is kept; saving a size again ends the mark.
    ASSERT_FALSE(m_store.save("main", 1100, 700).is_error());
    EXPECT_FALSE(m_store.saved_maximized("main"));
    ASSERT_FALSE(m_store.save_maximized("main", { 900, 600 }).is_error());
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 1100, 700 }));
    EXPECT_TRUE(m_store.saved_maximized("main"));
    EXPECT_FALSE(m_store.saved_maximized("kolvex-1"));
    ASSERT_FALSE(m_store.save("main", 1000, 640).is_error());
    // A plain save removes the maximized member entirely; it does not write false.
    EXPECT_EQ(read_text(m_path), R"({"windows":{"main":{"height":640,"width":1000}}})");
}

// The mark counts only on a "windows" entry that has a readable size and a boolean true. A missing
// size, the integer 1, a legacy root and a "windows" array all read as not maximized.
TEST_F(WindowSizeStoreTest, OnlyAReadableEntryCountsAsMaximized)
{
    for (char const* text : { R"({"windows":{"main":{"maximized":true}}})", R"({"windows":{"main":{"height":600,"maximized":1,"width":900}}})",
             R"({"height":600,"maximized":true,"width":900})", R"([900,600])", R"({"windows":[1]})" }) {
        seed(text);
        EXPECT_FALSE(m_store.saved_maximized("main")) << text;
    }
    // A damaged entry is replaced by the fallback.
    seed(R"({"windows":{"main":{"height":-1,"width":900}}})");
    ASSERT_FALSE(m_store.save_maximized("main", { 900, 600 }).is_error());
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 900, 600 }));
    EXPECT_TRUE(m_store.saved_maximized("main"));
}

// The legacy root form answers only for "main". The next save writes the "windows" form and drops
// the root width and height.
TEST_F(WindowSizeStoreTest, ReadsTheLegacyRootForMainOnlyAndDropsItOnSave)
{
    seed(R"({"width":1000,"height":700})");
    EXPECT_EQ(m_store.saved("main"), (SavedSize { 1000, 700 }));
    EXPECT_EQ(m_store.saved("kolvex-1"), std::nullopt);
    ASSERT_FALSE(m_store.save("kolvex-1", 500, 400).is_error());
    EXPECT_EQ(read_text(m_path), R"({"windows":{"kolvex-1":{"height":400,"width":500}}})");
}

struct FileCase {
    char const* name;
    char const* text;
    std::optional<SavedSize> main;
    char const* after_save;
};

void PrintTo(FileCase const& c, std::ostream* os) { *os << c.name; }

// Reuses the store fixture, so each case gets a new folder, path and store.
class WindowSizeFiles : public WindowSizeStoreTest, public testing::WithParamInterface<FileCase> { };

// Saving another label shows which parts of the seeded file survive.
TEST_P(WindowSizeFiles, ReadsWhatItCanAndSavesOverTheRest)
{
    auto const& c = GetParam();
    seed(c.text);
    EXPECT_EQ(m_store.saved("main"), c.main);
    ASSERT_FALSE(m_store.save("kolvex-2", 640, 480).is_error());
    EXPECT_EQ(read_text(m_path), c.after_save);
}

// Unreadable entries such as a partial object or 800.5 are kept exactly as they were. A pair entry
// is both read and kept as an array. A "windows" member that is not an object is replaced, while
// "a" stays.
INSTANTIATE_TEST_SUITE_P(Files, WindowSizeFiles,
    testing::Values(
        // Legacy members are ignored while "windows" exists.
        FileCase { "legacy beside windows", R"({"height":700,"width":1000,"windows":{}})", std::nullopt,
            R"({"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        // A root array of two integers is the legacy form too.
        FileCase { "root pair", "[1,2]", SavedSize { 1, 2 }, R"({"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        // Damaged files read as nothing and are replaced by the next save.
        FileCase { "corrupt", R"({"windows":{"main":)", std::nullopt, R"({"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        FileCase { "empty", "", std::nullopt, R"({"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        FileCase { "not UTF-8", "{\"windows\":{\"m\xff\":{}}}", std::nullopt, R"({"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        FileCase { "windows not an object", R"({"windows":[1],"a":1})", std::nullopt,
            R"({"a":1,"windows":{"kolvex-2":{"height":480,"width":640}}})" },
        // Partial or invalid entries read as nothing; other entries stay.
        FileCase { "partial entry", R"({"windows":{"main":{"width":800}}})", std::nullopt,
            R"({"windows":{"kolvex-2":{"height":480,"width":640},"main":{"width":800}}})" },
        FileCase { "fraction", R"({"windows":{"main":{"width":800.5,"height":600}}})", std::nullopt,
            R"({"windows":{"kolvex-2":{"height":480,"width":640},"main":{"height":600,"width":800.5}}})" },
        FileCase { "pair entry", R"({"windows":{"main":[800,600]}})", SavedSize { 800, 600 },
            R"({"windows":{"kolvex-2":{"height":480,"width":640},"main":[800,600]}})" }));

// Without a folder, reads return nothing and saves report that the folder is unavailable.
TEST_F(WindowSizeStoreTest, WithoutAFolderSavesFailAndReadsAnswerNothing)
{
    WindowSizeStore store(std::nullopt);
    EXPECT_EQ(store.save("main", 900, 600).error(), "app data directory unavailable");
    EXPECT_EQ(store.saved("main"), std::nullopt);
}

// A plain file named "data" stands where the folder must be created, so creating the folder fails.
// The error carries the OS error text.
TEST_F(WindowSizeStoreTest, ReportsAFolderThatCannotBeMade)
{
    write_text(m_folder / "data", "a file where the folder should be");
    auto result = m_store.save("main", 900, 600);
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

// After the save the link is still a link, and the file it points to holds the merged content.
TEST_F(WindowSizeStoreTest, ReplacesTheTargetOfASymlinkedFile)
{
    // Users who keep their settings in a dotfiles repository link the file.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
    std::string const real = m_folder / "real-window-size.json";
    write_text(real, R"({"windows":{"main":{"height":600,"width":900}}})");
    std::filesystem::create_symlink(real, m_path);
    ASSERT_FALSE(m_store.save("kolvex-3", 700, 500).is_error());
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(read_text(real), R"({"windows":{"kolvex-3":{"height":500,"width":700},"main":{"height":600,"width":900}}})");
}

}
