#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolvex {

using Bytes = std::vector<std::uint8_t>;

// The operating system's text for an errno value, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

enum class FollowLinks {
    Yes,
    No,
};

// The whole file. With FollowLinks::No the path must name a regular file
// itself: a link, or anything swapped in for one, is refused.
Result<Bytes> read_file(std::string const& path, FollowLinks follow = FollowLinks::Yes);

// The path of `name` directly inside `folder`, with one "/" between them
// also when the folder is "/".
std::string join_path(std::string const& folder, std::string const& name);

// The file a write to `path` lands in: symbolic links of the last component
// are followed (also a dangling one), so a write replaces the link's target
// and never the link itself.
Result<std::string> resolve_write_target(std::string const& path);

// A file written piece by piece without ever being seen half written: the
// bytes go to a temporary file beside the target, which becomes the target
// only on commit() (flushed first). Destroying a writer that was not
// committed removes its temporary file, so an abandoned write leaves the
// old file as it was.
class AtomicFileWriter {
public:
    enum class Mode {
        // Replaces the file (a symbolic link's target; the old permission
        // bits are kept) or creates it.
        Replace,
        // Creates a new file and never replaces anything under the name
        // (also not a symbolic link): "Refusing to overwrite " + its name.
        CreateNew,
    };

    static Result<AtomicFileWriter> create(std::string const& path, Mode mode);
    ~AtomicFileWriter();
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(AtomicFileWriter const&) = delete;
    AtomicFileWriter& operator=(AtomicFileWriter const&) = delete;

    Result<void> append(std::span<std::uint8_t const> bytes);
    // Flushes the bytes and puts the file in place. On failure nothing is
    // in place and the temporary file is gone.
    Result<void> commit();
    std::uint64_t size() const { return m_size; }
    std::string const& temporary_path() const { return m_temp; }

private:
    AtomicFileWriter(int fd, std::string temp, std::string target, Mode mode, mode_t permissions);
    Result<void> place_new_file();
    void discard();

    int m_fd { -1 };
    std::string m_temp;
    std::string m_target;
    Mode m_mode;
    mode_t m_permissions;
    std::uint64_t m_size { 0 };
};

// Replaces (or creates) the file without ever leaving it half written: the
// bytes go to a temporary file in the same folder, which is flushed and then
// renamed over the target. A failure leaves the old file as it was. A
// symbolic link is resolved first and its target replaced; the old file's
// permission bits are kept.
Result<void> write_file_atomically(std::string const& path, std::span<std::uint8_t const> bytes);

// Creates a new file with the bytes, complete or not at all; never replaces
// anything that exists under the name (also not a symbolic link): that fails
// with "Refusing to overwrite " + the file's name.
Result<void> create_file_exclusively(std::string const& path, std::span<std::uint8_t const> bytes);

struct FileStatus {
    bool is_file { false };
    bool is_directory { false };
    bool is_symlink { false };
    std::uint64_t size { 0 };
    // Milliseconds since the epoch.
    std::int64_t modified_ms { 0 };
};

Result<FileStatus> file_status(std::string const& path, FollowLinks follow);

struct DirectoryEntry {
    std::string name;
    bool is_directory { false };
    bool is_file { false };
    bool is_symlink { false };
};

// The folder's entries except "." and "..", sorted by name.
Result<std::vector<DirectoryEntry>> read_directory(std::string const& path);

}
