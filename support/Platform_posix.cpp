#include "Platform.h"

#include "Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <poll.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane::platform {

namespace {
int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

const char kSeparator = '/';
const bool kNamesIgnoreCase = false;
const std::string_view kSeparators = "/";

std::string WithNativeSeparators(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string ShortPathName(const std::string&) {
    return {};
}

std::string ExecutableFolder() {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0)
        return ".";
    buffer.resize(static_cast<std::size_t>(n));
    auto slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return buffer.substr(0, slash);
}

bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries, std::string* problem) {
    entries.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        if (problem)
            *problem = LastSystemErrorText();
        return false;
    }
    int dirFd = ::dirfd(dir);
    bool complete = true;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                complete = false;
                if (problem)
                    *problem = LastSystemErrorText();
            }
            break;
        }
        DirEntry entry;
        entry.name = e->d_name;
        bool folderType = false;
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                link = S_ISLNK(st.st_mode);
                folderType = S_ISDIR(st.st_mode);
            }
        }
        if (e->d_type == DT_DIR) {
            folderType = true;
        } else if (link) {
            struct stat st {};
            if (::fstatat(dirFd, e->d_name, &st, 0) == 0)
                folderType = S_ISDIR(st.st_mode);
        }
        entry.isFolder = folderType;
        entry.isLink = link;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    SortEntries(entries);
    return complete;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> FolderIdentity(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino));
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

std::string ResolvedPath(const std::string& path) {
    char* resolved = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string NameKey(std::string path) {
    return path;
}

std::string ShortName(const std::string& path) {
    // No short names here: an existing path stands for itself.
    return PathExists(path) ? path : std::string();
}

std::string UserCacheFolder() {
    // Relative values are to be ignored, so that the folder does not move with the current one.
    auto below = [](std::string folder, const char* name) {
        if (folder.back() != '/')
            folder += '/';
        return folder + name;
    };
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return below(cache, "morvane");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return below(home, ".cache/morvane");
    return {};
}

bool MakePrivateFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path native(folder);
    if (!std::filesystem::is_directory(native, ec) &&
        std::filesystem::create_directories(native, ec)) {
        // What lands here (batch files that are run) is nobody else's business.
        std::filesystem::permissions(native, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    return std::filesystem::is_directory(native, ec);
}

bool FileNameCanHold(char c) {
    return c != '\0' && c != '/';
}

std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string FolderProblem(const std::string& path) {
    struct stat st {};
    if (path.empty())
        return "no such folder";
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::string() : std::string("not a folder");
    if (errno == ENOENT || errno == ENOTDIR)
        return "no such folder";
    return LastSystemErrorText();
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t LastWriteTime(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtime);
}

bool RemoveFile(const std::string& path) {
    if (path.empty())
        return true;
    if (::unlink(path.c_str()) == 0)
        return true;
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {
// What stands at a path, in words, for anything but a regular file.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
} // namespace

std::string_view LinkWords() {
    return "a symbolic link";
}

void InputFile::open(const std::string& path, OpenProblem& problem) {
    problem = {};
    // Opened without blocking, so that a FIFO or a device under a file's name cannot make the
    // open wait forever; anything but a regular file is refused below. For a regular file the
    // flag changes nothing, so it stays set.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = {OpenProblem::Kind::CannotOpen, LastSystemErrorText()};
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = {OpenProblem::Kind::CannotInspect, LastSystemErrorText()};
        ::close(fd);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = {OpenProblem::Kind::NotRegular, KindOf(st.st_mode)};
        ::close(fd);
        return;
    }
    handle_ = fd;
    size_ = static_cast<std::int64_t>(st.st_size);
    identity_ = IdentityOf(st);
}

InputFile::InputFile(const std::string& path, OpenProblem& problem) : path_(path) {
    open(path, problem);
}

InputFile::InputFile(const std::string& path) : path_(path) {
    if (path.empty())
        throw FileAccessError(path, std::nullopt, "cannot open: no file name given");
    OpenProblem problem;
    open(path, problem);
    switch (problem.kind) {
    case OpenProblem::Kind::None:
        return;
    case OpenProblem::Kind::CannotOpen:
    case OpenProblem::Kind::CannotInspect:
        throw FileAccessError(path, std::nullopt, "cannot open: " + problem.reason);
    case OpenProblem::Kind::NotRegular:
        throw FileAccessError(path, std::nullopt,
                              problem.reason == std::string_view("a folder")
                                  ? "cannot open: it is a folder, not a file"
                                  : "cannot open: not a regular file");
    }
}

InputFile::~InputFile() {
    if (handle_ != -1)
        ::close(Fd(handle_));
}

std::size_t InputFile::readAt(std::int64_t offset, void* dst, std::size_t n) {
    // The size taken at open bounds every read: a request past the end is cut there instead
    // of asking the system for bytes that are not there.
    if (offset >= size_)
        return 0;
    n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - offset));
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(Fd(handle_), out + done, n - done,
                            static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw FileAccessError(path_, offset + static_cast<std::int64_t>(done),
                                  "cannot read: " + LastSystemErrorText());
        }
        if (r == 0)
            break; // the file became shorter since it was opened
        done += static_cast<std::size_t>(r);
    }
    return done;
}

