/*
 * Wraps POSIX calls for reading, atomically writing and listing files. A Folder holds an open
 * directory descriptor and its path; the *_at functions act on names inside it without following
 * links, and they check that what they opened is what they looked at. Writes go through
 * PendingFile: a uniquely named temporary beside the target is written, synced and closed. It is
 * then renamed over the target, or claimed under a new name that must not exist; on any failure,
 * and on destruction, the temporary is unlinked. AtomicFileWriter picks that mode and the
 * permissions, and it clears temporaries left by dead writers before making its own.
 */
#include "core/file_io.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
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
    // ENOENT, for example, gives "No such file or directory (os error 2)"; strerror's text follows
    // the locale.
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string path_for_message(std::string_view path)
{
    // Paths up to 240 bytes are kept whole. A 300-byte ASCII path keeps bytes 0–119, an ellipsis,
    // then bytes 180–299.
    constexpr std::size_t KEEP = 120;
    if (path.size() <= 2 * KEEP)
        return std::string(path);
    // Never cut inside a UTF-8 sequence: step back over continuation bytes.
    auto is_continuation = [&](std::size_t i) { return (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80; };
    std::size_t head = KEEP;
    // head moves back and tail moves forward until each sits on a byte that starts a sequence, so
    // the result may be a few bytes shorter than 240.
    while (head > 0 && is_continuation(head))
        --head;
    std::size_t tail = path.size() - KEEP;
    while (tail < path.size() && is_continuation(tail))
        ++tail;
    return std::string(path.substr(0, head)) + "…" + std::string(path.substr(tail));
}

std::string join_path(std::string const& folder, std::string const& name)
{
    // Avoids a doubled slash: join_path("/", "a") gives "/a".
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::string parent_of(std::string const& path)
{
    // "a" gives ".", "/a" gives "/", "/a/b" gives "/a".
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

FileDescriptor::~FileDescriptor()
{
    // A negative descriptor marks an empty or moved-from object.
    if (m_fd >= 0)
        ::close(m_fd);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without the self-check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int FileDescriptor::close_checked()
{
    // The descriptor is cleared before close returns, so the destructor never closes it a second
    // time, even when close reports an error.
    return ::close(std::exchange(m_fd, -1));
}

namespace {

std::string not_regular(std::string const& path)
{
    return "“" + path_for_message(path) + "” is not a regular file";
}

Result<void> write_all(int fd, std::span<std::uint8_t const> bytes)
{
    std::size_t written = 0;
    // Short writes are continued and EINTR retried until every byte is written or a real error
    // stops it.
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

std::uint64_t random_number()
{
    // One generator per thread, seeded once, so workers draw numbers without a lock.
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    return generator();
}

// Makes a rename or link inside the folder durable; a failure here loses
// nothing that was there before, so it is not reported.
void sync_folder(int folder_fd) { ::fsync(folder_fd); }

// The descriptor's own idea of its path (what it was opened as, links
// resolved); empty when the system cannot tell.
std::string path_of_descriptor(int fd)
{
    // Relies on /proc; when it cannot be read the answer is empty, and Folder::open with
    // MustBeRealPath then refuses the folder.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    auto const length = ::readlink(link, target.data(), target.size());
    // A length filling the whole buffer may be cut off, so it is treated as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

Error too_big_error(std::string const& shown, std::uint64_t limit)
{
    // A limit of 2^31 prints "2 GiB"; a limit of 1000 prints "1000 bytes".
    auto const amount = limit % (std::uint64_t(1) << 30) == 0 ? std::to_string(limit >> 30) + " GiB"
                                                               : std::to_string(limit) + " bytes";
    return Error { "“" + path_for_message(shown) + "” is larger than " + amount };
}

// Reads an open regular file to its end; `shown` names it in messages.
Result<Bytes> read_open_file(int fd, struct stat const& status, std::string const& shown, std::stop_token stop,
    std::uint64_t limit)
{
    auto too_big = [&] { return too_big_error(shown, limit); };
    // The size from fstat is checked first; the check inside the loop catches growth after it.
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return too_big();
    Bytes bytes;
    if (status.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    // Reads 1 MiB at a time; a stop request takes effect between reads, so at most one more read
    // runs after it.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        if (stop.stop_requested())
            return Error { "the read of “" + path_for_message(shown) + "” was cancelled" };
        auto const n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error { os_error_text(errno) };
        }
        if (n == 0)
            break;
        // A file growing while it is read still stops at the limit.
        if (bytes.size() + static_cast<std::size_t>(n) > limit)
            return too_big();
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    }
    return bytes;
}

}

Result<Folder> Folder::open(std::string const& path, FolderCheck check)
{
    // This open follows links anywhere in the path; O_DIRECTORY refuses anything that is not a
    // folder.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open())
        return Error { os_error_text(errno) };
    // The kernel's name for what was opened must equal the path given; a link in the path, or a
    // rename meanwhile, makes them differ.
    if (check == FolderCheck::MustBeRealPath && path_of_descriptor(fd.get()) != path)
        return Error { "“" + path_for_message(path) + "” changed while it was used" };
    return Folder(std::move(fd), path);
}

Result<OpenedFile> open_file_at(Folder const& folder, std::string const& name, std::uint64_t limit)
{
    auto const shown = join_path(folder.path(), name);
    // Looked at before opening: opening a FIFO would wait for a writer,
    // and opening a device can have effects of its own.
    struct stat before { };
    // Without following links, a link at the name reports as a link and is refused below as not
    // regular.
    if (::fstatat(folder.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return Error { os_error_text(errno) };
    if (S_ISDIR(before.st_mode))
        return Error { os_error_text(EISDIR) };
    if (!S_ISREG(before.st_mode))
        return Error { not_regular(shown) };
    // If the name was swapped after the look: O_NOFOLLOW fails with ELOOP on a link, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    FileDescriptor fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open())
        return Error { errno == ELOOP ? not_regular(shown) : os_error_text(errno) };
    // What was opened must be what was looked at.
    struct stat opened { };
    if (::fstat(fd.get(), &opened) != 0)
        return Error { os_error_text(errno) };
    // Same device and inode: the file opened is the one that was looked at.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return Error { not_regular(shown) };
    if (static_cast<std::uint64_t>(opened.st_size) > limit)
        return too_big_error(shown, limit);
    return OpenedFile { std::move(fd), opened, shown };
}

Result<Bytes> read_file_at(Folder const& folder, std::string const& name, std::stop_token stop, std::uint64_t limit)
{
    auto file = open_file_at(folder, name, limit);
    if (file.is_error())
        return Error { file.error() };
    auto const& f = file.value();
    return read_open_file(f.fd.get(), f.status, f.shown, std::move(stop), limit);
}

Result<Bytes> read_file(std::string const& path, std::uint64_t limit)
{
    // The path is followed through links and not compared with any folder, and no stop token is
    // given, so the read cannot be cancelled.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open())
        return Error { os_error_text(errno) };
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return Error { os_error_text(errno) };
    if (S_ISDIR(status.st_mode))
        return Error { os_error_text(EISDIR) };
    if (!S_ISREG(status.st_mode))
        return Error { not_regular(path) };
    return read_open_file(fd.get(), status, path, {}, limit);
}

std::string temporary_name_for(std::string const& name, pid_t writer, std::uint64_t random)
{
    // The name is cut so the temporary's own name stays within the
    // file system's limit of 255 bytes.
    char tail[48];
    // For name "a.txt", pid 42 and random 0x1f this gives ".a.txt.42.000000000000001f.tmp".
    // Cutting the name to 200 bytes keeps the whole under 255.
    std::snprintf(tail, sizeof tail, ".%ld.%016llx.tmp", static_cast<long>(writer), static_cast<unsigned long long>(random));
    return "." + name.substr(0, 200) + tail;
}

PendingFile::PendingFile(FileDescriptor folder, FileDescriptor file, std::string name, std::string temporary, mode_t mode)
    : m_folder(std::move(folder))
    , m_file(std::move(file))
    , m_name(std::move(name))
    , m_temporary(std::move(temporary))
    , m_mode(mode)
{
}

// The source is marked done, so its destructor does not unlink the temporary that this object now
// owns.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_file(std::move(other.m_file))
    , m_name(std::move(other.m_name))
    , m_temporary(std::move(other.m_temporary))
    , m_mode(other.m_mode)
    , m_is_done(std::exchange(other.m_is_done, true))
{
}

PendingFile::~PendingFile() { discard(); }

// Runs at most once. It closes the file, then unlinks the temporary and ignores any unlink error.
// The destructor calls it, so a PendingFile that was never committed leaves no temporary behind.
void PendingFile::discard()
{
    if (m_is_done)
        return;
    m_is_done = true;
    m_file = FileDescriptor();
    ::unlinkat(m_folder.get(), m_temporary.c_str(), 0);
}

Result<PendingFile> PendingFile::create(Folder const& folder, std::string name, mode_t mode)
{
    // The name must be one entry of the folder: no separators, no "." or "..".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Error { "“" + path_for_message(name) + "” is not a file name" };
    // Its own descriptor of the folder: the pending file may outlive the
    // Folder it was made in.
    FileDescriptor folder_fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (!folder_fd.is_open())
        return Error { os_error_text(errno) };
    auto temporary = temporary_name_for(name, ::getpid(), random_number());
    // O_EXCL and O_NOFOLLOW make creation fail rather than reuse an existing entry or follow a
    // link planted under the temporary name.
    FileDescriptor file(::openat(folder_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.is_open())
        return Error { os_error_text(errno) };
    return PendingFile(std::move(folder_fd), std::move(file), std::move(name), std::move(temporary), mode);
}

Result<void> PendingFile::write(std::span<std::uint8_t const> bytes)
{
    if (m_is_done || !m_file.is_open())
        return Error { "the file is already finished" };
    auto written = write_all(m_file.get(), bytes);
    // A failed write gives up the whole temporary; later calls answer that the file is finished.
    if (written.is_error())
        discard();
    return written;
}

Result<FileDescriptor> PendingFile::share() const
{
    if (m_is_done || !m_file.is_open())
        return Error { "the file is already finished" };
    // The duplicate shares the open file, and with it the write offset, so what the holder appends
    // lands in this temporary.
    int const copy = ::fcntl(m_file.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return Error { os_error_text(errno) };
    return FileDescriptor(copy);
}

Result<void> PendingFile::finish_writing()
{
    if (m_is_done || !m_file.is_open())
        return Error { "the file is already finished" };
    auto failed = [&](int error_number) -> Result<void> {
        discard();
        return Error { os_error_text(error_number) };
    };
    // The creation mode passed through the umask; an existing file's bits
    // are restored exactly.
    if (m_mode != 0666 && ::fchmod(m_file.get(), m_mode) != 0)
        return failed(errno);
    // Synced before any rename or link, so the name never points at a file whose data is not yet
    // on disk.
    if (::fsync(m_file.get()) != 0)
        return failed(errno);
    // Close is checked because a file system can report a write error only when the file is
    // closed.
    if (m_file.close_checked() != 0)
        return failed(errno);
    return {};
}

Result<void> PendingFile::commit_replacing()
{
    if (auto finished = finish_writing(); finished.is_error())
        return finished;
    // renameat swaps the target in one step; if it fails, the old file is untouched and the
    // temporary is removed.
    if (::renameat(m_folder.get(), m_temporary.c_str(), m_folder.get(), m_name.c_str()) != 0) {
        int const error_number = errno;
        discard();
        return Error { os_error_text(error_number) };
    }
    // Done without unlinking: the temporary's name no longer exists after the rename.
    m_is_done = true;
    sync_folder(m_folder.get());
    return {};
}

Result<void> PendingFile::commit_as_new(std::string const& refusal)
{
    if (auto finished = finish_writing(); finished.is_error())
        return finished;
    // A hard link to the finished temporary file appears complete and fails
    // when anything (even a dangling link) took the name meanwhile.
    if (::linkat(m_folder.get(), m_temporary.c_str(), m_folder.get(), m_name.c_str(), 0) == 0) {
        // The data now lives under both names, so discard only removes the temporary's name (the
        // file is already closed).
        discard();
        sync_folder(m_folder.get());
        return {};
    }
    int const link_error = errno;
    if (link_error == EEXIST) {
        discard();
        return Error { refusal };
    }
    // Only these errors are taken to mean the file system has no hard links; any other error ends
    // the write.
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP) {
        discard();
        return Error { os_error_text(link_error) };
    }
    // File systems without hard links: renameat2's no-replace flag claims
    // the name exclusively and moves the whole file in one step.
    if (::renameat2(m_folder.get(), m_temporary.c_str(), m_folder.get(), m_name.c_str(), RENAME_NOREPLACE) == 0) {
        m_is_done = true;
        sync_folder(m_folder.get());
        return {};
    }
    int const rename_error = errno;
    // These errors mean the no-replace flag is not supported; an EEXIST here is a name taken
    // meanwhile.
    if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != ENOTSUP) {
        discard();
        return Error { rename_error == EEXIST ? refusal : os_error_text(rename_error) };
    }
    // Neither: claim the name with an empty file of our own, then move the
    // finished file over it.
    FileDescriptor claim(::openat(m_folder.get(), m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim.is_open()) {
        int const claim_error = errno;
        discard();
        return Error { claim_error == EEXIST ? refusal : os_error_text(claim_error) };
    }
    // Closed before the rename, so only the renamed file stays open nowhere.
    claim = FileDescriptor();
    if (::renameat(m_folder.get(), m_temporary.c_str(), m_folder.get(), m_name.c_str()) != 0) {
        int const error_number = errno;
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
        discard();
        return Error { os_error_text(error_number) };
    }
    m_is_done = true;
    sync_folder(m_folder.get());
    return {};
}

namespace {

// The process id in a temporary name of `name`'s writers, when `entry` is one.
// `name` empty: a temporary of any name.
std::optional<pid_t> writer_of_temporary(std::string_view entry, std::string const& name)
{
    // With name "a.txt", the entry ".a.txt.42.000000000000001f.tmp" leaves the middle
    // "42.000000000000001f", which answers pid 42. With an empty name, the last two dot-separated
    // parts are taken instead, and pid_dot must be at least 2 so the name keeps one byte after its
    // leading dot.
    constexpr std::string_view suffix = ".tmp";
    if (!entry.ends_with(suffix))
        return std::nullopt;
    std::string_view middle;
    if (name.empty()) {
        // ".NAME.PID.RANDOM.tmp": the last two parts before the suffix.
        auto const body = entry.substr(0, entry.size() - suffix.size());
        auto const random_dot = body.rfind('.');
        auto const pid_dot = random_dot == std::string_view::npos || random_dot == 0 ? std::string_view::npos
                                                                                      : body.rfind('.', random_dot - 1);
        if (!entry.starts_with('.') || pid_dot == std::string_view::npos || pid_dot < 2)
            return std::nullopt;
        middle = body.substr(pid_dot + 1);
    } else {
        auto const prefix = "." + name.substr(0, 200) + ".";
        if (!entry.starts_with(prefix))
            return std::nullopt;
        middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    }
    auto const dot = middle.find('.');
    // After the pid there must be exactly 16 characters, all of them hex digits checked below, as
    // temporary_name_for writes them.
    if (dot == std::string_view::npos || middle.size() - dot - 1 != 16)
        return std::nullopt;
    auto const random = middle.substr(dot + 1);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    long pid = 0;
    auto const digits = middle.substr(0, dot);
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Empty digits, trailing characters or a pid of zero or less do not count as a writer.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Signal 0 only tests for the process. A temporary whose pid now belongs to another process is
// kept.
bool process_is_running(pid_t pid)
{
    // EPERM: it exists but belongs to someone else; still running.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using FolderListing = std::unique_ptr<DIR, CloseDir>;

// A listing of the folder from its first entry, or null with errno set.
FolderListing list_folder(Folder const& folder)
{
    // A duplicate, so closedir closes the copy and leaves the Folder's own descriptor open.
    FileDescriptor listing_fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (!listing_fd.is_open())
        return nullptr;
    FolderListing dir(::fdopendir(listing_fd.get()));
    if (!dir)
        return nullptr;
    // The DIR owns the descriptor now. The duplicate shares the folder
    // descriptor's read position, which an earlier listing left at the end.
    listing_fd.release();
    ::rewinddir(dir.get());
    return dir;
}

}

std::size_t remove_stale_temporaries(Folder const& folder, std::string const& name)
{
    // A folder that cannot be listed removes nothing and reports nothing.
    auto dir = list_folder(folder);
    if (!dir)
        return 0;
    // Names are gathered first and removed after the listing, so unlinking does not disturb
    // readdir.
    std::vector<std::string> stale;
    while (auto* entry = ::readdir(dir.get())) {
        auto const writer = writer_of_temporary(entry->d_name, name);
        if (writer && !process_is_running(*writer))
            stale.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    for (auto const& entry : stale) {
        struct stat status { };
        // Only a regular file is removed; a link or folder with a matching name is left.
        if (::fstatat(folder.fd(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(folder.fd(), entry.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

Result<std::string> resolve_write_target(std::string const& path)
{
    // Follows a chain of links to the file it ends at, so a replace writes that file and leaves
    // the links in place. A missing last target is returned as the path to create. A relative
    // target is joined to the link's folder without normalizing: a link "/home/u/notes" to
    // "../data/notes" gives "/home/u/../data/notes".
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
        // One byte is kept free for the terminating NUL, which readlink does not write.
        auto const length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return Error { os_error_text(errno) };
        target[length] = '\0';
        current = target[0] == '/' ? std::string(target) : parent_of(current) + "/" + target;
    }
    return Error { os_error_text(ELOOP) };
}

AtomicFileWriter::AtomicFileWriter(PendingFile file, std::optional<std::string> refusal)
    : m_file(std::move(file))
    , m_refusal(std::move(refusal))
{
}

Result<AtomicFileWriter> AtomicFileWriter::create(Folder const& folder, std::string const& name, Mode mode)
{
    // Passing 0666 lets the umask shape a new file's mode; finish_writing skips fchmod for it.
    mode_t permissions = 0666;
    std::optional<std::string> refusal;
    struct stat status { };
    // Without following links, an existing link at the name is refused under Replace as not
    // regular, and under CreateNew as existing.
    bool const exists = ::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return Error { os_error_text(errno) };
    if (mode == Mode::CreateNew) {
        refusal = "Refusing to overwrite " + path_for_message(name);
        if (exists)
            return Error { *refusal };
    } else if (exists) {
        if (S_ISDIR(status.st_mode))
            return Error { os_error_text(EISDIR) };
        if (!S_ISREG(status.st_mode))
            return Error { not_regular(join_path(folder.path(), name)) };
        // All permission bits, set-id and sticky included, carry over to the replacement.
        permissions = status.st_mode & 07777;
    }
    // Only temporaries of this name whose writer process is gone are removed.
    remove_stale_temporaries(folder, name);
    auto file = PendingFile::create(folder, name, permissions);
    if (file.is_error())
        return Error { file.error() };
    return AtomicFileWriter(std::move(file).value(), std::move(refusal));
}

Result<void> AtomicFileWriter::append(std::span<std::uint8_t const> bytes) { return m_file.write(bytes); }

Result<void> AtomicFileWriter::commit()
{
    // m_refusal is set only in CreateNew mode, so its presence picks the commit.
    return m_refusal ? m_file.commit_as_new(*m_refusal) : m_file.commit_replacing();
}

namespace {

Result<void> write_whole_file(Folder const& folder, std::string const& name, std::span<std::uint8_t const> bytes,
    AtomicFileWriter::Mode mode)
{
    auto writer = AtomicFileWriter::create(folder, name, mode);
    if (writer.is_error())
        return Error { writer.error() };
    // A failed append has already discarded the temporary; the writer is dropped on return.
    if (auto appended = writer.value().append(bytes); appended.is_error())
        return appended;
    return writer.value().commit();
}

}

Result<void> replace_file_at(Folder const& folder, std::string const& name, std::span<std::uint8_t const> bytes)
{
    return write_whole_file(folder, name, bytes, AtomicFileWriter::Mode::Replace);
}

Result<void> create_file_exclusively_at(Folder const& folder, std::string const& name,
    std::span<std::uint8_t const> bytes)
{
    return write_whole_file(folder, name, bytes, AtomicFileWriter::Mode::CreateNew);
}

Result<void> write_file_atomically(std::string const& path, std::span<std::uint8_t const> bytes)
{
    auto target = resolve_write_target(path);
    if (target.is_error())
        return Error { target.error() };
    // The folder path may contain links, since resolve_write_target resolves only the last part's
    // chain.
    auto folder = Folder::open(parent_of(target.value()), FolderCheck::None);
    if (folder.is_error())
        return Error { folder.error() };
    return replace_file_at(folder.value(), name_of(target.value()), bytes);
}

Result<void> create_file_exclusively(std::string const& path, std::span<std::uint8_t const> bytes)
{
    // No links are resolved here: a link already at the name counts as existing, and the write is
    // refused.
    auto folder = Folder::open(parent_of(path), FolderCheck::None);
    if (folder.is_error())
        return Error { folder.error() };
    return create_file_exclusively_at(folder.value(), name_of(path), bytes);
}

namespace {

FileStatus status_of(struct stat const& status)
{
    FileStatus answer;
    answer.is_file = S_ISREG(status.st_mode);
    answer.is_directory = S_ISDIR(status.st_mode);
    answer.is_symlink = S_ISLNK(status.st_mode);
    answer.size = static_cast<std::uint64_t>(status.st_size);
    // Milliseconds are truncated: 1 s plus 999999999 ns gives 1999.
    answer.modified_ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return answer;
}

}

Result<FileStatus> file_status_at(Folder const& folder, std::string const& name)
{
    struct stat status { };
    // An empty name asks about the folder itself; otherwise the entry is looked at without
    // following a link, so is_symlink can be true.
    int const rc = name.empty() ? ::fstat(folder.fd(), &status)
                                : ::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    if (rc != 0)
        return Error { os_error_text(errno) };
    return status_of(status);
}

Result<std::vector<DirectoryEntry>> read_directory_at(Folder const& folder)
{
    // Closed on every way out, a failed allocation mid-listing included.
    auto dir = list_folder(folder);
    if (!dir)
        return Error { os_error_text(errno) };
    std::vector<DirectoryEntry> entries;
    // Cleared so that readdir's null at the end (errno unchanged) can be told apart from a
    // failure.
    errno = 0;
    while (auto* entry = ::readdir(dir.get())) {
        std::string const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirectoryEntry item { name };
        struct stat status { };
        // An entry removed between readdir and fstatat keeps every flag false.
        if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            item.is_symlink = S_ISLNK(status.st_mode);
            // A link counts as what it points at, as a file browser shows it.
            if (item.is_symlink)
                ::fstatat(folder.fd(), name.c_str(), &status, 0);
            item.is_directory = S_ISDIR(status.st_mode);
            item.is_file = S_ISREG(status.st_mode);
        }
        entries.push_back(std::move(item));
        // Cleared again because a failed fstatat above set errno, which would otherwise look like
        // a listing error.
        errno = 0;
    }
    int const error_number = errno;
    dir.reset();
    if (error_number != 0)
        return Error { os_error_text(error_number) };
    // Sorted by the names' bytes, so readdir's order never reaches the page.
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    return entries;
}

Result<std::vector<DirectoryEntry>> read_directory(std::string const& path)
{
    auto folder = Folder::open(path, FolderCheck::None);
    if (folder.is_error())
        return Error { folder.error() };
    return read_directory_at(folder.value());
}

}
