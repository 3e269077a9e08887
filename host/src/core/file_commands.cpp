#include "core/file_commands.hpp"

#include "core/command_args.hpp"
#include "core/file_io.hpp"

#include <cerrno>

namespace kolvex {

namespace {

// Reads "path" and checks it against the grants; rejects the call otherwise.
std::optional<FileAccess> checked_path(Invocation& invocation, FileGrants const& grants, FileOperation operation)
{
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
    return Folder::open(parent_of(access.path), FolderCheck::MustBeRealPath);
}

// The checked access and its folder, opened; rejects the call otherwise.
struct CheckedFolder {
    FileAccess access;
    Folder folder;
    std::string name() const { return name_of(access.path); }
};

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

void add_file_commands(CommandTable& table, FileGrants& grants, BinaryStore& binaries, PendingWrites& writes)
{
    table.add("fs.readFile", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Read);
        if (!checked)
            return;
        auto bytes = read_file_at(checked->folder, checked->name(), invocation.stop);
        if (bytes.is_error())
            return invocation.responder.reject(bytes.error());
        invocation.responder.resolve_bytes(std::move(bytes.value()));
    });

    table.add("fs.sendFile", CommandMode::Task, CallingWindow::Required, [&grants](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Read);
        if (!checked)
            return;
        auto file = open_file_at(checked->folder, checked->name());
        if (file.is_error())
            return invocation.responder.reject(file.error());
        auto const size = static_cast<std::uint64_t>(file.value().status.st_size);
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
        if (!bytes && binaries.was_dropped(token.value()))
            return invocation.responder.reject(args.invalid("bytes", BinaryStore::DROPPED_MESSAGE));
        if (!bytes)
            return invocation.responder.reject(args.invalid("bytes", "no posted bytes under this token"));
        auto folder = open_folder_of(*access);
        if (folder.is_error())
            return invocation.responder.reject(folder.error());
        auto const name = name_of(access->path);
        if (access->write_mode == WriteMode::CreateNew)
            invocation.responder.settle(create_file_exclusively_at(folder.value(), name, *bytes));
        else
            invocation.responder.settle(replace_file_at(folder.value(), name, *bytes));
    });

    table.add("fs.beginWrite", CommandMode::Task, CallingWindow::Required, [&grants, &writes](Invocation& invocation) {
        auto checked = checked_folder(invocation, grants, FileOperation::Write);
        if (!checked)
            return;
        auto mode = checked->access.write_mode == WriteMode::CreateNew ? AtomicFileWriter::Mode::CreateNew
                                                                       : AtomicFileWriter::Mode::Replace;
        auto writer = AtomicFileWriter::create(checked->folder, checked->name(), mode);
        if (writer.is_error())
            return invocation.responder.reject(writer.error());
        invocation.responder.resolve(writes.begin(std::move(writer).value(), *invocation.window_label));
    });

    table.add("fs.shareWrite", CommandMode::Task, CallingWindow::Required, [&writes](Invocation& invocation) {
        auto write = ArgReader(invocation.name, invocation.args).text("write");
        if (write.is_error())
            return invocation.responder.reject(write.error());
        auto shared = writes.share(write.value(), *invocation.window_label);
        if (shared.is_error())
            return invocation.responder.reject(shared.error());
        invocation.responder.resolve_file(
            FileReply { std::move(shared.value()), FileReply::Use::Write, 0, std::move(write.value()) });
    });

    table.add("fs.finishWrite", CommandMode::Task, CallingWindow::Required, [&writes](Invocation& invocation) {
        auto token = ArgReader(invocation.name, invocation.args).text("write");
        if (token.is_error())
            return invocation.responder.reject(token.error());
        invocation.responder.settle(writes.commit(token.value(), *invocation.window_label));
    });

    table.add("fs.abortWrite", CommandMode::Task, CallingWindow::Required, [&writes](Invocation& invocation) {
        auto token = ArgReader(invocation.name, invocation.args).text("write");
        if (token.is_error())
            return invocation.responder.reject(token.error());
        writes.abandon(token.value(), *invocation.window_label);
        invocation.responder.resolve(nullptr);
    });

    table.add("fs.exists", CommandMode::Task, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        auto access = checked_path(invocation, grants, FileOperation::Inspect);
        if (!access)
            return;
        auto folder = open_folder_of(*access);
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
        auto path = args.text("path");
        auto access = checked_path(invocation, grants, FileOperation::ListFolder);
        if (!access)
            return;
        auto folder = Folder::open(access->path, FolderCheck::MustBeRealPath);
        if (folder.is_error())
            return invocation.responder.reject(folder.error());
        auto entries = read_directory_at(folder.value());
        if (entries.is_error())
            return invocation.responder.reject(entries.error());
        nlohmann::json answer = nlohmann::json::array();
        for (auto const& entry : entries.value()) {
            answer.push_back({
                { "name", entry.name },
                // Joined to the folder as the page named it.
                { "path", join_path(path.value(), entry.name) },
                { "isDirectory", entry.is_directory },
                { "isFile", entry.is_file },
                { "isSymlink", entry.is_symlink },
            });
        }
        invocation.responder.resolve(std::move(answer));
    });
}

}