namespace {

// "/proc/self/fd/N": the name under which an open file without a name can be linked.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool CanLinkDescriptors() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Gives the open file fd, which has no name, the name `name` in the folder dir (a path with
// AT_FDCWD): through the descriptor itself where the system lets this process (Linux 6.10 on,
// or a process that may search any folder), which spares walking /proc/self/fd each time;
// else through that path. 0, or -1 with errno.
int LinkDescriptor(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
    static std::atomic<bool> direct{true};
    if (direct.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
            return 0;
        // ENOENT where the system refuses a link through the descriptor alone.
        if (errno != ENOENT)
            return -1;
        direct.store(false, std::memory_order_relaxed);
    }
#endif
    return ::linkat(AT_FDCWD, DescriptorPath(fd).c_str(), dir, name, AT_SYMLINK_FOLLOW);
}

// The innermost OutputFolderScope of this thread.
thread_local const OutputFolderScope* tCurrentOutputFolder = nullptr;

// Creates a fresh file under a new temporary name beside path; -1 with errno on failure.
int CreateNamedTemporary(const std::string& path, std::string& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryNameFor(path);
        int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the open file fd (which has no name) the temporary name beside path; false with
// errno on failure.
bool LinkNamedTemporary(int fd, const std::string& path, std::string& tempPath) {
    const std::string from = DescriptorPath(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryNameFor(path);
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    tempPath.clear();
    return false;
}

// Whether the next output is likely to replace a file: true after the last one did. A run
// over a folder of earlier outputs then starts each file under a temporary name straight
// away, and a fresh run links each file under its final name in one step.
std::atomic<bool>& ExpectExistingFile() {
    static std::atomic<bool> expect{false};
    return expect;
}

// Moves the complete file temp over name (both in the folder dir, or paths with AT_FDCWD)
// in one step; false with errno on failure, the file at name then untouched.
//
// Where a file is already there (replacing), the two names are exchanged and the old file,
// now under the temporary name, is deleted. A plain rename would do the same in one call, but
// some file systems (ext4) write the new file's data out while they hold the folder's lock
// when a rename replaces a file, which makes every other file created in that folder wait.
bool PutInPlaceAt(int dir, const char* temp, const char* name, bool replacing) {
#ifdef RENAME_EXCHANGE
    if (replacing) {
        if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) == 0) {
            if (::unlinkat(dir, temp, 0) == 0 || errno == ENOENT)
                return true;
            // What had been swapped out is not a file after all (a folder put there in the
            // meantime): it goes back, and the new file with it.
            const int why = errno;
            ::renameat2(dir, temp, dir, name, RENAME_EXCHANGE);
            errno = why;
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return false;
    }
#else
    (void)replacing;
#endif
    return ::renameat(dir, temp, dir, name) == 0;
}

bool PutInPlace(const std::string& tempPath, const std::string& path) {
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    ExpectExistingFile().store(present, std::memory_order_relaxed);
    return PutInPlaceAt(AT_FDCWD, tempPath.c_str(), path.c_str(), present && !S_ISDIR(st.st_mode));
}

enum class KernelCopy { Done, Unsupported, Failed, SourceEnded };

// Copies n bytes of `in` from offset onto the end of `out` inside the kernel, in steps of at
// most `step` bytes, offset and n following what was copied. Unsupported where the system
// cannot copy between these two files (the rest is left for a buffer); Failed with errno.
KernelCopy CopyInKernel(int in, std::int64_t& offset, int out, std::uint64_t& n,
                        std::size_t step) {
#ifdef __linux__
    while (n > 0) {
        loff_t at = offset;
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, step));
        const ssize_t done = ::copy_file_range(in, &at, out, nullptr, chunk, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == ETXTBSY || errno == EBADF))
            return KernelCopy::Unsupported;
        if (done < 0)
            return KernelCopy::Failed;
        if (done == 0)
            return KernelCopy::SourceEnded;
        offset += done;
        n -= static_cast<std::uint64_t>(done);
    }
    return KernelCopy::Done;
