#pragma once

#include "core/result.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kolvex {

using Bytes = std::vector<std::uint8_t>;

// The longest path taken from the page, in bytes; the kernel refuses longer
// ones anyway, and refusing them first spares every later step.
inline constexpr std::size_t MAX_PATH_BYTES = PATH_MAX - 1;

// The largest file a read answers: far above any board, below what would
// take the host's memory with it.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t(8) << 30;

// The operating system's text for an errno value, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A path as messages show it: whole when short, else its start and end
// around "…" (never splitting a UTF-8 character), so a huge path cannot
// make every message huge.
std::string path_for_message(std::string_view path);

// The path of `name` directly inside `folder`, with one "/" between them
// also when the folder is "/".
std::string join_path(std::string const& folder, std::string const& name);
// The folder part and the last part of a path ("/" for "/a", "." for "a").
std::string parent_of(std::string const& path);
std::string name_of(std::string const& path);

// Owns one file descriptor and closes it on destruction. Move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Closes now and reports the close's own failure (a late write error).
    int close_checked();
    // Hands the descriptor to a new owner (fdopendir).
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd { -1 };
};

enum class FolderCheck {
    // Links on the way to the folder are followed as usual.
    None,
    // The path must be the folder's real location: a folder (or any folder
    // above it) swapped for a link after the path was checked is refused.
    MustBeRealPath,
};

// A folder held open by its descriptor. Everything done through it (the
// `*_at` functions below) happens in the folder that was opened, whatever
// later happens to the path that named it, and never follows a link in
// the entry's own name.
class Folder {
public:
    static Result<Folder> open(std::string const& path, FolderCheck check);

    int fd() const { return m_fd.get(); }
    std::string const& path() const { return m_path; }

private:
    Folder(FileDescriptor fd, std::string path)
        : m_fd(std::move(fd))
        , m_path(std::move(path))
    {
    }

    FileDescriptor m_fd;
    std::string m_path;
};

// A regular file opened for reading and the status it was opened with.
struct OpenedFile {
    FileDescriptor fd;
    struct stat status;
    // The path messages name it by.
    std::string shown;
};

// Opens a regular file for reading as read_file_at does (same refusals,
// same limit), for a caller that reads it in pieces.
Result<OpenedFile> open_file_at(Folder const& folder, std::string const& name, std::uint64_t limit = MAX_READ_BYTES);

// Reads a whole regular file. Anything else (a FIFO, a device, a socket, a
// link swapped in) is refused before it is opened, with
// "“path” is not a regular file", and files beyond `limit` are refused, so
// no read can block a worker for good or grow without bound. A stop request
// ends the read early with an error.
Result<Bytes> read_file_at(Folder const& folder, std::string const& name, std::stop_token stop = {},
    std::uint64_t limit = MAX_READ_BYTES);
// The same for a path of the host's own (links followed).
Result<Bytes> read_file(std::string const& path, std::uint64_t limit = MAX_READ_BYTES);

// A new file written beside its target under a temporary name that tells
// its writer: "." + name + "." + process id + "." + random + ".tmp". It takes
// the target's name only when committed; dropped before that, it is
// removed. A writer that streams its bytes uses this directly.
class PendingFile {
public:
    // `mode`: the permission bits the finished file gets.
    static Result<PendingFile> create(Folder const& folder, std::string name, mode_t mode = 0666);
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(PendingFile const&) = delete;
    PendingFile& operator=(PendingFile const&) = delete;

    Result<void> write(std::span<std::uint8_t const> bytes);
    // A second descriptor of the unfinished file, at the same write offset,
    // for another process to append to; the commit still flushes and
    // renames it here.
    Result<FileDescriptor> share() const;
    // Flushes the file and renames it over the target: readers see the old
    // file or the new one, never a mix, also after a crash.
    Result<void> commit_replacing();
    // Flushes the file and gives it the target's name only if nothing (not
    // even a dangling link) has that name; `refusal` is the error otherwise.
    Result<void> commit_as_new(std::string const& refusal);

