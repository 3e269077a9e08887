/*
 * Keeps a locked map from resolved real paths to grant kinds, plus a set of readable-form paths
 * whose real names are not UTF-8, and decides for each page request whether a path may be used and
 * where. grant validates, normalizes and resolves a path before storing it. check normalizes the
 * request and refuses marked or non-UTF-8 names. It then tries the resolved path as a granted path
 * itself, and failing that, its resolved folder as a granted folder. It answers the real location
 * and the write mode. Both sides go through realpath, so a link and its target meet at the same
 * key.
 */
#include "core/file_grants.hpp"

#include "core/utf8.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace kolvex {

namespace {

// The same text answers every refusal, whatever the cause; path_for_message shortens paths over
// 240 bytes.
std::string refusal(std::string const& path)
{
    return "Access to “" + path_for_message(path)
        + "” is not allowed: only files and folders chosen in a dialog can be used";
}

// What each kind of grant lets the page do with the granted path itself.
bool permits(GrantKind kind, FileOperation operation)
{
    // A chosen file is the only grant that permits Write on the granted path itself; folder grants
    // only list and inspect themselves.
    switch (kind) {
    case GrantKind::ChosenFile:
        return operation == FileOperation::Read || operation == FileOperation::Write || operation == FileOperation::Inspect;
    case GrantKind::ChosenFolder:
    case GrantKind::DroppedFolder:
        return operation == FileOperation::ListFolder || operation == FileOperation::Inspect;
    case GrantKind::DroppedFile:
        return operation == FileOperation::Read || operation == FileOperation::Inspect;
    }
    // Reached only for a value outside the enum's named kinds.
    return false;
}

// What a folder grant lets the page do with the folder's direct entries.
bool permits_entries(GrantKind kind, FileOperation operation)
{
    // Entries of a chosen folder may be written (check pairs this with CreateNew) but not read;
    // entries of a dropped folder may be read but not written.
    switch (kind) {
    case GrantKind::ChosenFolder:
        return operation == FileOperation::Write || operation == FileOperation::Inspect;
    case GrantKind::DroppedFolder:
        return operation == FileOperation::Read || operation == FileOperation::Inspect;
    case GrantKind::ChosenFile:
    case GrantKind::DroppedFile:
        return false;
    }
    return false;
}

Result<std::string> real_path(std::string const& path)
{
    // realpath with a null buffer allocates the answer; the unique_ptr frees it with std::free. It
    // fails when any part is missing, with errno telling why.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return Error { os_error_text(errno) };
    return std::string(resolved.get());
}

std::pair<std::string, std::string> split_last(std::string const& path)
{
    // Expects at least one '/', which every normalized absolute path has: "/a/b" gives {"/a",
    // "b"}, and "/b" (slash at 0) gives {"/", "b"}.
    auto const slash = path.find_last_of('/');
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

}

std::string readable_path(std::string_view path)
{
    std::string readable;
    readable.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        auto const length = utf8_sequence_at(path, at);
        if (length == 0) {
            readable += "\xEF\xBF\xBD";
            ++at;
        } else {
            readable.append(path.substr(at, length));
            at += length;
        }
    }
    return readable;
}

Result<std::string> normalize_absolute_path(std::string const& path)
{
    // Before anything else looks at it: a path of megabytes would make
    // every later step, and every message, as long.
    if (path.size() > MAX_PATH_BYTES)
        return Error { "a path must not be longer than " + std::to_string(MAX_PATH_BYTES) + " bytes" };
    if (path.empty() || path.front() != '/')
        return Error { "“" + path_for_message(path) + "” is not an absolute path" };
    if (path.find('\0') != std::string::npos)
        return Error { "a path must not contain a NUL character" };
    std::vector<std::string> parts;
    std::size_t start = 1;
    // Runs once more when the path ends in '/', giving an empty part that is dropped: "/a//./b/"
    // yields parts a and b, so "/a/b"; "/" yields no parts, so "/".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        // A ".." is refused outright rather than collapsed as text.
        if (part == "..")
            return Error { "“" + path_for_message(path) + "” must not contain “..”" };
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    std::string normalized;
    for (auto const& part : parts)
        normalized += "/" + part;
    return normalized.empty() ? std::string("/") : normalized;
}

