#include "core/file_io.hpp"

#include "temp_folder.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using kolvex::testing_support::bytes_of;
using kolvex::testing_support::entries_in;
using kolvex::testing_support::read_text;
using kolvex::testing_support::TempFolder;
using kolvex::testing_support::write_text;

// Makes writes beyond `limit` bytes fail with EFBIG for the test's duration:
// a real failure in the middle of writing the bytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered { limit, m_saved.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_saved {};
    void (*m_old_handler)(int) {};
};

TEST(WriteFileAtomically, CreatesAndReplacesWholeFiles)
{
    TempFolder folder;
    std::string const path = folder / "board.kolvex";
    ASSERT_FALSE(kolvex::write_file_atomically(path, bytes_of("first")).is_error());
    EXPECT_EQ(read_text(path), "first");
    ASSERT_FALSE(kolvex::write_file_atomically(path, bytes_of("second, longer")).is_error());
    EXPECT_EQ(read_text(path), "second, longer");
    ASSERT_FALSE(kolvex::write_file_atomically(path, bytes_of("")).is_error());
    EXPECT_EQ(read_text(path), "");
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(WriteFileAtomically, LeavesTheOldFileIntactWhenTheWriteFails)
{
    TempFolder folder;
    std::string const path = folder / "board.kolvex";
    write_text(path, "the board the user saved yesterday");
    std::string const big(1 << 20, 'x');
    kolvex::Result<void> result;
    {
        FileSizeLimit limit(4096);
        result = kolvex::write_file_atomically(path, bytes_of(big));
    }
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
    EXPECT_EQ(read_text(path), "the board the user saved yesterday");
    EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(WriteFileAtomically, LeavesTheOldFileWhenTheFolderIsReadOnly)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    TempFolder folder;
    std::string const path = folder / "board.kolvex";
    write_text(path, "old");
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto result = kolvex::write_file_atomically(path, bytes_of("new"));
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_text(path), "old");
}

TEST(WriteFileAtomically, ReplacesTheLinkTargetAndKeepsPermissions)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "elsewhere");
    std::string const target = folder / "elsewhere/real.kolvex";
    write_text(target, "old");
    ::chmod(target.c_str(), 0600);
    std::filesystem::create_symlink(target, folder / "link.kolvex");
    ASSERT_FALSE(kolvex::write_file_atomically(folder / "link.kolvex", bytes_of("new")).is_error());
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.kolvex"));
    EXPECT_EQ(read_text(target), "new");
    struct stat status { };
    ::stat(target.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomically, RefusesAFolder)
{
    TempFolder folder;
    EXPECT_TRUE(kolvex::write_file_atomically(folder.path(), bytes_of("x")).is_error());
    EXPECT_TRUE(std::filesystem::is_directory(folder.path()));
}

TEST(CreateFileExclusively, WritesNewFilesAndNeverReplaces)
{
    TempFolder folder;
    ASSERT_FALSE(kolvex::create_file_exclusively(folder / "shot.png", bytes_of("png")).is_error());
    EXPECT_EQ(read_text(folder / "shot.png"), "png");
    // An existing file, a folder or a (dangling) link keep their name.
    EXPECT_EQ(kolvex::create_file_exclusively(folder / "shot.png", bytes_of("other")).error(), "Refusing to overwrite shot.png");
    EXPECT_EQ(read_text(folder / "shot.png"), "png");
    std::filesystem::create_symlink(folder / "nowhere", folder / "trap.png");
    EXPECT_EQ(kolvex::create_file_exclusively(folder / "trap.png", bytes_of("x")).error(), "Refusing to overwrite trap.png");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    EXPECT_EQ(entries_in(folder.path()), 2u);
}

TEST(CreateFileExclusively, LeavesNothingWhenTheWriteFails)
{
    TempFolder folder;
    std::string const big(1 << 20, 'x');
    kolvex::Result<void> result;
    {
        FileSizeLimit limit(4096);
        result = kolvex::create_file_exclusively(folder / "big.png", bytes_of(big));
    }
    EXPECT_TRUE(result.is_error());
    EXPECT_EQ(entries_in(folder.path()), 0u);
}

TEST(ReadFile, ReadsBytesAndReportsTheOsError)
{
    TempFolder folder;
    std::string const content("a\0b\xff", 4);
    write_text(folder / "bin", content);
    auto bytes = kolvex::read_file(folder / "bin");
    ASSERT_FALSE(bytes.is_error());
    EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), content);
    EXPECT_EQ(kolvex::read_file(folder / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(kolvex::read_file(folder.path()).error(), "Is a directory (os error 21)");
}

TEST(ReadFile, WithoutFollowingLinksReadsOnlyARegularFileItself)
{
    TempFolder folder;
    write_text(folder / "a.png", "a");
    std::filesystem::create_symlink(folder / "a.png", folder / "link.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(kolvex::read_file(folder / "a.png", kolvex::FollowLinks::No).is_error());
    EXPECT_TRUE(kolvex::read_file(folder / "link.png", kolvex::FollowLinks::No).is_error());
    // A pipe would block the read forever; it is refused at once.
    EXPECT_TRUE(kolvex::read_file(folder / "pipe.png", kolvex::FollowLinks::No).is_error());
    EXPECT_FALSE(kolvex::read_file(folder / "link.png").is_error());
}

TEST(ReadDirectory, ListsEntriesSortedWithTheirKinds)
{
    TempFolder folder;
    write_text(folder / "b.png", "x");
    std::filesystem::create_directory(folder / "a");
    std::filesystem::create_symlink(folder / "b.png", folder / "c.png");
    auto entries = kolvex::read_directory(folder.path());
    ASSERT_FALSE(entries.is_error());
    ASSERT_EQ(entries.value().size(), 3u);
    EXPECT_EQ(entries.value()[0].name, "a");
    EXPECT_TRUE(entries.value()[0].is_directory);
    EXPECT_TRUE(entries.value()[1].is_file);
    EXPECT_TRUE(entries.value()[2].is_symlink);
    EXPECT_TRUE(entries.value()[2].is_file);
    EXPECT_TRUE(kolvex::read_directory(folder / "b.png").is_error());
}

}
