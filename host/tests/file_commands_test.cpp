/*
 * Tests the file commands the page uses to read, write, inspect and list files, each gated by
 * FileGrants. Grants cover files and folders chosen in a dialog, plus files and folders dropped on
 * a window. The fixture wires add_file_commands to a table that runs tasks inline, a BinaryStore
 * of bytes the page posted under tokens, and PendingWrites for writes made in pieces. It also
 * supplies a revoke callback that records which window was asked to give back a shared descriptor,
 * and a callback reporting free memory. Each test dispatches a command and inspects the Reply,
 * which is Bytes, JSON, a FileReply carrying a descriptor, or an Error whose exact text is
 * checked.
 */
#include "core/file_commands.hpp"

#include "temp_folder.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using kolvex::Bytes;
using kolvex::Reply;
using kolvex::testing_support::read_text;
using kolvex::testing_support::TempFolder;
using kolvex::testing_support::write_text;

// The table with the file commands, tasks run at once on this thread.
class FileCommandsTest : public testing::Test {
protected:
    TempFolder m_root;
    kolvex::FileGrants m_grants;
    // Holds bytes the page posted, keyed by token. The tests show that an entry is removed after a
    // successful write and also after a refused one.
    kolvex::BinaryStore m_binaries;
    // Writes in pieces, keyed by token and window label. Its size drops to zero after an abort or
    // a failed finish.
    kolvex::PendingWrites m_writes;
    // The spawner runs each task inline with a default stop_token, so task commands answer before
    // dispatch returns and call() can read the answer at once.
    kolvex::CommandTable m_table { [](std::function<void(std::stop_token)> task) { task({}); } };
    // What the page's process was asked to give back, with the board as it
    // was at that moment; and what it answers.
    std::vector<std::string> m_revoked;
    // When this is not empty, the revoke callback fails with this text instead of succeeding.
    std::string m_failed_revoke;
    // Starts far above the size of any file these tests write. The memory test lowers it or sets
    // it to nullopt.
    std::optional<std::uint64_t> m_available_memory { 1'000'000'000'000 };

    void SetUp() override
    {
        // Only board.kolvex is granted as a file and export as a folder. private.txt stays
        // ungranted so refusals can be checked against it, and taken.png already exists in export
        // so create-only writes have something to refuse.
        kolvex::add_file_commands(m_table, m_grants, m_binaries, m_writes,
            [this](std::string const& window, std::string const& token) -> kolvex::Result<void> {
                // The board is read inside the callback, so a test can tell whether the old file
                // was still in place when the page was asked.
                m_revoked.push_back(window + " " + token + " " + read_text(m_root / "board.kolvex"));
                if (!m_failed_revoke.empty())
                    return kolvex::Error { m_failed_revoke };
                return {};
            },
            [this] { return m_available_memory; });
        write_text(m_root / "board.kolvex", "old board");
        write_text(m_root / "private.txt", "secret");
        std::filesystem::create_directory(m_root / "export");
        write_text(m_root / "export/taken.png", "theirs");
        ASSERT_FALSE(m_grants.grant_file(m_root / "board.kolvex").is_error());
        ASSERT_FALSE(m_grants.grant_folder(m_root / "export").is_error());
    }

    Reply call(std::string name, nlohmann::json args)
    {
        // If nothing answers, the optional stays empty; EXPECT_TRUE then fails the test, and a `no
        // answer` error is returned instead of dereferencing an empty optional.
        std::optional<Reply> answer;
        kolvex::Invocation invocation;
        invocation.name = std::move(name);
        invocation.args = std::move(args);
        invocation.window_label = "main";
        // The responder captures the local answer by reference. This relies on the inline spawner
        // finishing the task before call() returns.
        invocation.responder = kolvex::Responder([&](Reply reply) { answer = std::move(reply); });
        m_table.dispatch(std::move(invocation));
        EXPECT_TRUE(answer.has_value());
        return answer ? std::move(*answer) : Reply { kolvex::Error { "no answer" } };
    }

