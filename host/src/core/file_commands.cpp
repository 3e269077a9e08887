/*
 * Registers the page's file commands on the command table, each run as a task. Most read "path",
 * check it against the grants, open the parent folder as a real path and act on the name inside
 * it, so the checked location is the one touched. Large saves go through PendingWrites in order:
 * beginWrite creates an atomic writer and answers a token. shareWrite hands the page a write
 * descriptor. finishWrite or abortWrite seal the write, revoke the page's descriptor, then commit
 * or abandon. Opening a ".kolvex" board or starting a write to one also clears leftover
 * temporaries beside it.
 */
#include "core/file_commands.hpp"

#include "core/command_args.hpp"
#include "core/file_io.hpp"
#include "core/machine_memory.hpp"

#include <cerrno>

namespace kolvex {

namespace {

// Reads "path" and checks it against the grants; rejects the call otherwise.
std::optional<FileAccess> checked_path(Invocation& invocation, FileGrants const& grants, FileOperation operation)
{
    // Either failure rejects the call here, so a nullopt result means the responder is already
    // settled and the caller only returns.
    ArgReader const args(invocation.name, invocation.args);
    auto path = args.text("path");
    if (path.is_error()) {
        invocation.responder.reject(path.error());
        return std::nullopt;
    }
    auto access = grants.check(path.value(), operation);
    if (access.is_error()) {
        invocation.responder.reject(access.error());
        return std::nullopt;
    }
    return std::move(access.value());
}

// The folder an access acts in, opened as the real location the grant
// check answered; a folder swapped for a link since then is refused.
Result<Folder> open_folder_of(FileAccess const& access)
{
    // Callers then act on name_of(access.path) inside this folder handle rather than on the full
    // path string.
    return Folder::open(parent_of(access.path), FolderCheck::MustBeRealPath);
}

// The checked access and its folder, opened; rejects the call otherwise.
struct CheckedFolder {
    FileAccess access;
    Folder folder;
    // The name is derived from the checked path on each call.
    std::string name() const { return name_of(access.path); }
};

// A board's name: opening or saving one clears its folder of what killed
// saves left behind, which a hundred-megabyte board can make large.
constexpr std::string_view BOARD_SUFFIX = ".kolvex";

void remove_stale_temporaries_beside_board(CheckedFolder const& checked)
{
    // Only board names trigger the cleanup; reading or writing any other file leaves its folder as
    // it is.
    if (checked.name().ends_with(BOARD_SUFFIX))
        remove_stale_temporaries(checked.folder, "");
}

std::optional<CheckedFolder> checked_folder(Invocation& invocation, FileGrants const& grants, FileOperation operation)
{
    auto access = checked_path(invocation, grants, operation);
    if (!access)
        return std::nullopt;
    auto folder = open_folder_of(*access);
    if (folder.is_error()) {
        invocation.responder.reject(folder.error());
        return std::nullopt;
    }
    return CheckedFolder { std::move(*access), std::move(folder.value()) };
}

}

void add_file_commands(CommandTable& table, FileGrants& grants, BinaryStore& binaries, PendingWrites& writes,
    RevokePageFile revoke, AvailableMemory available_memory)
{
    table.add("fs.readFile", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Read);
        if (!checked)
            return;
        remove_stale_temporaries_beside_board(*checked);
        // The stop token lets a long read end at shutdown instead of holding its worker.
        auto bytes = read_file_at(checked->folder, checked->name(), invocation.stop);
        if (bytes.is_error())
            return invocation.responder.reject(bytes.error());
        invocation.responder.resolve_bytes(std::move(bytes.value()));
    });

    table.add("fs.sendFile", CommandMode::Task, CallingWindow::Required, [&grants, available_memory](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Read);
        if (!checked)
            return;
        remove_stale_temporaries_beside_board(*checked);
        auto file = open_file_at(checked->folder, checked->name());
        if (file.is_error())
            return invocation.responder.reject(file.error());
        // The size is taken from the descriptor just opened, so the memory check and the reply
        // describe the file the page will read.
        auto const size = static_cast<std::uint64_t>(file.value().status.st_size);
        // The page reads the file whole into its memory: refused before
        // it allocates what the machine cannot give.
        if (auto refusal = too_large_to_open_message(checked->name(), size, available_memory()))
            return invocation.responder.reject(*refusal);
        // The descriptor moves into the reply, and nothing of the file is read here.
        invocation.responder.resolve_file(FileReply { std::move(file.value().fd), FileReply::Use::Read, size, {} });
    });

    table.add("fs.writeFile", CommandMode::Task, CallingWindow::NotUsed, [&grants, &binaries](Invocation& invocation) {
        ArgReader const args(invocation.name, invocation.args);
        // The bytes are taken first: a refused write must not leave them
        // parked in the store.
        auto token = args.text("bytes");
        if (token.is_error())
            return invocation.responder.reject(token.error());
        auto bytes = binaries.take(token.value());
        auto access = checked_path(invocation, grants, FileOperation::Write);
        if (!access)
            return;
        // A token the store reports as dropped gets its own message, apart from one that was never
        // posted.
        if (!bytes && binaries.was_dropped(token.value()))
            return invocation.responder.reject(args.invalid("bytes", BinaryStore::DROPPED_MESSAGE));
        if (!bytes)
            return invocation.responder.reject(args.invalid("bytes", "no posted bytes under this token"));
        auto folder = open_folder_of(*access);
        if (folder.is_error())
            return invocation.responder.reject(folder.error());
        auto const name = name_of(access->path);
        // The grant's write mode chooses between exclusive creation and replacement; either result
        // settles the call directly.
        if (access->write_mode == WriteMode::CreateNew)
            invocation.responder.settle(create_file_exclusively_at(folder.value(), name, *bytes));
        else
            invocation.responder.settle(replace_file_at(folder.value(), name, *bytes));
    });

    table.add("fs.beginWrite", CommandMode::Task, CallingWindow::Required, [&grants, &writes](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Write);
        if (!checked)
            return;
        remove_stale_temporaries_beside_board(*checked);
        auto mode = checked->access.write_mode == WriteMode::CreateNew ? AtomicFileWriter::Mode::CreateNew
                                                                       : AtomicFileWriter::Mode::Replace;
        auto writer = AtomicFileWriter::create(checked->folder, checked->name(), mode);
        if (writer.is_error())
            return invocation.responder.reject(writer.error());
        // The write is recorded under the calling window's label, and every later step passes that
        // same label with the token.
        invocation.responder.resolve(writes.begin(std::move(writer).value(), *invocation.window_label));
    });

    table.add("fs.shareWrite", CommandMode::Task, CallingWindow::Required, [&writes](Invocation& invocation) {
        auto write = ArgReader(invocation.name, invocation.args).text("write");
        if (write.is_error())
            return invocation.responder.reject(write.error());
        // The token goes back in the reply so the page can name this write when it finishes or
        // aborts.
        auto shared = writes.share(write.value(), *invocation.window_label);
        if (shared.is_error())
            return invocation.responder.reject(shared.error());
        invocation.responder.resolve_file(
            FileReply { std::move(shared.value()), FileReply::Use::Write, 0, std::move(write.value()) });
    });

    table.add("fs.finishWrite", CommandMode::Task, CallingWindow::Required, [&writes, revoke](Invocation& invocation) {
        auto token = ArgReader(invocation.name, invocation.args).text("write");
        if (token.is_error())
            return invocation.responder.reject(token.error());
        auto const& window = *invocation.window_label;
        // When seal reports false, no descriptor is revoked and commit's result answers at once.
        // When it reports true, revocation must succeed before the commit.
        if (!writes.seal(token.value(), window))
            return invocation.responder.settle(writes.commit(token.value(), window));
        // A page that keeps its file could append to the saved board; one
        // that cannot give it back loses the write, not the old file.
        if (auto revoked = revoke(window, token.value()); revoked.is_error()) {
            // The write is abandoned before rejecting, so a failed revoke leaves the existing file
            // as it was.
            writes.abandon(token.value(), window);
            return invocation.responder.reject("The file could not be saved: " + revoked.error());
        }
        invocation.responder.settle(writes.commit(token.value(), window));
    });

    table.add("fs.abortWrite", CommandMode::Task, CallingWindow::Required, [&writes, revoke](Invocation& invocation) {
        auto token = ArgReader(invocation.name, invocation.args).text("write");
        if (token.is_error())
            return invocation.responder.reject(token.error());
        auto const& window = *invocation.window_label;
        // Nothing is abandoned when seal reports false, and the call still answers null.
        if (writes.seal(token.value(), window)) {
            // Abandoned either way; a page that kept the file would only
            // write into the removed temporary.
            auto revoked = revoke(window, token.value());
            writes.abandon(token.value(), window);
            if (revoked.is_error())
                return invocation.responder.reject(revoked.error());
        }
        invocation.responder.resolve(nullptr);
    });

    table.add("fs.exists", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        auto access = checked_path(invocation, grants, FileOperation::Inspect);
        if (!access)
            return;
        auto folder = open_folder_of(*access);
        // Any failure to open the folder or read the status answers false. Only a missing or
        // ungranted path rejects.
        invocation.responder.resolve(!folder.is_error() && !file_status_at(folder.value(), name_of(access->path)).is_error());
    });

    table.add("fs.stat", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Inspect);
        if (!checked)
            return;
        auto status = file_status_at(checked->folder, checked->name());
        if (status.is_error())
            return invocation.responder.reject(status.error());
        auto const& s = status.value();
        // The status fields go back under the page's camel-case names.
        invocation.responder.resolve(nlohmann::json {
            { "isFile", s.is_file },
            { "isDirectory", s.is_directory },
            { "isSymlink", s.is_symlink },
            { "size", s.size },
            { "mtime", s.modified_ms },
        });
    });

    table.add("fs.readDir", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        ArgReader const args(invocation.name, invocation.args);
        // checked_path reads "path" again and rejects when it is missing, so path.value() below is
        // only reached after this read succeeded.
        auto path = args.text("path");
        auto access = checked_path(invocation, grants, FileOperation::ListFolder);
        if (!access)
            return;
        // This listing opens the checked path itself as the folder, not its parent.
        auto folder = Folder::open(access->path, FolderCheck::MustBeRealPath);
        if (folder.is_error())
            return invocation.responder.reject(folder.error());
        auto entries = read_directory_at(folder.value());
        if (entries.is_error())
            return invocation.responder.reject(entries.error());
        nlohmann::json answer = nlohmann::json::array();
        for (auto const& entry : entries.value()) {
            // Joined to the folder as the page named it. A name that is not
            // UTF-8 goes in readable form, which answers why it cannot be
            // opened instead of naming a file that does not exist.
            auto const readable = is_valid_utf8(entry.name) ? entry.name : readable_path(entry.name);
            auto const entry_path = join_path(path.value(), readable);
            // The grants are told which joined paths are readable forms rather than real names.
            if (readable != entry.name)
                grants.mark_unreadable(entry_path);
            answer.push_back({
                { "name", readable },
                { "path", entry_path },
                { "isDirectory", entry.is_directory },
                { "isFile", entry.is_file },
                { "isSymlink", entry.is_symlink },
            });
        }
        invocation.responder.resolve(std::move(answer));
    });
}

}
