#include "core/file_grants.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace kolvex {

namespace {

std::string refusal(std::string const& path)
{
    return "Access to “" + path + "” is not allowed: only files and folders chosen in a dialog can be used";
}

Result<std::string> real_path(std::string const& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return Error { os_error_text(errno) };
    return std::string(resolved.get());
}

std::pair<std::string, std::string> split_last(std::string const& path)
{
    auto const slash = path.find_last_of('/');
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

}

Result<std::string> normalize_absolute_path(std::string const& path)
{
    if (path.empty() || path.front() != '/')
        return Error { "“" + path + "” is not an absolute path" };
    if (path.find('\0') != std::string::npos)
        return Error { "a path must not contain a NUL character" };
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..")
            return Error { "“" + path + "” must not contain “..”" };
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
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0)
        return real_path(path);
    if (errno != ENOENT)
        return Error { os_error_text(errno) };
    auto const [folder, name] = split_last(path);
    auto resolved_folder = real_path(folder);
    if (resolved_folder.is_error())
        return Error { resolved_folder.error() };
    return join_path(resolved_folder.value(), name);
}

Result<void> FileGrants::grant_file(std::string const& path)
{
    auto normalized = normalize_absolute_path(path);
    if (normalized.is_error())
        return Error { normalized.error() };
    auto resolved = resolve_path(normalized.value());
    if (resolved.is_error())
        return Error { resolved.error() };
    std::lock_guard lock(m_lock);
    m_files.insert(resolved.value());
    return {};
}

Result<void> FileGrants::grant_existing(std::string const& path, std::set<std::string>& grants)
{
    auto normalized = normalize_absolute_path(path);
    if (normalized.is_error())
        return Error { normalized.error() };
    auto resolved = real_path(normalized.value());
    if (resolved.is_error())
        return Error { resolved.error() };
    std::lock_guard lock(m_lock);
    grants.insert(resolved.value());
    return {};
}

Result<void> FileGrants::grant_folder(std::string const& path)
{
    return grant_existing(path, m_folders);
}

Result<void> FileGrants::grant_dropped_file(std::string const& path)
{
    return grant_existing(path, m_dropped_files);
}

Result<void> FileGrants::grant_dropped_folder(std::string const& path)
{
    return grant_existing(path, m_dropped_folders);
}

Result<FileAccess> FileGrants::check(std::string const& path, FileOperation operation) const
{
    auto normalized = normalize_absolute_path(path);
    if (normalized.is_error())
        return Error { normalized.error() };

    // A chosen file, or a chosen folder itself.
    if (auto resolved = resolve_path(normalized.value()); !resolved.is_error()) {
        std::lock_guard lock(m_lock);
        bool const is_file_grant = m_files.contains(resolved.value());
        bool const is_folder_grant = m_folders.contains(resolved.value());
        if (is_file_grant && operation != FileOperation::ListFolder)
            return FileAccess { resolved.value(), WriteMode::Replace, FollowLinks::Yes };
        if (is_folder_grant && (operation == FileOperation::ListFolder || operation == FileOperation::Inspect))
            return FileAccess { resolved.value(), WriteMode::Replace, FollowLinks::Yes };
    }

    if (auto access = check_dropped(normalized.value(), operation))
        return std::move(*access);

    // An entry directly inside a chosen folder: the entry's own name, never
    // followed through a link.
    if (operation == FileOperation::Write || operation == FileOperation::Inspect) {
        auto const [folder, name] = split_last(normalized.value());
        if (!name.empty()) {
            if (auto resolved_folder = real_path(folder); !resolved_folder.is_error()) {
                std::lock_guard lock(m_lock);
                if (m_folders.contains(resolved_folder.value()))
                    return FileAccess { join_path(resolved_folder.value(), name), WriteMode::CreateNew, FollowLinks::No };
            }
        }
    }
    return Error { refusal(path) };
}

std::optional<FileAccess> FileGrants::check_dropped(std::string const& normalized, FileOperation operation) const
{
    // Nothing dropped is ever written.
    if (operation == FileOperation::Write)
        return std::nullopt;
    if (auto resolved = resolve_path(normalized); !resolved.is_error()) {
        std::lock_guard lock(m_lock);
        if (m_dropped_files.contains(resolved.value()) && operation != FileOperation::ListFolder)
            return FileAccess { resolved.value(), WriteMode::Replace, FollowLinks::Yes };
        if (m_dropped_folders.contains(resolved.value()) && operation != FileOperation::Read)
            return FileAccess { resolved.value(), WriteMode::Replace, FollowLinks::Yes };
    }
    // A regular file directly inside a dropped folder, as itself: a link there
    // could lead anywhere.
    if (operation != FileOperation::Read && operation != FileOperation::Inspect)
        return std::nullopt;
    auto const [folder, name] = split_last(normalized);
    if (name.empty())
        return std::nullopt;
    auto resolved_folder = real_path(folder);
    if (resolved_folder.is_error())
        return std::nullopt;
    {
        std::lock_guard lock(m_lock);
        if (!m_dropped_folders.contains(resolved_folder.value()))
            return std::nullopt;
    }
    auto entry = join_path(resolved_folder.value(), name);
    struct stat status { };
    if (::lstat(entry.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileAccess { entry, WriteMode::Replace, FollowLinks::No };
}

}