    // Stores the text in the BinaryStore and returns the token that fs.writeFile takes as its
    // bytes argument.
    std::string post(std::string const& text) { return m_binaries.put(Bytes(text.begin(), text.end())); }

    static std::string error_of(Reply const& reply)
    {
        // Any reply that is not an Error gives an empty string, which the tests read as success.
        auto const* error = std::get_if<kolvex::Error>(&reply);
        return error ? error->message : "";
    }
};

TEST_F(FileCommandsTest, ReadsAndReplacesAChosenFile)
{
    auto read = call("fs.readFile", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<Bytes>(read)) << error_of(read);
    EXPECT_EQ(std::get<Bytes>(read), Bytes({ 'o', 'l', 'd', ' ', 'b', 'o', 'a', 'r', 'd' }));

    auto written = call("fs.writeFile", { { "path", m_root / "board.kolvex" }, { "bytes", post("new board") } });
    EXPECT_EQ(std::get<kolvex::JsonReply>(written), nullptr) << error_of(written);
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "new board");
    // A successful write takes its bytes out of the store, leaving it empty.
    EXPECT_EQ(m_binaries.size(), 0u);
}

TEST_F(FileCommandsTest, ReadsWhatWasDroppedAndWritesNothing)
{
    std::filesystem::create_directories(m_root / "drop/sub");
    write_text(m_root / "drop/a.png", "a");
    write_text(m_root / "drop/sub/b.png", "b");
    write_text(m_root / "dropped.png", "d");
    // The link lies inside the dropped folder but points at the ungranted private.txt.
    std::filesystem::create_symlink(m_root / "private.txt", m_root / "drop/link.png");
    ASSERT_FALSE(m_grants.grant_dropped_folder(m_root / "drop").is_error());
    ASSERT_FALSE(m_grants.grant_dropped_file(m_root / "dropped.png").is_error());

    EXPECT_TRUE(std::holds_alternative<Bytes>(call("fs.readFile", { { "path", m_root / "dropped.png" } })));
    EXPECT_TRUE(std::holds_alternative<Bytes>(call("fs.readFile", { { "path", m_root / "drop/a.png" } })));
    auto listing = call("fs.readDir", { { "path", m_root / "drop" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(listing)) << error_of(listing);
    // The listing has three entries, a.png, sub and link.png: it includes the subfolder and the
    // link even though neither can be read.
    EXPECT_EQ(std::get<kolvex::JsonReply>(listing).size(), 3u);
    // A link in the dropped folder is not followed out of it, nor is a subfolder entered.
    EXPECT_FALSE(error_of(call("fs.readFile", { { "path", m_root / "drop/link.png" } })).empty());
    EXPECT_FALSE(error_of(call("fs.readFile", { { "path", m_root / "drop/sub/b.png" } })).empty());
    // A drop is no consent to write.
    EXPECT_FALSE(error_of(call("fs.writeFile", { { "path", m_root / "dropped.png" }, { "bytes", post("x") } })).empty());
    EXPECT_FALSE(error_of(call("fs.writeFile", { { "path", m_root / "drop/new.png" }, { "bytes", post("x") } })).empty());
    EXPECT_EQ(read_text(m_root / "dropped.png"), "d");
    EXPECT_FALSE(std::filesystem::exists(m_root / "drop/new.png"));
}

TEST_F(FileCommandsTest, RefusesPathsNobodyChoseAndDropsTheirBytes)
{
    // The refusal quotes the full path in curly quotes. Reading, writing, checking existence and
    // listing all give the same text, so fs.exists answers with the refusal rather than with
    // false.
    std::string const refusal = "Access to “" + (m_root / "private.txt")
        + "” is not allowed: only files and folders chosen in a dialog can be used";
    EXPECT_EQ(error_of(call("fs.readFile", { { "path", m_root / "private.txt" } })), refusal);
    EXPECT_EQ(error_of(call("fs.writeFile", { { "path", m_root / "private.txt" }, { "bytes", post("x") } })), refusal);
    EXPECT_EQ(error_of(call("fs.exists", { { "path", m_root / "private.txt" } })), refusal);
    EXPECT_EQ(error_of(call("fs.readDir", { { "path", m_root.path() } })), "Access to “" + m_root.path()
            + "” is not allowed: only files and folders chosen in a dialog can be used");
    EXPECT_EQ(read_text(m_root / "private.txt"), "secret");
    // The bytes posted for the refused write were removed from the store all the same.
    EXPECT_EQ(m_binaries.size(), 0u);
}

TEST_F(FileCommandsTest, CreatesNewFilesInAChosenFolderButNeverReplaces)
{
    // A granted folder lets a new name be created. An existing file there is refused, and the
    // message names it by its base name only.
    auto created = call("fs.writeFile", { { "path", m_root / "export/new.png" }, { "bytes", post("png") } });
    EXPECT_EQ(std::get<kolvex::JsonReply>(created), nullptr) << error_of(created);
    EXPECT_EQ(read_text(m_root / "export/new.png"), "png");
    EXPECT_EQ(error_of(call("fs.writeFile", { { "path", m_root / "export/taken.png" }, { "bytes", post("mine") } })),
        "Refusing to overwrite taken.png");
    EXPECT_EQ(read_text(m_root / "export/taken.png"), "theirs");
    // A created file is not readable through the folder grant.
    EXPECT_FALSE(error_of(call("fs.readFile", { { "path", m_root / "export/new.png" } })).empty());
}

TEST_F(FileCommandsTest, InspectsAndListsTheChosenFolder)
{
    EXPECT_EQ(std::get<kolvex::JsonReply>(call("fs.exists", { { "path", m_root / "export/taken.png" } })), true);
    EXPECT_EQ(std::get<kolvex::JsonReply>(call("fs.exists", { { "path", m_root / "export/none.png" } })), false);
    auto stat = std::get<kolvex::JsonReply>(call("fs.stat", { { "path", m_root / "export" } }));
    EXPECT_EQ(stat["isDirectory"], true);
    auto listing = std::get<kolvex::JsonReply>(call("fs.readDir", { { "path", m_root / "export" } }));
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["name"], "taken.png");
    EXPECT_EQ(listing[0]["path"], m_root / "export/taken.png");
    EXPECT_EQ(listing[0]["isFile"], true);
}

TEST_F(FileCommandsTest, ReportsMissingArgumentsAndUnknownTokens)
{
    EXPECT_EQ(error_of(call("fs.readFile", nlohmann::json::object())),
        "invalid args `path` for command `fs.readFile`: command fs.readFile missing required key path");
    // A bytes token the store does not hold fails the argument check, and the file is left as it
    // was.
    EXPECT_EQ(error_of(call("fs.writeFile", { { "path", m_root / "board.kolvex" }, { "bytes", "nope" } })),
        "invalid args `bytes` for command `fs.writeFile`: no posted bytes under this token");
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "old board");
}