Result<std::string> resolve_path(std::string const& path)
{
    // lstat rather than stat: a dangling link as the last part counts as existing, and realpath
    // then fails on it, which refuses it.
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0)
        return real_path(path);
    // Only "does not exist" falls through to the new-file case; EACCES, ENOTDIR and the like are
    // reported.
    if (errno != ENOENT)
        return Error { os_error_text(errno) };
    // Only the last part may be missing: "/home/u/new.txt", with /home/u a link to /data/u,
    // resolves to "/data/u/new.txt".
    auto const [folder, name] = split_last(path);
    auto resolved_folder = real_path(folder);
    if (resolved_folder.is_error())
        return Error { resolved_folder.error() };
    return join_path(resolved_folder.value(), name);
}

Result<void> FileGrants::grant(std::string const& path, GrantKind kind)
{
    // Checked before anything is stored, so no key in m_grants holds bytes that are not UTF-8.
    if (!is_valid_utf8(path))
        return Error { UNREADABLE_NAME_MESSAGE };
    auto normalized = normalize_absolute_path(path);
    if (normalized.is_error())
        return Error { normalized.error() };
    // A file to save may not exist yet; a folder, and anything dropped, must.
    auto resolved = kind == GrantKind::ChosenFile ? resolve_path(normalized.value()) : real_path(normalized.value());
    if (resolved.is_error())
        return Error { resolved.error() };
    // The file system work above runs without the lock; only the map update is guarded.
    std::lock_guard lock(m_lock);
    // A drop never narrows what a dialog granted for the same path.
    if (kind == GrantKind::DroppedFile || kind == GrantKind::DroppedFolder)
        m_grants.try_emplace(std::move(resolved).value(), kind);
    else
        m_grants.insert_or_assign(std::move(resolved).value(), kind);
    return {};
}

// An exact match on the resolved path: no prefix matching, so a folder grant reaches its entries
// only through check's second step.
std::optional<GrantKind> FileGrants::kind_of(std::string const& real_path) const
{
    std::lock_guard lock(m_lock);
    auto const it = m_grants.find(real_path);
    return it == m_grants.end() ? std::nullopt : std::optional(it->second);
}

void FileGrants::mark_unreadable(std::string readable)
{
    // Stored normalized because check normalizes before looking here, so "/a//b" and "/a/b" meet.
    // A form that fails normalization is kept as given.
    auto normalized = normalize_absolute_path(readable);
    std::lock_guard lock(m_lock);
    m_unreadable.insert(normalized.is_error() ? std::move(readable) : std::move(normalized).value());
}

Result<FileAccess> FileGrants::check(std::string const& path, FileOperation operation) const
{
    auto normalized = normalize_absolute_path(path);
    if (normalized.is_error())
        return Error { normalized.error() };
    {
        std::lock_guard lock(m_lock);
        if (m_unreadable.contains(normalized.value()))
            return Error { UNREADABLE_NAME_MESSAGE };
    }
    // A name the page could only have made up from bytes that are not UTF-8.
    if (!is_valid_utf8(normalized.value()))
        return Error { UNREADABLE_NAME_MESSAGE };

    // A granted path itself.
    if (auto resolved = resolve_path(normalized.value()); !resolved.is_error()) {
        auto const kind = kind_of(resolved.value());
        if (kind && permits(*kind, operation))
            return FileAccess { std::move(resolved).value(), WriteMode::Replace };
    }

    // An entry directly inside a granted folder: the entry's own name,
    // never followed through a link.
    auto const [folder, name] = split_last(normalized.value());
    // The name is empty only for "/", which has no parent folder to consult.
    if (!name.empty()) {
        // The folder is resolved, the name kept as is. A path two levels below a granted folder is
        // refused: with "/g" granted, "/g/sub/f" looks up "/g/sub", which is no key.
        if (auto resolved_folder = real_path(folder); !resolved_folder.is_error()) {
            auto const kind = kind_of(resolved_folder.value());
            if (kind && permits_entries(*kind, operation))
                return FileAccess { join_path(resolved_folder.value(), name), WriteMode::CreateNew };
        }
    }
    // The message names the path as the page asked for it, not its resolved form.
    return Error { refusal(path) };
}

}