#else
    (void)in, (void)offset, (void)out, (void)step;
    return n == 0 ? KernelCopy::Done : KernelCopy::Unsupported;
#endif
}


enum class MappedCopy { Done, Unsupported, Failed, SourceEnded, Stopped };

// Copies n bytes of `in` from offset onto the end of `out` by writing from the source's
// pages mapped into memory, a window at a time: one copy inside the kernel, as fast at any
// offset. (copy_file_range takes about one and a half times as long when the source offset is
// not a multiple of the page size, as a member's in an archive mostly is.) The mapped bytes
// are only handed to write(), never touched here, so a source cut short meanwhile makes the
// write fail (EFAULT), not the process. Unsupported where nothing could be mapped (the rest is
// left for another way); offset and n follow what was copied. `stop`, when given, is asked
// between two writes.
MappedCopy CopyMapped(int in, std::int64_t& offset, int out, std::uint64_t& n,
                      bool (*stop)() = nullptr) {
    constexpr std::uint64_t kWindow = std::uint64_t(64) << 20;
    constexpr std::size_t kWrite = std::size_t(8) << 20;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    while (n > 0) {
        const auto from = static_cast<std::uint64_t>(offset);
        const std::uint64_t base = from - from % page;
        const std::uint64_t length = std::min<std::uint64_t>(n + (from - base), kWindow);
        void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ,
                           MAP_SHARED | MAP_POPULATE, in, static_cast<off_t>(base));
        if (map == MAP_FAILED)
            return MappedCopy::Unsupported;
        ::madvise(map, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
        const char* at = static_cast<const char*>(map) + (from - base);
        std::size_t left = static_cast<std::size_t>(length - (from - base));
        MappedCopy end = MappedCopy::Done;
        while (left > 0) {
            if (stop && stop()) {
                end = MappedCopy::Stopped;
                break;
            }
            const ssize_t w = ::write(out, at, std::min(left, kWrite));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                end = w < 0 && errno == EFAULT ? MappedCopy::SourceEnded : MappedCopy::Failed;
                break;
            }
            at += w;
            left -= static_cast<std::size_t>(w);
            offset += w;
            n -= static_cast<std::uint64_t>(w);
        }
        const int why = errno;
        ::munmap(map, static_cast<std::size_t>(length));
        errno = why;
        if (end != MappedCopy::Done)
            return end;
    }
    return MappedCopy::Done;
}

} // namespace

OutputFolderScope::OutputFolderScope(const std::string& folder)
    : folder_(folder), outer_(tCurrentOutputFolder) {
    if (!folder.empty())
        handle_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    tCurrentOutputFolder = this;
}