TEST_F(FileCommandsTest, HandsAChosenFileOverOpenedForReading)
{
    // fs.sendFile refuses an ungranted path with the same text as fs.readFile.
    EXPECT_EQ(error_of(call("fs.sendFile", { { "path", m_root / "private.txt" } })),
        error_of(call("fs.readFile", { { "path", m_root / "private.txt" } })));
    auto sent = call("fs.sendFile", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::FileReply>(sent)) << error_of(sent);
    auto const& file = std::get<kolvex::FileReply>(sent);
    // size is the file's byte count when it was opened: 9 for `old board`.
    EXPECT_EQ(file.size, 9u);
    // The descriptor reads the file from its start and cannot write it.
    char text[16] {};
    // pread at offset 0 reads from the start whatever the descriptor's offset. write returning -1
    // shows the descriptor was opened for reading only.
    EXPECT_EQ(::pread(file.fd.get(), text, sizeof text, 0), 9);
    EXPECT_STREQ(text, "old board");
    EXPECT_EQ(::write(file.fd.get(), "x", 1), -1);
}

TEST_F(FileCommandsTest, WritesAChosenFileInPieces)
{
    // fs.beginWrite answers with a token string. Pieces are appended through PendingWrites under
    // that token and the window label, and the board keeps its old contents until fs.finishWrite
    // puts the new ones in place.
    auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
    auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
    ASSERT_FALSE(m_writes.append(token, "main", { reinterpret_cast<std::uint8_t const*>("new"), 3 }).is_error());
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "old board");
    auto finished = call("fs.finishWrite", { { "write", token } });
    EXPECT_EQ(error_of(finished), "");
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "new");
}

