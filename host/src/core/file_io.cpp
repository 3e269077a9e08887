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
#include <utility>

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

void sync_folder(std::string const& folder)
{
    // Makes the rename itself durable; a failure here loses nothing that
    // was there before, so it is not reported.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

Result<void> copy_into_new_file(std::string const& from, std::string const& to, std::string const& refusal)
{
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return Error { os_error_text(errno) };
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (target.get() < 0)
        return Error { errno == EEXIST ? refusal : os_error_text(errno) };
    std::uint8_t buffer[65536];
    int error_number = 0;
    for (;;) {
        auto const n = ::read(source.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_number = errno;
            break;
        }
        if (n == 0)
            break;
        if (write_all(target.get(), { buffer, static_cast<std::size_t>(n) }).is_error()) {
            error_number = EIO;
            break;
        }
    }
    if (error_number == 0 && (::fsync(target.get()) != 0 || target.close_checked() != 0))
        error_number = errno;
    if (error_number != 0) {
        ::unlink(to.c_str());
        return Error { os_error_text(error_number) };
    }
    return {};
}

}

Result<Bytes> read_file(std::string const& path, FollowLinks follow)
{
    int const flags = O_RDONLY | O_CLOEXEC | (follow == FollowLinks::No ? O_NOFOLLOW | O_NONBLOCK : 0);
    FileDescriptor fd(::open(path.c_str(), flags));
    if (fd.get() < 0)
        return Error { os_error_text(errno) };
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return Error { os_error_text(errno) };
    if (S_ISDIR(status.st_mode))
        return Error { os_error_text(EISDIR) };
    if (follow == FollowLinks::No && !S_ISREG(status.st_mode))
        return Error { "“" + path + "” is not a regular file" };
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

AtomicFileWriter::AtomicFileWriter(int fd, std::string temp, std::string target, Mode mode, mode_t permissions)
    : m_fd(fd)
    , m_temp(std::move(temp))
    , m_target(std::move(target))
    , m_mode(mode)
    , m_permissions(permissions)
{
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_temp(std::exchange(other.m_temp, {}))
    , m_target(std::move(other.m_target))
    , m_mode(other.m_mode)
    , m_permissions(other.m_permissions)
    , m_size(other.m_size)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

void AtomicFileWriter::discard()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.empty())
        ::unlink(std::exchange(m_temp, {}).c_str());
}

Result<AtomicFileWriter> AtomicFileWriter::create(std::string const& path, Mode mode)
{
    std::string target = path;
    mode_t permissions = 0666;
    struct stat status { };
    if (mode == Mode::Replace) {
        auto resolved = resolve_write_target(path);
        if (resolved.is_error())
            return Error { resolved.error() };
        target = std::move(resolved).value();
        if (::stat(target.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode))
                return Error { os_error_text(EISDIR) };
            permissions = status.st_mode & 07777;
        }
    } else if (::lstat(path.c_str(), &status) == 0) {
        return Error { "Refusing to overwrite " + name_of(path) };
    }
    std::string temp = parent_of(target) + "/." + name_of(target) + "." + random_suffix() + ".tmp";
    int const fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0)
        return Error { os_error_text(errno) };
    return AtomicFileWriter(fd, std::move(temp), std::move(target), mode, permissions);
}

Result<void> AtomicFileWriter::append(std::span<std::uint8_t const> bytes)
{
    if (m_fd < 0)
        return Error { "the file is no longer being written" };
    if (auto written = write_all(m_fd, bytes); written.is_error()) {
        discard();
        return written;
    }
    m_size += bytes.size();
    return {};
}

Result<void> AtomicFileWriter::commit()
{
    if (m_fd < 0)
        return Error { "the file is no longer being written" };
    auto failed = [this](int error_number) -> Result<void> {
        discard();
        return Error { os_error_text(error_number) };
    };
    // The creation mode passed through the umask; an existing file's bits
    // are restored exactly.
    if (m_permissions != 0666 && ::fchmod(m_fd, m_permissions) != 0)
        return failed(errno);
    if (::fsync(m_fd) != 0)
        return failed(errno);
    if (::close(std::exchange(m_fd, -1)) != 0)
        return failed(errno);
    if (m_mode == Mode::Replace) {
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
            return failed(errno);
        m_temp.clear();
        sync_folder(parent_of(m_target));
        return {};
    }
    return place_new_file();
}

Result<void> AtomicFileWriter::place_new_file()
{
    std::string const refusal = "Refusing to overwrite " + name_of(m_target);
    // A hard link to the finished temporary file appears complete and fails
    // when anything (even a dangling link) took the name meanwhile.
    if (::link(m_temp.c_str(), m_target.c_str()) == 0) {
        discard();
        sync_folder(parent_of(m_target));
        return {};
    }
    int const link_error = errno;
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP) {
        discard();
        return Error { link_error == EEXIST ? refusal : os_error_text(link_error) };
    }
    // File systems without hard links: a rename that never replaces.
    if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) == 0) {
        m_temp.clear();
        sync_folder(parent_of(m_target));
        return {};
    }
    int const rename_error = errno;
    if (rename_error != EINVAL && rename_error != ENOSYS) {
        discard();
        return Error { rename_error == EEXIST ? refusal : os_error_text(rename_error) };
    }
    // Neither: claim the name exclusively and copy the finished file into
    // it; on failure remove the partial file, which is ours.
    auto copied = copy_into_new_file(m_temp, m_target, refusal);
    discard();
    return copied;
}

namespace {

Result<void> write_whole_file(std::string const& path, std::span<std::uint8_t const> bytes, AtomicFileWriter::Mode mode)
{
    auto writer = AtomicFileWriter::create(path, mode);
    if (writer.is_error())
        return Error { writer.error() };
    if (auto appended = writer.value().append(bytes); appended.is_error())
        return appended;
    return writer.value().commit();
}

}

Result<void> write_file_atomically(std::string const& path, std::span<std::uint8_t const> bytes)
{
    return write_whole_file(path, bytes, AtomicFileWriter::Mode::Replace);
}

Result<void> create_file_exclusively(std::string const& path, std::span<std::uint8_t const> bytes)
{
    return write_whole_file(path, bytes, AtomicFileWriter::Mode::CreateNew);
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
