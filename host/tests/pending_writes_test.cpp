/*
 * Tests PendingWrites, which keeps AtomicFileWriter objects under tokens, each tied to the window
 * name that began it. append adds bytes to a temporary file beside the target, commit puts that
 * file in place, and abandon or abandon_all_of discard it. Before each test the fixture writes
 * "old board" to board.kolvex in a fresh folder. create opens that folder and makes a writer, and
 * begin registers one under an owner. Counting the entries in the folder shows when a temporary
 * file exists and when it has gone.
 */
#include "core/pending_writes.hpp"

#include "temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using kolvex::AtomicFileWriter;
using kolvex::PendingWrites;
using kolvex::testing_support::bytes_of;
using kolvex::testing_support::entries_in;
using kolvex::testing_support::read_text;
using kolvex::testing_support::TempFolder;
using kolvex::testing_support::write_text;

// A board file with an old version, and a write in pieces begun on it.
class PendingWritesTest : public testing::Test {
protected:
    TempFolder m_folder;
    PendingWrites m_writes;
    // Declared after m_folder, so m_folder is already built when this initialiser uses it.
    std::string m_path = m_folder / "board.kolvex";

    void SetUp() override { write_text(m_path, "old board"); }

    kolvex::Result<AtomicFileWriter> create(std::string const& name, AtomicFileWriter::Mode mode)
    {
        auto folder = kolvex::Folder::open(m_folder.path(), kolvex::FolderCheck::None);
        // The folder's error is rewrapped because its result type differs from the writer's.
        if (folder.is_error())
            return kolvex::Error { folder.error() };
        return AtomicFileWriter::create(folder.value(), name, mode);
    }

    std::string begin(std::string const& owner = "main")
    {
        auto writer = create("board.kolvex", AtomicFileWriter::Mode::Replace);
        // EXPECT rather than ASSERT because the function returns a value; error() is read only
        // when there is one.
        EXPECT_FALSE(writer.is_error()) << (writer.is_error() ? writer.error() : "");
        return m_writes.begin(std::move(writer).value(), owner);
    }
};

TEST_F(PendingWritesTest, PutsThePiecesInPlaceOnlyWhenCommitted)
{
    auto token = begin();
    ASSERT_FALSE(m_writes.append(token, "main", bytes_of("new ")).is_error());
    ASSERT_FALSE(m_writes.append(token, "main", bytes_of("board")).is_error());
    EXPECT_EQ(read_text(m_path), "old board");
    // Two entries: the untouched board and the temporary holding the pieces.
    EXPECT_EQ(entries_in(m_folder.path()), 2u);
    ASSERT_FALSE(m_writes.commit(token, "main").is_error());
    EXPECT_EQ(read_text(m_path), "new board");
    // The temporary has replaced the board, leaving one entry.
    EXPECT_EQ(entries_in(m_folder.path()), 1u);
    EXPECT_EQ(m_writes.size(), 0u);
}

// Every way a write can end without a commit leaves the old file and no
// temporary file behind.
enum class Ending {
    Abandoned,
    OwnerGone,
    WriterDropped,
};

class AbandonedWriteTest : public PendingWritesTest, public testing::WithParamInterface<Ending> { };

TEST_P(AbandonedWriteTest, LeavesTheOldFileAndNoTemporaryFile)
{
    auto token = begin();
    ASSERT_FALSE(m_writes.append(token, "main", bytes_of("half a bo")).is_error());
    switch (GetParam()) {
    case Ending::Abandoned:
        m_writes.abandon(token, "main");
        break;
    case Ending::OwnerGone:
        m_writes.abandon_all_of("main");
        break;
    // A second writer on the same name gets bytes and then leaves scope at the end of this block
    // without a commit. The pending write is abandoned too, so the count below covers both
    // temporaries.
    case Ending::WriterDropped: {
        // A writer on its own, ended without a commit.
        auto writer = create("board.kolvex", AtomicFileWriter::Mode::Replace);
        ASSERT_FALSE(writer.is_error());
        ASSERT_FALSE(writer.value().append(bytes_of("half")).is_error());
        m_writes.abandon(token, "main");
        break;
    }
    }
    EXPECT_EQ(read_text(m_path), "old board");
    // Only board.kolvex is left, so every temporary in the case was removed.
    EXPECT_EQ(entries_in(m_folder.path()), 1u);
    // Once ended, the token is unknown to both append and commit.
    EXPECT_TRUE(m_writes.append(token, "main", bytes_of("x")).is_error());
    EXPECT_TRUE(m_writes.commit(token, "main").is_error());
}