TEST_F(FileCommandsTest, SharesAWriteInPiecesWithThePageThatBeganIt)
{
    auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
    auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
    ASSERT_FALSE(m_writes.append(token, "main", { reinterpret_cast<std::uint8_t const*>("new "), 4 }).is_error());
    // fs.shareWrite returns a FileReply for writing, tagged with the same token. Bytes the page
    // writes through it land after the host's pieces, so `new ` plus `board` gives `new board`
    // once the write is finished.
    auto shared = call("fs.shareWrite", { { "write", token } });
    ASSERT_TRUE(std::holds_alternative<kolvex::FileReply>(shared)) << error_of(shared);
    auto const& file = std::get<kolvex::FileReply>(shared);
    EXPECT_EQ(file.use, kolvex::FileReply::Use::Write);
    EXPECT_EQ(file.write, token);
    // What the page appends through its descriptor follows the host's pieces.
    ASSERT_EQ(::write(file.fd.get(), "board", 5), 5);
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "old board");
    EXPECT_EQ(error_of(call("fs.finishWrite", { { "write", token } })), "");
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "new board");
    // A finished write, or one nobody began, is shared with no one.
    EXPECT_EQ(error_of(call("fs.shareWrite", { { "write", token } })), error_of(call("fs.finishWrite", { { "write", token } })));
    EXPECT_NE(error_of(call("fs.shareWrite", { { "write", token } })), "");
}

TEST_F(FileCommandsTest, AbortsAWriteInPiecesAndKeepsTheOldFile)
{
    auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
    auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
    ASSERT_FALSE(m_writes.append(token, "main", { reinterpret_cast<std::uint8_t const*>("ne"), 2 }).is_error());
    // After an abort the token is gone: finishing it reports that no write exists, and
    // PendingWrites is empty.
    EXPECT_EQ(error_of(call("fs.abortWrite", { { "write", token } })), "");
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "old board");
    EXPECT_EQ(error_of(call("fs.finishWrite", { { "write", token } })), "no file is being written under this token");
    EXPECT_EQ(m_writes.size(), 0u);
}

TEST_F(FileCommandsTest, BeginsWritesInPiecesOnlyWhereWritesAreAllowed)
{
    // A write in pieces is checked like fs.writeFile. An ungranted path, or an existing file in a
    // granted folder, is refused before any write is registered.
    EXPECT_NE(error_of(call("fs.beginWrite", { { "path", m_root / "private.txt" } })), "");
    EXPECT_EQ(error_of(call("fs.beginWrite", { { "path", m_root / "export/taken.png" } })), "Refusing to overwrite taken.png");
    EXPECT_EQ(m_writes.size(), 0u);
    EXPECT_EQ(read_text(m_root / "private.txt"), "secret");
}