OutputFolderScope::~OutputFolderScope() {
    tCurrentOutputFolder = outer_;
    if (handle_ != -1)
        ::close(Fd(handle_));
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path.empty()) {
        fail("cannot create: no file name given");
        return;
    }
    const auto slash = path.rfind('/');
    if (slash + 1 == path.size()) {
        fail("cannot create: " + SystemErrorText(EISDIR));
        return;
    }
    const OutputFolderScope* held = tCurrentOutputFolder;
    if (held && held->handle_ != -1 && slash != std::string::npos &&
        held->folder_.size() == slash && path.compare(0, slash, held->folder_) == 0) {
        folder_ = held->handle_;
        nameAt_ = slash + 1;
    }
    // Preferably a file without any name in the target's folder: a process killed before
    // close() leaves nothing behind. Where the file system has no such files, a named
    // temporary file.
    int fd = -1;
    if (CanLinkDescriptors() && !ExpectExistingFile().load(std::memory_order_relaxed)) {
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
        fd = folder_ != -1 ? ::openat(Fd(folder_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                           : ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail("cannot create: " + LastSystemErrorText());
            return;
        }
    }
    if (fd < 0) {
        fd = CreateNamedTemporary(path, tempPath_);
        if (fd < 0) {
            fail("cannot create: " + LastSystemErrorText());
            tempPath_.clear();
            return;
        }
    }
    handle_ = fd;
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    const auto* in = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(Fd(handle_), in, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write: " + LastSystemErrorText());
            return false;
        }
        in += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool OutputFile::write(const void* first, std::size_t firstSize, const void* second,
                       std::size_t secondSize) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    iovec parts[2] = {{const_cast<void*>(first), firstSize},
                      {const_cast<void*>(second), secondSize}};
    iovec* at = parts;
    int count = 2;
    while (count > 0) {
        ssize_t w = ::writev(Fd(handle_), at, count);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write: " + LastSystemErrorText());
            return false;
        }
        auto done = static_cast<std::size_t>(w);
        while (count > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    return true;
}

void OutputFile::release() {
    if (handle_ != -1)
        ::close(Fd(handle_));
    handle_ = -1;
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
    finished_ = true;
}

bool OutputFile::close() {
    if (finished_)
        return ok();
    if (handle_ == -1 || !ok()) {
        release();
        return false;
    }
    const int fd = Fd(handle_);
    if (tempPath_.empty()) {
        // A file without a name: linked straight under the final name where that is free.
        const int linked = folder_ != -1
                               ? LinkDescriptor(fd, Fd(folder_), path_.c_str() + nameAt_)
                               : LinkDescriptor(fd, AT_FDCWD, path_.c_str());
        if (linked == 0) {
            handle_ = -1;
            finished_ = true;
            if (::close(fd) != 0) {
                // Nothing was there before; nothing is left.
                fail("cannot close: " + LastSystemErrorText());
                ::unlink(path_.c_str());
            }
            return ok();
        }
        if (errno != EEXIST) {
            fail("cannot create: " + LastSystemErrorText());
            release();
            return false;
        }
        ExpectExistingFile().store(true, std::memory_order_relaxed);
        // Something is in the way: the file takes a temporary name, then replaces it.
        if (!LinkNamedTemporary(fd, path_, tempPath_)) {
            fail("cannot create: " + LastSystemErrorText());
            release();
            return false;
        }
    }
    handle_ = -1;
    if (::close(fd) != 0) {
        fail("cannot close: " + LastSystemErrorText());
        release();
        return false;
    }
    if (!PutInPlace(tempPath_, path_)) {
        fail("cannot create: " + LastSystemErrorText());
        release();
        return false;
    }
    tempPath_.clear();
    finished_ = true;
    return true;
}

bool OutputFile::reserve(std::uint64_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
#ifdef __linux__
    if (n > 0 && ::fallocate(Fd(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) != 0 &&
        (errno == ENOSPC || errno == EFBIG)) {
        fail("cannot write: " + LastSystemErrorText());
        return false;
    }
#endif
    return true;
}

std::size_t OutputFile::readBack(std::int64_t offset, void* dst, std::size_t n) {
    if (handle_ == -1)
        throw FileAccessError(path_, offset, "cannot read back: file is not open");
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(Fd(handle_), out + done, n - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw FileAccessError(path_, offset + static_cast<std::int64_t>(done),
                                  "cannot read back: " + LastSystemErrorText());
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

// Through a buffer, not copy_file_range: on a file system that cannot share blocks between
// files (ext4), the kernel's copy goes through a pipe, and copying 1 GiB in spans that start
// at offsets of no particular alignment, as a file's records do, took 1.1 to 1.5 times as long
// as one copy of the whole file, where reading and writing 1 MiB at a time took 0.6 to 0.7 of
// it (the source in the page cache either way).
bool OutputFile::copyFrom(InputFile& from, std::int64_t offset, std::uint64_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    return copyThroughBuffer(from, offset, n);
}

HeldFolder::~HeldFolder() {
    if (handle_ != -1)
        ::close(Fd(handle_));
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(path_, other.path_);
    return *this;
}

std::string HeldFolder::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(FsPath(path), ec);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return LastSystemErrorText();
    *this = HeldFolder();
    handle_ = fd;
    path_ = path;
    return {};
}

HeldFolder::Entered HeldFolder::enter(const std::string& name, HeldFolder& out,
                                      std::string& reason) const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int dir = Fd(handle_);
    // Opened first: a folder that is there already costs one call.
    int fd = ::openat(dir, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            reason = LastSystemErrorText();
            return Entered::CannotCreate;
        }
        fd = ::openat(dir, name.c_str(), kFlags);
    }
    if (fd >= 0) {
        out = HeldFolder();
        out.handle_ = fd;
        out.path_ = path_ + '/' + name;
        return Entered::Ok;
    }
    const int err = errno;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return Entered::IsLink;
        if (!S_ISDIR(st.st_mode))
            return Entered::NotFolder;
    }
    reason = SystemErrorText(err);
    return Entered::CannotOpen;
}