    std::string const& temporary_name() const { return m_temporary; }

private:
    PendingFile(FileDescriptor folder, FileDescriptor file, std::string name, std::string temporary, mode_t mode);
    Result<void> finish_writing();
    void discard();

    FileDescriptor m_folder;
    FileDescriptor m_file;
    std::string m_name;
    std::string m_temporary;
    mode_t m_mode { 0666 };
    bool m_is_done { false };
};

// The temporary name a writer of `name` with that process id would pick
// with that random part (see PendingFile).
std::string temporary_name_for(std::string const& name, pid_t writer, std::uint64_t random);

// Removes the temporaries of `name` (of any name when empty) that a writer
// left behind when it died (a killed save). Temporaries of a running
// process are never touched. Answers how many were removed; failures to
// remove are skipped.
std::size_t remove_stale_temporaries(Folder const& folder, std::string const& name);

// A file written piece by piece into a PendingFile beside the target, which
// becomes the target only on commit(). Destroying a writer that was not
// committed removes its temporary file, so an abandoned write leaves the old
// file as it was. Stale temporaries of the name are removed when it begins.
class AtomicFileWriter {
public:
    enum class Mode {
        // Replaces the regular file (its permission bits are kept) or
        // creates it. Anything else under the name, a link included, is
        // refused: a link there was swapped in after the name was resolved.
        Replace,
        // Creates a new file and never replaces anything under the name
        // (also not a link): "Refusing to overwrite " + its name.
        CreateNew,
    };

    static Result<AtomicFileWriter> create(Folder const& folder, std::string const& name, Mode mode);

    Result<void> append(std::span<std::uint8_t const> bytes);
    Result<FileDescriptor> share() const { return m_file.share(); }
    // Ends the write either way: the file is in place, or nothing changed.
    Result<void> commit();
    std::string const& temporary_name() const { return m_file.temporary_name(); }

private:
    AtomicFileWriter(PendingFile file, std::optional<std::string> refusal);

    PendingFile m_file;
    // Set for Mode::CreateNew: the error when the name is taken.
    std::optional<std::string> m_refusal;
};

// Replaces (or creates) the entry `name` without ever leaving it half
// written: AtomicFileWriter's Mode::Replace in one piece.
Result<void> replace_file_at(Folder const& folder, std::string const& name, std::span<std::uint8_t const> bytes);

// Creates the entry `name` with the bytes, complete or not at all:
// AtomicFileWriter's Mode::CreateNew in one piece.
Result<void> create_file_exclusively_at(Folder const& folder, std::string const& name,
    std::span<std::uint8_t const> bytes);

// The file a write to `path` lands in: symbolic links of the last component
// are followed (also a dangling one), so a write replaces the link's target
// and never the link itself.
Result<std::string> resolve_write_target(std::string const& path);

// replace_file_at for a path of the host's own: a link as the last part is
// resolved first and its target replaced.
Result<void> write_file_atomically(std::string const& path, std::span<std::uint8_t const> bytes);

// create_file_exclusively_at for a path.
Result<void> create_file_exclusively(std::string const& path, std::span<std::uint8_t const> bytes);

struct FileStatus {
    bool is_file { false };
    bool is_directory { false };
    bool is_symlink { false };
    std::uint64_t size { 0 };
    // Milliseconds since the epoch.
    std::int64_t modified_ms { 0 };
};

// The entry itself (a link is described as a link); an empty name
// describes the folder.
Result<FileStatus> file_status_at(Folder const& folder, std::string const& name);

struct DirectoryEntry {
    std::string name;
    bool is_directory { false };
    bool is_file { false };
    bool is_symlink { false };
};

// The folder's entries except "." and "..", sorted by name.
Result<std::vector<DirectoryEntry>> read_directory_at(Folder const& folder);
Result<std::vector<DirectoryEntry>> read_directory(std::string const& path);

}