// Paths that are no regular file: each would hold a worker for good (a
// FIFO waits for a writer), grow the host without bound (/dev/zero) or
// fail late. All are refused at once, before they are opened.
TEST_F(FileCommandsTest, RefusesEverythingButRegularFilesBeforeOpeningThem)
{
    // The FIFO, the socket and /dev/zero are each granted first inside the loop, so the only
    // reason left to refuse them is their file type.
    ASSERT_EQ(::mkfifo((m_root / "pipe").c_str(), 0600), 0);
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // snprintf truncates at the size of sun_path. A temporary path longer than that would make
    // bind fail, and the test would stop at the assert.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (m_root / "socket").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (std::string const& path : { m_root / "pipe", std::string("/dev/zero"), m_root / "socket" }) {
        ASSERT_FALSE(m_grants.grant_file(path).is_error()) << path;
        EXPECT_EQ(error_of(call("fs.readFile", { { "path", path } })), "“" + path + "” is not a regular file");
        // Replacing one is refused as well; a device or FIFO is never written.
        EXPECT_EQ(error_of(call("fs.writeFile", { { "path", path }, { "bytes", post("x") } })),
            "“" + path + "” is not a regular file");
        EXPECT_EQ(error_of(call("fs.beginWrite", { { "path", path } })), "“" + path + "” is not a regular file");
        EXPECT_EQ(error_of(call("fs.sendFile", { { "path", path } })), "“" + path + "” is not a regular file");
    }
    ::close(listener);
}

TEST_F(FileCommandsTest, RefusesHugePathsWithAShortMessage)
{
    // The name of over ten million bytes is far past the 4095-byte limit, and the message does not
    // echo it.
    std::string const huge = m_root.path() + "/" + std::string(10 * 1024 * 1024, 'a');
    for (char const* command : { "fs.readFile", "fs.stat", "fs.readDir" }) {
        auto const error = error_of(call(command, { { "path", huge } }));
        EXPECT_EQ(error, "a path must not be longer than 4095 bytes") << command;
    }
    // Paths within the limit that are refused for another reason are cut
    // in the message.
    std::string const long_relative = std::string(4000, 'b');
    auto const error = error_of(call("fs.readFile", { { "path", long_relative } }));
    EXPECT_LT(error.size(), 300u);
    EXPECT_NE(error.find("is not an absolute path"), std::string::npos);
}

