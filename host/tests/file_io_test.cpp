#include "core/file_io.hpp"

#include "temp_folder.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

std::vector<std::string> temporaries_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        auto const name = entry.path().filename().string();
        if (name.ends_with(".tmp"))
            names.push_back(name);
    }
    return names;
}

// A save killed mid-write (kill -9) never damages the old file, and the
// next save of that file removes the temporaries the dead writers left.
TEST(WriteFileAtomically, SurvivesAKilledWriterAndClearsItsLeftovers)
{
    TempFolder folder;
    std::string const target = folder / "board.kolvex";
    std::string const old_text(1 << 20, 'o');
    write_text(target, old_text);
    std::string const new_text(32 << 20, 'n');
    // Ten kills; more when the last one happened to fall between two
    // writes, so a dead writer's temporary is surely left over.
    bool has_leftover = false;
    for (int round = 0; round < 10 || (!has_leftover && round < 30); ++round) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                (void)kolvex::write_file_atomically(target, bytes_of(new_text));
        }
        // Killed once its own temporary exists, at a different point each round.
        auto const has_own_temporary = [&] {
            auto const mark = "." + std::to_string(child) + ".";
            for (auto const& name : temporaries_in(folder.path())) {
                if (name.find(mark) != std::string::npos)
                    return true;
            }
            return false;
        };
        for (int wait = 0; wait < 60000 && !has_own_temporary(); ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 10));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto const text = read_text(target);
        EXPECT_TRUE(text == old_text || text == new_text) << "round " << round << ": " << text.size() << " bytes";
        has_leftover = !temporaries_in(folder.path()).empty();
        write_text(target, old_text);
    }
    ASSERT_TRUE(has_leftover);
    ASSERT_FALSE(kolvex::write_file_atomically(target, bytes_of("saved")).is_error());
    EXPECT_EQ(read_text(target), "saved");
    EXPECT_EQ(temporaries_in(folder.path()), std::vector<std::string> {});
}

TEST(RemoveStaleTemporaries, KeepsTemporariesOfRunningWritersAndOtherFiles)
{
    TempFolder folder;
    // A process id that cannot be running: larger than any the kernel hands out.
    pid_t const dead = 4194305 + 17;
    std::string const ours = kolvex::temporary_name_for("a.kolvex", ::getpid(), 1);
    std::string const stale = kolvex::temporary_name_for("a.kolvex", dead, 2);
    std::string const other_file = kolvex::temporary_name_for("b.kolvex", dead, 3);
    for (auto const& name : { ours, stale, other_file, std::string(".a.kolvex.x.tmp"), std::string("a.kolvex") })
        write_text(folder / name, "x");
    auto opened = kolvex::Folder::open(folder.path(), kolvex::FolderCheck::MustBeRealPath);
    ASSERT_FALSE(opened.is_error()) << opened.error();
    EXPECT_EQ(kolvex::remove_stale_temporaries(opened.value(), "a.kolvex"), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / stale));
    EXPECT_TRUE(std::filesystem::exists(folder / ours));
    EXPECT_TRUE(std::filesystem::exists(folder / other_file));
    EXPECT_TRUE(std::filesystem::exists(folder / ".a.kolvex.x.tmp"));
    // Any name: the dead writer's temporary of another file goes too.
    std::string const dotted = kolvex::temporary_name_for("my.board.kolvex", dead, 4);
    write_text(folder / dotted, "x");
    EXPECT_EQ(kolvex::remove_stale_temporaries(opened.value(), ""), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder / other_file));
    EXPECT_FALSE(std::filesystem::exists(folder / dotted));
    EXPECT_TRUE(std::filesystem::exists(folder / ours));
    EXPECT_TRUE(std::filesystem::exists(folder / ".a.kolvex.x.tmp"));
}

TEST(Folder, RefusesAPathThatIsNotTheRealLocation)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "alias");
    EXPECT_FALSE(kolvex::Folder::open(folder / "real", kolvex::FolderCheck::MustBeRealPath).is_error());
    EXPECT_TRUE(kolvex::Folder::open(folder / "alias", kolvex::FolderCheck::MustBeRealPath).is_error());
    EXPECT_FALSE(kolvex::Folder::open(folder / "alias", kolvex::FolderCheck::None).is_error());
}

TEST(ReadFile, StopsAtTheSizeLimit)
{
    TempFolder folder;
    write_text(folder / "big", std::string(5000, 'x'));
    EXPECT_EQ(kolvex::read_file(folder / "big", 4096).error(), "“" + (folder / "big") + "” is larger than 4096 bytes");
    EXPECT_EQ(kolvex::read_file(folder / "big", 5000).value().size(), 5000u);
}

}
