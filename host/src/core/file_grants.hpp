#pragma once

#include "core/file_io.hpp"
#include "core/result.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kolvex {

// What the page asks to do with a path.
enum class FileOperation {
    Read,
    Write,
    // Exists and stat: metadata only.
    Inspect,
    ListFolder,
};

// How a permitted write is carried out.
enum class WriteMode {
    // A file the user chose to open or save: replaced atomically.
    Replace,
    // A new file directly inside a chosen folder: never replaces anything.
    CreateNew,
};

struct FileAccess {
    // The path to act on: symbolic links resolved for granted files, the
    // folder resolved and the name kept for a folder's entries.
    std::string path;
    WriteMode write_mode { WriteMode::Replace };
    // Metadata of a folder's entry describes the entry itself, not where a
    // link in the folder points.
    FollowLinks follow { FollowLinks::Yes };
};

// The paths the user chose in this run's dialogs, and the rule of what the
// page may do with each. The page is never trusted with the whole file
// system: a script injected through a crafted board or picture name could
// otherwise read or replace any file of the user.
//
// A chosen file (open or save dialog): read, replace, inspect.
// A chosen folder: list and inspect it; inspect its direct entries and
// create new files directly inside it.
// Everything else is refused. Paths must be absolute and free of ".."; both
// sides are compared after resolving symbolic links, so a link can neither
// lead out of a grant nor into one under another name.
class FileGrants {
public:
    FileGrants() = default;
    FileGrants(FileGrants const&) = delete;
    FileGrants& operator=(FileGrants const&) = delete;

    Result<void> grant_file(std::string const& path);
    Result<void> grant_folder(std::string const& path);
    // Dropped on a window: a drop is no consent to replace anything. A
    // dropped file may be read and inspected; a dropped folder listed and
    // inspected, and its direct regular files (not links) read and
    // inspected. A path also chosen in a dialog keeps the dialog's rights.
    Result<void> grant_dropped_file(std::string const& path);
    Result<void> grant_dropped_folder(std::string const& path);

    Result<FileAccess> check(std::string const& path, FileOperation operation) const;

private:
    // Grants the real location of a path that exists.
    Result<void> grant_existing(std::string const& path, std::set<std::string>& grants);
    std::optional<FileAccess> check_dropped(std::string const& normalized, FileOperation operation) const;

    mutable std::mutex m_lock;
    std::set<std::string> m_files;
    std::set<std::string> m_folders;
    std::set<std::string> m_dropped_files;
    std::set<std::string> m_dropped_folders;
};

// The path with repeated "/" and "." parts removed; refused when it is not
// absolute, holds a NUL or a ".." part.
Result<std::string> normalize_absolute_path(std::string const& path);

// The real location of a path whose last part may not exist yet: the
// existing path resolved, or its folder resolved and the name kept. A
// dangling link as the last part is refused.
Result<std::string> resolve_path(std::string const& path);

}