// A local process swaps the chosen file for a link to a file outside the
// grant (and back) while the page reads and writes it: no read ever sees
// the outside file and no write ever reaches it.
TEST_F(FileCommandsTest, ASwappedInLinkNeverLeadsOutOfTheGrant)
{
    std::string const board = m_root / "board.kolvex";
    std::string const outside = m_root / "private.txt";
    std::atomic<bool> is_running { true };
    // The swapper alternates the board between a link to private.txt and a regular file holding
    // `old board`. Each state is put in place by rename, so the name always exists.
    std::thread swapper([&] {
        std::string const as_file = m_root / "swap-file";
        std::string const as_link = m_root / "swap-link";
        // (step / 2) % 5 * 25 cycles the pause through 0, 25, 50, 75 and 100 microseconds. Each
        // value is used for one link state and one file state, and step 10 starts again at 0.
        for (unsigned step = 0; is_running; ++step) {
            if (step % 2 == 0) {
                std::filesystem::create_symlink(outside, as_link);
                std::filesystem::rename(as_link, board);
            } else {
                write_text(as_file, "old board");
                std::filesystem::rename(as_file, board);
            }
            // Each state is held for a varying while, from none to a tenth
            // of a millisecond: a swap can land inside any step of a call,
            // and a call can also fall wholly on either side of one.
            std::this_thread::sleep_for(std::chrono::microseconds((step / 2) % 5 * 25));
        }
    });
    int reads = 0;
    int refused = 0;
    // At least 3,000 calls, and on until both outcomes were seen, so a slow
    // or busy machine still runs the race it is meant to.
    for (int i = 0; i < 3000 || ((reads == 0 || refused == 0) && i < 60000); ++i) {
        // Every third call writes and the others read. The loop stops at 60000 calls even if one
        // outcome never appeared, and the EXPECT_GT checks below then fail.
        if (i % 3 == 2) {
            auto const written = call("fs.writeFile", { { "path", board }, { "bytes", post("new board") } });
            // Any failed write counts as refused.
            refused += std::holds_alternative<kolvex::Error>(written);
            continue;
        }
        auto const read = call("fs.readFile", { { "path", board } });
        if (auto const* bytes = std::get_if<Bytes>(&read)) {
            ++reads;
            std::string const text(bytes->begin(), bytes->end());
            // Reading `secret` would mean the read followed the link out of the grant.
            ASSERT_NE(text, "secret") << "read " << i << " reached the outside file";
        } else {
            ++refused;
        }
    }
    is_running = false;
    swapper.join();
    // The outside file keeps its text and is still a regular file, so no write went through the
    // link and nothing replaced the file with a link.
    EXPECT_EQ(read_text(outside), "secret");
    EXPECT_FALSE(std::filesystem::is_symlink(outside));
    // The race was really run: some calls got through, some were refused.
    EXPECT_GT(reads, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(FileCommandsTest, TakesTheSharedFileBackFromThePageBeforeAWriteEnds)
{
    // The same sequence runs once for each way a write can end.
    for (auto const* ending : { "fs.finishWrite", "fs.abortWrite" }) {
        m_revoked.clear();
        auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
        ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
        auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
        auto shared = call("fs.shareWrite", { { "write", token } });
        ASSERT_TRUE(std::holds_alternative<kolvex::FileReply>(shared)) << error_of(shared);
        ASSERT_EQ(::write(std::get<kolvex::FileReply>(shared).fd.get(), "new board", 9), 9);
        // `before` holds the board just ahead of the ending call. The revoke callback records the
        // board when it is asked, so equal text shows the page was asked before the board was
        // replaced.
        auto const before = read_text(m_root / "board.kolvex");
        EXPECT_EQ(error_of(call(ending, { { "write", token } })), "") << ending;
        // Asked once, of the window that began it, while the board before
        // the write was still in place.
        EXPECT_EQ(m_revoked, (std::vector<std::string> { "main " + token + " " + before })) << ending;
    }
    // The board reads `new board`: finishWrite stored the shared bytes in the first round, and the
    // abort in the second left that file in place.
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "new board");
    // A write nobody is doing asks nothing of the page.
    m_revoked.clear();
    EXPECT_NE(error_of(call("fs.finishWrite", { { "write", "unknown" } })), "");
    EXPECT_TRUE(m_revoked.empty());
}

TEST_F(FileCommandsTest, APageThatKeepsItsFileLosesTheWriteNotTheOldFile)
{
    // With the revoke callback failing, finishWrite keeps the old board, prefixes the callback's
    // text with its own message and drops the write.
    m_failed_revoke = "the page did not give the file back in time";
    auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
    auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
    auto shared = call("fs.shareWrite", { { "write", token } });
    ASSERT_TRUE(std::holds_alternative<kolvex::FileReply>(shared)) << error_of(shared);
    ASSERT_EQ(::write(std::get<kolvex::FileReply>(shared).fd.get(), "new board", 9), 9);
    EXPECT_EQ(error_of(call("fs.finishWrite", { { "write", token } })),
        "The file could not be saved: the page did not give the file back in time");
    EXPECT_EQ(read_text(m_root / "board.kolvex"), "old board");
    EXPECT_EQ(m_writes.size(), 0u);
}

TEST_F(FileCommandsTest, AnEndingWriteIsSharedNoMore)
{
    auto begun = call("fs.beginWrite", { { "path", m_root / "board.kolvex" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(begun)) << error_of(begun);
    auto token = std::get<kolvex::JsonReply>(begun).get<std::string>();
    // seal marks the write as ending. A second seal, from another window, returns false, and a
    // sealed write can no longer be shared.
    ASSERT_TRUE(m_writes.seal(token, "main"));
    EXPECT_FALSE(m_writes.seal(token, "other"));
    EXPECT_EQ(error_of(call("fs.shareWrite", { { "write", token } })), "this write is ending and is shared no more");
}

TEST_F(FileCommandsTest, OpeningOrSavingABoardRemovesWhatKilledSavesLeftBesideIt)
{
    // A process id that cannot be running: larger than any the kernel hands out.
    pid_t const dead = 4194305 + 17;
    for (auto const* command : { "fs.sendFile", "fs.readFile", "fs.beginWrite" }) {
        // temporary_name_for builds the name used for a save beside board.kolvex from a process id
        // and a counter. Each of the three commands removes the leftover whose process is not
        // running and keeps the one belonging to this process.
        auto const stale = kolvex::temporary_name_for("board.kolvex", dead, 1);
        auto const ours = kolvex::temporary_name_for("board.kolvex", ::getpid(), 2);
        write_text(m_root / stale, "half a board");
        write_text(m_root / ours, "a save under way");
        auto answer = call(command, { { "path", m_root / "board.kolvex" } });
        EXPECT_EQ(error_of(answer), "") << command;
        EXPECT_FALSE(std::filesystem::exists(m_root / stale)) << command;
        EXPECT_TRUE(std::filesystem::exists(m_root / ours)) << command;
        std::filesystem::remove(m_root / ours);
    }
}

TEST_F(FileCommandsTest, AListedNameThatIsNotUtf8AnswersWhyItCannotBeOpened)
{
    std::filesystem::create_directory(m_root / "drop");
    // The lone \xE9 byte is not valid UTF-8. The listing returns a name with the replacement
    // character (EF BF BD) in its place, so the path names no real file and reading it gives a
    // fixed message.
    write_text(m_root / "drop/caf\xE9.png", "picture");
    write_text(m_root / "drop/ok.png", "picture");
    ASSERT_FALSE(m_grants.grant_dropped_folder(m_root / "drop").is_error());
    auto listing = call("fs.readDir", { { "path", m_root / "drop" } });
    ASSERT_TRUE(std::holds_alternative<kolvex::JsonReply>(listing)) << error_of(listing);
    std::map<std::string, std::string> errors;
    for (auto const& entry : std::get<kolvex::JsonReply>(listing)) {
        auto const path = entry["path"].get<std::string>();
        EXPECT_TRUE(kolvex::is_valid_utf8(path)) << path;
        errors[entry["name"].get<std::string>()] = error_of(call("fs.readFile", { { "path", path } }));
    }
    EXPECT_EQ(errors, (std::map<std::string, std::string> { { "caf\xEF\xBF\xBD.png", "This file's name cannot be read" }, { "ok.png", "" } }));
}

TEST_F(FileCommandsTest, RefusesToHandOverAFileLargerThanTheFreeMemory)
{
    // The file is 2'000'000 bytes and 1'000'000 are free. The message rounds both to whole decimal
    // megabytes, 2 MB and 1 MB, and names the file by its base name. With 3'000'000 free the file
    // is handed over.
    write_text(m_root / "board.kolvex", std::string(2'000'000, 'x'));
    m_available_memory = 1'000'000;
    EXPECT_EQ(error_of(call("fs.sendFile", { { "path", m_root / "board.kolvex" } })),
        "“board.kolvex” is 2 MB, more than the 1 MB of memory this computer has free: it cannot be opened");
    m_available_memory = 3'000'000;
    EXPECT_TRUE(std::holds_alternative<kolvex::FileReply>(call("fs.sendFile", { { "path", m_root / "board.kolvex" } })));
    // Where the system does not say, nothing is refused for it.
    m_available_memory = std::nullopt;
    EXPECT_TRUE(std::holds_alternative<kolvex::FileReply>(call("fs.sendFile", { { "path", m_root / "board.kolvex" } })));
}

}