INSTANTIATE_TEST_SUITE_P(Endings, AbandonedWriteTest, testing::Values(Ending::Abandoned, Ending::OwnerGone, Ending::WriterDropped),
    [](testing::TestParamInfo<Ending> const& info) {
        switch (info.param) {
        case Ending::Abandoned:
            return "Abandoned";
        case Ending::OwnerGone:
            return "OwnerGone";
        case Ending::WriterDropped:
            return "WriterDropped";
        }
        return "Unknown";
    });

TEST_F(PendingWritesTest, AnswersOnlyTheWindowThatBeganTheWrite)
{
    auto token = begin("main");
    // Another owner gets the same message that RefusesAnUnknownToken expects for a token never
    // issued.
    EXPECT_EQ(m_writes.append(token, "other", bytes_of("x")).error(), "no file is being written under this token");
    EXPECT_TRUE(m_writes.commit(token, "other").is_error());
    m_writes.abandon(token, "other");
    m_writes.abandon_all_of("other");
    // Abandon calls from the other owner removed nothing; the write still belongs to main.
    EXPECT_EQ(m_writes.size(), 1u);
    ASSERT_FALSE(m_writes.append(token, "main", bytes_of("mine")).is_error());
    ASSERT_FALSE(m_writes.commit(token, "main").is_error());
    EXPECT_EQ(read_text(m_path), "mine");
}

// The temporary file names its writer, so one left by a killed host is
// known as stale and removed by the next write of the name.
TEST_F(PendingWritesTest, NamesItsTemporaryForThisProcessAndRemovesThoseOfDeadWriters)
{
    // A process id larger than any the kernel hands out.
    std::string const stale = kolvex::temporary_name_for("board.kolvex", 4194305 + 17, 2);
    write_text(m_folder / stale, "half");
    auto writer = create("board.kolvex", AtomicFileWriter::Mode::Replace);
    ASSERT_FALSE(writer.is_error()) << writer.error();
    // The temporary's name starts with a dot, the target name and this process's id.
    EXPECT_TRUE(writer.value().temporary_name().starts_with(".board.kolvex." + std::to_string(::getpid()) + "."))
        << writer.value().temporary_name();
    EXPECT_FALSE(std::filesystem::exists(m_folder / stale));
    // Two entries: the old board and the new writer's temporary; the stale file is gone.
    EXPECT_EQ(entries_in(m_folder.path()), 2u);
}

TEST_F(PendingWritesTest, RefusesAnUnknownToken)
{
    EXPECT_EQ(m_writes.commit("0123", "main").error(), "no file is being written under this token");
}

TEST_F(PendingWritesTest, CreatesANewFileThatAppearedMeanwhileNever)
{
    std::string const fresh = m_folder / "fresh.png";
    auto writer = create("fresh.png", AtomicFileWriter::Mode::CreateNew);
    ASSERT_FALSE(writer.is_error());
    auto token = m_writes.begin(std::move(writer).value(), "main");
    ASSERT_FALSE(m_writes.append(token, "main", bytes_of("ours")).is_error());
    // The target appears after the write began and before it is committed.
    write_text(fresh, "theirs");
    // CreateNew refuses at commit and leaves the other file as it was.
    EXPECT_EQ(m_writes.commit(token, "main").error(), "Refusing to overwrite fresh.png");
    EXPECT_EQ(read_text(fresh), "theirs");
    // fresh.png and board.kolvex only, so the refused commit also removed its temporary.
    EXPECT_EQ(entries_in(m_folder.path()), 2u);
    // Once the file exists, creating a writer for it is refused at once with the same message.
    EXPECT_EQ(create("fresh.png", AtomicFileWriter::Mode::CreateNew).error(), "Refusing to overwrite fresh.png");
}

}