HeldFolder::Look HeldFolder::look(const std::string& name) const {
    Look l;
    struct stat st {};
    if (::fstatat(Fd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            l.error = LastSystemErrorText();
        return l;
    }
    if (S_ISLNK(st.st_mode)) {
        l.kind = PathKind::Link;
    } else if (S_ISREG(st.st_mode)) {
        l.kind = PathKind::File;
        l.identity = IdentityOf(st);
        l.known = true;
    } else {
        l.kind = S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
        l.what = KindOf(st.st_mode);
    }
    return l;
}

namespace {
// Files from this size on have their blocks reserved before they are copied; for a small one
// the call costs more than it saves.
constexpr std::uint64_t kReserveFrom = 1 << 20;
// Step of the kernel's copy of one file below a held folder.
constexpr std::size_t kFolderCopyStep = std::size_t(16) << 20;
} // namespace

FileInFolder::FileInFolder(const HeldFolder& folder, std::string name, bool replacing,
                           std::string (*temporaryName)(const std::string& name))
    : folder_(folder), name_(std::move(name)), temporaryName_(temporaryName),
      replacing_(replacing) {
    const int dir = Fd(folder.handle_);
    if (!replacing && CanLinkDescriptors()) {
        const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail(Stage::Create, LastSystemErrorText());
            return;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporaryName_(name_);
        const int fd = ::openat(dir, temporary_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    const std::string why = errno == EEXIST ? "no free temporary name" : LastSystemErrorText();
    temporary_.clear();
    fail(Stage::Create, why);
}

FileInFolder::~FileInFolder() {
    if (!finished_)
        removeTemporary();
}

bool FileInFolder::fail(Stage stage, std::string reason) {
    if (stage_ == Stage::None) {
        stage_ = stage;
        reason_ = std::move(reason);
    }
    return false;
}

void FileInFolder::removeTemporary() {
    if (handle_ != -1)
        ::close(Fd(handle_));
    handle_ = -1;
    if (!temporary_.empty()) // a file without a name goes with its descriptor
        ::unlinkat(Fd(folder_.handle_), temporary_.c_str(), 0);
    temporary_.clear();
    finished_ = true;
}

bool FileInFolder::copyFrom(InputFile& from, std::uint64_t offset, std::uint64_t n,
                            std::vector<char>& buffer) {
    if (!ok() || handle_ == -1)
        return false;
    const int out = Fd(handle_);
#ifdef __linux__
    // Blocks are reserved for a large file first, so that a full disk shows before much is
    // written.
    if (n >= kReserveFrom && ::fallocate(out, 0, 0, static_cast<off_t>(n)) != 0 && errno == ENOSPC)
        return fail(Stage::Write, LastSystemErrorText());
#endif
    auto at = static_cast<std::int64_t>(offset);
    if (n >= kReserveFrom) {
        switch (CopyMapped(Fd(from.handle_), at, out, n, StopRequested)) {
        case MappedCopy::Done:
            return true;
        case MappedCopy::Failed:
            return fail(Stage::Write, LastSystemErrorText());
        case MappedCopy::SourceEnded:
            return fail(Stage::SourceEnded, {});
        case MappedCopy::Stopped:
            return fail(Stage::Stopped, "stopped");
        case MappedCopy::Unsupported:
            break; // copied another way
        }
    }
    bool inKernel = true;
    while (n > 0 && inKernel) {
        if (StopRequested())
            return fail(Stage::Stopped, "stopped");
        std::uint64_t step = std::min<std::uint64_t>(n, kFolderCopyStep);
        const std::uint64_t asked = step;
        switch (CopyInKernel(Fd(from.handle_), at, out, step, kFolderCopyStep)) {
        case KernelCopy::Done:
            break;
        case KernelCopy::Failed:
            return fail(Stage::Write, LastSystemErrorText());
        case KernelCopy::SourceEnded:
            return fail(Stage::SourceEnded, {});
        case KernelCopy::Unsupported:
            inKernel = false; // the rest through the buffer
            break;
        }
        n -= asked - step;
    }
    while (n > 0) {
        if (StopRequested())
            return fail(Stage::Stopped, "stopped");
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
        std::size_t got = 0;
        while (got < chunk) {
            const ssize_t r = ::pread(Fd(from.handle_), buffer.data() + got, chunk - got,
                                      static_cast<off_t>(at) + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return fail(Stage::Read, LastSystemErrorText());
            if (r == 0)
                return fail(Stage::SourceEnded, {});
            got += static_cast<std::size_t>(r);
        }
        const char* data = buffer.data();
        std::size_t left = chunk;
        while (left > 0) {
            const ssize_t w = ::write(out, data, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(Stage::Write, LastSystemErrorText());
            data += w;
            left -= static_cast<std::size_t>(w);
        }
        at += static_cast<std::int64_t>(chunk);
        n -= chunk;
    }
    return true;
}

bool FileInFolder::finish() {
    if (finished_)
        return ok();
    if (!ok() || handle_ == -1) {
        removeTemporary();
        return false;
    }
    const int dir = Fd(folder_.handle_);
    const int fd = Fd(handle_);
    if (temporary_.empty()) {
        // A file without a name: linked under the final name where that is free.
        const std::string from = DescriptorPath(fd);
        if (LinkDescriptor(fd, dir, name_.c_str()) == 0) {
            handle_ = -1;
            finished_ = true;
            if (::close(fd) != 0) {
                fail(Stage::Write, LastSystemErrorText());
                ::unlinkat(dir, name_.c_str(), 0); // nothing was there before
            }
            return ok();
        }
        if (errno != EEXIST) {
            fail(Stage::Place, LastSystemErrorText());
            removeTemporary();
            return false;
        }
        // Something was put there meanwhile: the file takes a temporary name and replaces it.
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const std::string temp = temporaryName_(name_);
            if (::linkat(AT_FDCWD, from.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporary_ = temp;
            else if (errno != EEXIST)
                break;
        }
        if (temporary_.empty()) {
            fail(Stage::Place, errno == EEXIST ? "no free temporary name" : LastSystemErrorText());
            removeTemporary();
            return false;
        }
        replacing_ = true;
    }
    handle_ = -1;
    if (::close(fd) != 0) {
        fail(Stage::Write, LastSystemErrorText());
        removeTemporary();
        return false;
    }
    if (!PutInPlaceAt(dir, temporary_.c_str(), name_.c_str(), replacing_)) {
        fail(Stage::Place, LastSystemErrorText());
        removeTemporary();
        return false;
    }
    temporary_.clear();
    finished_ = true;
    return true;
}

namespace {
// Waits until the program pid has ended (not reaping it) or stop() says true, which asks it
// to end. Where the system gives a descriptor for the process, its end wakes the wait at
// once; stop() is asked every 50 ms in between.
void WaitOrStop(pid_t pid, const std::function<bool()>& stop) {
    constexpr int kAskEveryMs = 50;
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            pollfd ended{pidfd, POLLIN, 0};
            const int ready = ::poll(&ended, 1, kAskEveryMs);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
            if (stop()) {
                ::kill(pid, SIGTERM);
                break;
            }
        }
        ::close(pidfd);
        return;
    }
#endif
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno != EINTR)
            return;
        if (info.si_pid != 0)
            return;
        if (stop()) {
            ::kill(pid, SIGTERM);
            return;
        }
        ::usleep(kAskEveryMs * 1000);
    }
}

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void NoteStopRequest(int) {
    stopRequested = 1;
}
} // namespace

void CatchStopRequests() {
    struct sigaction action {};
    action.sa_handler = NoteStopRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a long copy returns early and sees the request
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool StopRequested() {
    return stopRequested != 0;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string* stdoutPath,
                              std::string* errorOutput, const std::function<bool()>& stop) {
    if (argv.empty() || argv.front().empty())
        return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath) {
        // A link planted at the output's name is not written through.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    }
    // Standard error into an unnamed temporary file, read back once the program has ended.
    std::FILE* errors = nullptr;
    if (errorOutput) {
        errorOutput->clear();
        errors = std::tmpfile();
        if (errors)
            posix_spawn_file_actions_adddup2(&actions, ::fileno(errors), STDERR_FILENO);
    }
    struct CloseErrors {
        std::FILE*& f;
        ~CloseErrors() {
            if (f)
                std::fclose(f);
        }
    } closeErrors{errors};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    if (stop)
        WaitOrStop(pid, stop);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (errors) {
        std::string text(kErrorOutputLimit, '\0');
        text.resize(static_cast<std::size_t>(
            std::max<ssize_t>(0, ::pread(::fileno(errors), text.data(), text.size(), 0))));
        *errorOutput = std::move(text);
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        // glibc's posix_spawnp reports a program it could not execute as exit code 127.
        return code;
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::optional<std::uint64_t> AvailableMemory() {
    std::optional<std::uint64_t> avail;
    // MemAvailable counts the page cache that can be dropped; free pages alone do not.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            avail = kib * 1024;
            break;
        }
    }
#ifdef _SC_AVPHYS_PAGES
    if (!avail) {
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            avail = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
#endif
    // An address-space limit caps what this process can map, whatever the system has free.
    // What is mapped already (libraries, thread stacks) is not known cheaply; the whole limit
    // stands for it.
    struct rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const auto limit = static_cast<std::uint64_t>(as.rlim_cur);
        avail = avail ? std::min(*avail, limit) : limit;
    }
    return avail;
}

} // namespace morvane::platform
