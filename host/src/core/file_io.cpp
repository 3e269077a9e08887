#include "core/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvex {

std::string os_error_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }
    // Closes now and reports the close's own failure (a late write error).
    int close_checked()
    {
        int const fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd { -1 };
};

std::string parent_of(std::string const& path)
{
    auto const slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string name_of(std::string const& path)
{
    auto const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<void> write_all(int fd, std::span<std::uint8_t const> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error { os_error_text(errno) };
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::string random_suffix()
{
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Writes the bytes to a new temporary file beside `target` and flushes it.
// Answers the temporary file's path; nothing is left behind on failure.
Result<std::string> write_temporary_beside(std::string const& target, std::span<std::uint8_t const> bytes, mode_t mode)
{
    std::string const temp = parent_of(target) + "/." + name_of(target) + "." + random_suffix() + ".tmp";
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return Error { os_error_text(errno) };
    auto failed = [&](int error_number) -> Result<std::string> {
        ::unlink(temp.c_str());
        return Error { os_error_text(error_number) };
    };
    if (auto written = write_all(fd.get(), bytes); written.is_error()) {
        ::unlink(temp.c_str());
        return Error { written.error() };
    }
    // The creation mode passed through the umask; an existing file's bits
    // are restored exactly.
    if (mode != 0666 && ::fchmod(fd.get(), mode) != 0)
        return failed(errno);
    if (::fsync(fd.get()) != 0)
        return failed(errno);
    if (fd.close_checked() != 0)
        return failed(errno);
    return temp;
}

void sync_folder(std::string const& folder)
{
    // Makes the rename itself durable; a failure here loses nothing that
    // was there before, so it is not reported.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

}

Result<Bytes> read_file(std::string const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Error { os_error_text(errno) };
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return Error { os_error_text(errno) };
    if (S_ISDIR(status.st_mode))
        return Error { os_error_text(EISDIR) };
    Bytes bytes;
    if (status.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        auto const n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error { os_error_text(errno) };
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::string join_path(std::string const& folder, std::string const& name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

Result<std::string> resolve_write_target(std::string const& path)
{
    std::string current = path;
    // The same bound the kernel puts on link chains.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status { };
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT)
                return current;
            return Error { os_error_text(errno) };
        }
        if (!S_ISLNK(status.st_mode))
            return current;
        char target[PATH_MAX];
        auto const length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return Error { os_error_text(errno) };
        target[length] = '\0';
        current = target[0] == '/' ? std::string(target) : parent_of(current) + "/" + target;
    }
    return Error { os_error_text(ELOOP) };
}

Result<void> write_file_atomically(std::string const& path, std::span<std::uint8_t const> bytes)
{
    auto target = resolve_write_target(path);
    if (target.is_error())
        return Error { target.error() };
    mode_t mode = 0666;
    struct stat status { };
    if (::stat(target.value().c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return Error { os_error_text(EISDIR) };
        mode = status.st_mode & 07777;
    }
    auto temp = write_temporary_beside(target.value(), bytes, mode);
    if (temp.is_error())
        return Error { temp.error() };
    if (::rename(temp.value().c_str(), target.value().c_str()) != 0) {
        int const error_number = errno;
        ::unlink(temp.value().c_str());
        return Error { os_error_text(error_number) };
    }
    sync_folder(parent_of(target.value()));
    return {};
}

Result<void> create_file_exclusively(std::string const& path, std::span<std::uint8_t const> bytes)
{
    std::string const refusal = "Refusing to overwrite " + name_of(path);
    struct stat status { };
    if (::lstat(path.c_str(), &status) == 0)
        return Error { refusal };
    auto temp = write_temporary_beside(path, bytes, 0666);
    if (temp.is_error())
        return Error { temp.error() };
    // A hard link to the finished temporary file appears complete and fails
    // when anything (even a dangling link) took the name meanwhile.
    if (::link(temp.value().c_str(), path.c_str()) == 0) {
        ::unlink(temp.value().c_str());
        sync_folder(parent_of(path));
        return {};
    }
    int const link_error = errno;
    if (link_error == EEXIST) {
        ::unlink(temp.value().c_str());
        return Error { refusal };
    }
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP) {
        ::unlink(temp.value().c_str());
        return Error { os_error_text(link_error) };
    }
    // File systems without hard links: claim the name exclusively and write
    // in place; on failure remove the partial file, which is ours.
    ::unlink(temp.value().c_str());
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return Error { errno == EEXIST ? refusal : os_error_text(errno) };
    auto written = write_all(fd.get(), bytes);
    int error_number = 0;
    if (written.is_error())
        error_number = EIO;
    else if (::fsync(fd.get()) != 0 || fd.close_checked() != 0)
        error_number = errno;
    if (error_number != 0) {
        ::unlink(path.c_str());
        return Error { written.is_error() ? written.error() : os_error_text(error_number) };
    }
    return {};
}

Result<FileStatus> file_status(std::string const& path, FollowLinks follow)
{
    struct stat status { };
    int const rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (rc != 0)
        return Error { os_error_text(errno) };
    FileStatus answer;
    answer.is_file = S_ISREG(status.st_mode);
    answer.is_directory = S_ISDIR(status.st_mode);
    answer.is_symlink = S_ISLNK(status.st_mode);
    answer.size = static_cast<std::uint64_t>(status.st_size);
    answer.modified_ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return answer;
}

Result<std::vector<DirectoryEntry>> read_directory(std::string const& path)
{
    // Closed on every way out, a failed allocation mid-listing included.
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
    if (!dir)
        return Error { os_error_text(errno) };
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (auto* entry = ::readdir(dir.get())) {
        std::string const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirectoryEntry item { name };
        struct stat status { };
        std::string const child = join_path(path, name);
        if (::lstat(child.c_str(), &status) == 0) {
            item.is_symlink = S_ISLNK(status.st_mode);
            // A link counts as what it points at, as a file browser shows it.
            if (item.is_symlink)
                ::stat(child.c_str(), &status);
            item.is_directory = S_ISDIR(status.st_mode);
            item.is_file = S_ISREG(status.st_mode);
        }
        entries.push_back(std::move(item));
        errno = 0;
    }
    int const error_number = errno;
    dir.reset();
    if (error_number != 0)
        return Error { os_error_text(error_number) };
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    return entries;
}

}
