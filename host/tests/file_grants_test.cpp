#include "core/file_grants.hpp"

#include "temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

using kolvex::FileGrants;
using kolvex::FileOperation;
using kolvex::WriteMode;
using kolvex::testing_support::TempFolder;
using kolvex::testing_support::write_text;

// A world with one chosen file, one chosen folder and their neighbours:
//   chosen.kolvex        granted file
//   other.kolvex         never chosen
//   export/              granted folder, holding old.png and sub/deep.png
//   link-out -> other.kolvex, export/escape -> ../ (links that lead out)
//   export/inner.png -> ../other.kolvex
//   alias.kolvex -> chosen.kolvex
class FileGrantsTest : public testing::Test {
protected:
    TempFolder m_root;
    FileGrants m_grants;

    void SetUp() override
    {
        write_text(m_root / "chosen.kolvex", "board");
        write_text(m_root / "other.kolvex", "secret");
        std::filesystem::create_directories(m_root / "export/sub");
        write_text(m_root / "export/old.png", "old");
        write_text(m_root / "export/sub/deep.png", "deep");
        std::filesystem::create_symlink(m_root / "other.kolvex", m_root / "link-out");
        std::filesystem::create_directory_symlink(m_root.path(), m_root / "export/escape");
        std::filesystem::create_symlink(m_root / "other.kolvex", m_root / "export/inner.png");
        std::filesystem::create_symlink(m_root / "chosen.kolvex", m_root / "alias.kolvex");
        ASSERT_FALSE(m_grants.grant_file(m_root / "chosen.kolvex").is_error());
        ASSERT_FALSE(m_grants.grant_folder(m_root / "export").is_error());
    }
};

struct AllowedCase {
    char const* path;
    FileOperation operation;
    char const* acts_on;
    WriteMode mode;
};

void PrintTo(AllowedCase const& c, std::ostream* os) { *os << c.path << " op " << static_cast<int>(c.operation); }

class Allowed : public FileGrantsTest, public testing::WithParamInterface<AllowedCase> { };

