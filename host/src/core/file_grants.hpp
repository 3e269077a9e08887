#pragma once

#include "core/utf8.hpp"
#include "core/file_io.hpp"
#include "core/result.hpp"

#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string_view>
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
    // The real location to act on: links resolved for granted files, the
    // folder resolved and the name kept for a folder's entries. Its folder
    // part has no links, so it can be opened and checked as it stands.
    std::string path;
    WriteMode write_mode { WriteMode::Replace };
};

// What a grant covers.
enum class GrantKind {
    // Chosen in an open or save dialog: read, replace, inspect.
    ChosenFile,
    // Chosen in a folder dialog: list and inspect it; inspect its direct
    // entries and create new files directly inside it.
    ChosenFolder,
    // Dropped on a window, which is no consent to replace anything: read
    // and inspect.
    DroppedFile,
    // Dropped on a window: list and inspect it; read and inspect its direct
    // regular files (the file commands follow no link), nothing deeper.
    DroppedFolder,
};

// The paths the user chose in this run's dialogs, and the rule of what the
// page may do with each. The page is never trusted with the whole file
// system: a script injected through a crafted board or picture name could
// otherwise read or replace any file of the user.
//
// Everything not covered by a grant is refused. Paths must be absolute,
// at most MAX_PATH_BYTES long and free of ".."; both sides are compared
// after resolving symbolic links, so a link can neither lead out of a grant
// nor into one under another name. The check hands out real locations; the
// file commands then open them without following links and check what they
// opened, so a swap after the check cannot lead elsewhere either.
class FileGrants {
public:
    FileGrants() = default;
    FileGrants(FileGrants const&) = delete;
    FileGrants& operator=(FileGrants const&) = delete;

    Result<void> grant(std::string const& path, GrantKind kind);
    Result<void> grant_file(std::string const& path) { return grant(path, GrantKind::ChosenFile); }
    Result<void> grant_folder(std::string const& path) { return grant(path, GrantKind::ChosenFolder); }
    Result<void> grant_dropped_file(std::string const& path) { return grant(path, GrantKind::DroppedFile); }
    Result<void> grant_dropped_folder(std::string const& path) { return grant(path, GrantKind::DroppedFolder); }

    // Paths the page gets in readable form (see readable_path) for a file
    // whose name is not UTF-8: asked for by that form, they answer
    // UNREADABLE_NAME_MESSAGE rather than naming a file that does not exist.
    void mark_unreadable(std::string readable);

    Result<FileAccess> check(std::string const& path, FileOperation operation) const;

private:
    std::optional<GrantKind> kind_of(std::string const& real_path) const;

    mutable std::mutex m_lock;
    std::map<std::string, GrantKind, std::less<>> m_grants;
    std::set<std::string, std::less<>> m_unreadable;
};

// A path whose bytes are not UTF-8 cannot travel to the page: its JSON text
// would name another file. Such paths are refused where they enter, with
// this message.
inline constexpr char const* UNREADABLE_NAME_MESSAGE = "This file's name cannot be read";


// The path with each byte that is not part of valid UTF-8 replaced by
// U+FFFD: fit for the page and for messages, never for opening.
std::string readable_path(std::string_view path);

// The path with repeated "/" and "." parts removed; refused when it is
// longer than MAX_PATH_BYTES, not absolute, holds a NUL or a ".." part.
Result<std::string> normalize_absolute_path(std::string const& path);

// The real location of a path whose last part may not exist yet: the
// existing path resolved, or its folder resolved and the name kept. A
// dangling link as the last part is refused.
Result<std::string> resolve_path(std::string const& path);

}