TEST_P(Allowed, PermitsWhatTheDialogsGranted)
{
    auto const& c = GetParam();
    auto access = m_grants.check(m_root / c.path, c.operation);
    ASSERT_FALSE(access.is_error()) << access.error();
    EXPECT_EQ(access.value().path, m_root / c.acts_on);
    EXPECT_EQ(access.value().write_mode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Grants, Allowed,
    testing::Values(
        // A chosen file: read, replace, inspect; also under another spelling.
        AllowedCase { "chosen.kolvex", FileOperation::Read, "chosen.kolvex", WriteMode::Replace },
        AllowedCase { "chosen.kolvex", FileOperation::Write, "chosen.kolvex", WriteMode::Replace },
        AllowedCase { "chosen.kolvex", FileOperation::Inspect, "chosen.kolvex", WriteMode::Replace },
        AllowedCase { ".//chosen.kolvex", FileOperation::Read, "chosen.kolvex", WriteMode::Replace },
        AllowedCase { "alias.kolvex", FileOperation::Write, "chosen.kolvex", WriteMode::Replace },
        // A chosen folder: list and inspect it.
        AllowedCase { "export", FileOperation::ListFolder, "export", WriteMode::Replace },
        AllowedCase { "export/", FileOperation::Inspect, "export", WriteMode::Replace },
        // Its direct entries: inspect (the entry itself) and create new files.
        AllowedCase { "export/new.png", FileOperation::Write, "export/new.png", WriteMode::CreateNew },
        AllowedCase { "export/old.png", FileOperation::Write, "export/old.png", WriteMode::CreateNew },
        AllowedCase { "export//./new.png", FileOperation::Inspect, "export/new.png", WriteMode::CreateNew },
        AllowedCase { "export/inner.png", FileOperation::Inspect, "export/inner.png", WriteMode::CreateNew }));

struct RefusedCase {
    char const* path;
    FileOperation operation;
};

void PrintTo(RefusedCase const& c, std::ostream* os) { *os << c.path << " op " << static_cast<int>(c.operation); }

class Refused : public FileGrantsTest, public testing::WithParamInterface<RefusedCase> { };

TEST_P(Refused, RefusesEverythingElseWithAClearMessage)
{
    auto const& c = GetParam();
    std::string const path = c.path[0] == '/' ? std::string(c.path) : m_root / c.path;
    auto access = m_grants.check(path, c.operation);
    ASSERT_TRUE(access.is_error()) << "allowed: " << access.value().path;
    EXPECT_FALSE(access.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Grants, Refused,
    testing::Values(
        // Never chosen.
        RefusedCase { "other.kolvex", FileOperation::Read },
        RefusedCase { "other.kolvex", FileOperation::Write },
        RefusedCase { "other.kolvex", FileOperation::Inspect },
        RefusedCase { "/etc/passwd", FileOperation::Read },
        RefusedCase { "", FileOperation::ListFolder },
        // A file grant lists nothing; a folder grant reads and replaces nothing.
        RefusedCase { "chosen.kolvex", FileOperation::ListFolder },
        RefusedCase { "export/old.png", FileOperation::Read },
        RefusedCase { "export", FileOperation::Write },
        RefusedCase { "export/sub", FileOperation::ListFolder },
        // Only direct entries of the folder.
        RefusedCase { "export/sub/deep.png", FileOperation::Inspect },
        RefusedCase { "export/sub/new.png", FileOperation::Write },
        // ".." is refused outright, even where it would land inside a grant.
        RefusedCase { "export/../other.kolvex", FileOperation::Read },
        RefusedCase { "export/sub/../new.png", FileOperation::Write },
        // Links lead neither out of a grant nor into a file by another name.
        RefusedCase { "link-out", FileOperation::Read },
        RefusedCase { "export/inner.png", FileOperation::Read },
        RefusedCase { "export/escape/other.kolvex", FileOperation::Read },
        RefusedCase { "export/escape/new.png", FileOperation::Write },
        // Under a folder that does not exist.
        RefusedCase { "missing/chosen.kolvex", FileOperation::Read }));

TEST_F(FileGrantsTest, RelativePathsAndDotDotAreRefusedByName)
{
    EXPECT_EQ(m_grants.check("chosen.kolvex", FileOperation::Read).error(), "“chosen.kolvex” is not an absolute path");
    EXPECT_EQ(m_grants.check(m_root / "export/../chosen.kolvex", FileOperation::Read).error(),
        "“" + (m_root / "export/../chosen.kolvex") + "” must not contain “..”");
    EXPECT_EQ(m_grants.check(m_root / "other.kolvex", FileOperation::Read).error(),
        "Access to “" + (m_root / "other.kolvex") + "” is not allowed: only files and folders chosen in a dialog can be used");
}

TEST_F(FileGrantsTest, AGrantedSaveTargetThatDoesNotExistYetCanBeWritten)
{
    ASSERT_FALSE(m_grants.grant_file(m_root / "new-board.kolvex").is_error());
    auto access = m_grants.check(m_root / "new-board.kolvex", FileOperation::Write);
    ASSERT_FALSE(access.is_error());
    EXPECT_EQ(access.value().write_mode, WriteMode::Replace);
    // Granting is exact: a neighbour of the same stem stays refused.
    EXPECT_TRUE(m_grants.check(m_root / "new-board", FileOperation::Write).is_error());
}

TEST_F(FileGrantsTest, GrantsNeedAnExistingFolder)
{
    EXPECT_TRUE(m_grants.grant_file(m_root / "missing/x.kolvex").is_error());
    EXPECT_TRUE(m_grants.grant_folder(m_root / "missing").is_error());
    EXPECT_TRUE(m_grants.grant_file("relative.kolvex").is_error());
}

TEST(NormalizeAbsolutePath, DropsEmptyAndDotParts)
{
    EXPECT_EQ(kolvex::normalize_absolute_path("//a/./b//c/").value(), "/a/b/c");
    EXPECT_EQ(kolvex::normalize_absolute_path("/").value(), "/");
    EXPECT_TRUE(kolvex::normalize_absolute_path("/a/..").is_error());
    EXPECT_TRUE(kolvex::normalize_absolute_path(std::string("/a\0b", 4)).is_error());
}

}

namespace {

// A drop of one file and one folder beside a chosen board:
//   dropped.png          dropped file; sibling.png beside it
//   pics/                dropped folder, holding a.png, notes.txt, sub/b.png
//   board.kolvex         chosen in a dialog, then dropped too
class DropGrantsTest : public testing::Test {
protected:
    TempFolder m_root;
    FileGrants m_grants;

    void SetUp() override
    {
        write_text(m_root / "dropped.png", "png");
        write_text(m_root / "sibling.png", "secret");
        write_text(m_root / "board.kolvex", "board");
        std::filesystem::create_directories(m_root / "pics/sub");
        write_text(m_root / "pics/a.png", "a");
        write_text(m_root / "pics/notes.txt", "n");
        write_text(m_root / "pics/sub/b.png", "b");
        ASSERT_FALSE(m_grants.grant_file(m_root / "board.kolvex").is_error());
        ASSERT_FALSE(m_grants.grant_dropped_file(m_root / "dropped.png").is_error());
        ASSERT_FALSE(m_grants.grant_dropped_folder(m_root / "pics").is_error());
        ASSERT_FALSE(m_grants.grant_dropped_file(m_root / "board.kolvex").is_error());
    }
};

struct DropCase {
    char const* path;
    FileOperation operation;
    bool is_allowed;
};

void PrintTo(DropCase const& c, std::ostream* os) { *os << c.path << " op " << static_cast<int>(c.operation); }

class DropGrants : public DropGrantsTest, public testing::WithParamInterface<DropCase> { };

TEST_P(DropGrants, ReadOnlyAndOneLevelDeep)
{
    auto const& c = GetParam();
    auto access = m_grants.check(m_root / c.path, c.operation);
    EXPECT_EQ(!access.is_error(), c.is_allowed) << (access.is_error() ? access.error() : access.value().path);
}

INSTANTIATE_TEST_SUITE_P(Drops, DropGrants,
    testing::Values(
        // A dropped file is read and inspected, never written or listed; its sibling stays closed.
        DropCase { "dropped.png", FileOperation::Read, true },
        DropCase { "dropped.png", FileOperation::Inspect, true },
        DropCase { "dropped.png", FileOperation::Write, false },
        DropCase { "dropped.png", FileOperation::ListFolder, false },
        DropCase { "sibling.png", FileOperation::Read, false },
        // A dropped folder is listed and inspected; its direct regular files read.
        DropCase { "pics", FileOperation::ListFolder, true },
        DropCase { "pics", FileOperation::Inspect, true },
        DropCase { "pics/a.png", FileOperation::Read, true },
        DropCase { "pics/notes.txt", FileOperation::Inspect, true },
        // Nothing deeper, no writes, no new files (links: see the file commands).
        DropCase { "pics/sub/b.png", FileOperation::Read, false },
        DropCase { "pics/sub", FileOperation::ListFolder, false },
        DropCase { "pics/a.png", FileOperation::Write, false },
        DropCase { "pics/new.png", FileOperation::Write, false },
        DropCase { "pics", FileOperation::Write, false },
        // A file chosen in a dialog keeps its rights when it is dropped too.
        DropCase { "board.kolvex", FileOperation::Write, true },
        DropCase { "board.kolvex", FileOperation::Read, true }));

TEST_F(DropGrantsTest, AFolderEntryIsReadAsItself)
{
    auto access = m_grants.check(m_root / "pics//a.png", FileOperation::Read);
    ASSERT_FALSE(access.is_error()) << access.error();
    EXPECT_EQ(access.value().path, m_root / "pics/a.png");
}

TEST_F(DropGrantsTest, ADialogLaterGrantsItsFullRights)
{
    ASSERT_FALSE(m_grants.grant_file(m_root / "dropped.png").is_error());
    EXPECT_FALSE(m_grants.check(m_root / "dropped.png", FileOperation::Write).is_error());
}

TEST_F(DropGrantsTest, AFileThatIsGoneOrNotThereCannotBeGranted)
{
    EXPECT_TRUE(m_grants.grant_dropped_file(m_root / "missing.png").is_error());
    EXPECT_TRUE(m_grants.grant_dropped_folder(m_root / "missing").is_error());
}

TEST(Utf8Names, TellsNamesThatAreNotUtf8AndReplacesOnlyTheirBadBytes)
{
    struct Case {
        std::string text;
        bool is_valid;
        std::string readable;
    };
    std::vector<Case> const cases {
        // Valid: plain, two-, three- and four-byte sequences.
        { "/home/a/board.kolvex", true, "/home/a/board.kolvex" },
        { "/home/a/Éte\xCC\x81 日本 \xF0\x9F\x8E\xA8.png", true, "/home/a/Éte\xCC\x81 日本 \xF0\x9F\x8E\xA8.png" },
        // Invalid: a Latin-1 byte, a cut sequence, an overlong slash, a surrogate.
        { "/home/a/caf\xE9.png", false, "/home/a/caf\xEF\xBF\xBD.png" },
        { "/home/a/x\xE6\x97", false, "/home/a/x\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/home/\xC0\xAF", false, "/home/\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/\xED\xA0\x80", false, "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(kolvex::is_valid_utf8(c.text), c.is_valid) << c.text;
        EXPECT_EQ(kolvex::readable_path(c.text), c.readable) << c.text;
        EXPECT_TRUE(kolvex::is_valid_utf8(kolvex::readable_path(c.text))) << c.text;
    }
}

TEST(Utf8Names, RefusesToGrantANameThatIsNotUtf8AndAnswersForItsReadableForm)
{
    TempFolder root;
    auto const real = root / "caf\xE9.png";
    write_text(real, "picture");
    FileGrants grants;
    auto granted = grants.grant_dropped_file(real);
    ASSERT_TRUE(granted.is_error());
    EXPECT_EQ(granted.error(), "This file's name cannot be read");
    auto const readable = kolvex::readable_path(real);
    grants.mark_unreadable(readable);
    auto checked = grants.check(readable, FileOperation::Read);
    ASSERT_TRUE(checked.is_error());
    EXPECT_EQ(checked.error(), "This file's name cannot be read");
}

}
