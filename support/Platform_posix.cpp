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
#include <sys/resource.h>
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

InputFile::InputFile(const std::string& path) : path_(path) {
    if (path.empty())
        throw FileAccessError(path, std::nullopt, "cannot open: no file name given");
    // Opened without blocking, so that a FIFO or a device under a file's name cannot make the
    // open wait forever; anything but a regular file is refused below. For a regular file the
    // flag changes nothing, so it stays set.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileAccessError(path, std::nullopt, "cannot open: " + LastSystemErrorText());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string why = LastSystemErrorText();
        ::close(fd);
        throw FileAccessError(path, std::nullopt, "cannot open: " + why);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileAccessError(path, std::nullopt, "cannot open: it is a folder, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileAccessError(path, std::nullopt, "cannot open: not a regular file");
    }
    handle_ = fd;
    size_ = static_cast<std::int64_t>(st.st_size);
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

// Moves the complete file at tempPath over path in one step; false with errno on failure, the
// file at path then untouched.
//
// Where a file is already there, the two names are exchanged and the old file, now under the
// temporary name, is deleted. A plain rename would do the same in one call, but some file
// systems (ext4) write the new file's data out while they hold the folder's lock when a
// rename replaces a file, which makes every other file created in that folder wait.
bool PutInPlace(const std::string& tempPath, const std::string& path) {
#ifdef RENAME_EXCHANGE
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    ExpectExistingFile().store(present, std::memory_order_relaxed);
    if (present && !S_ISDIR(st.st_mode)) {
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            if (::unlink(tempPath.c_str()) == 0 || errno == ENOENT)
                return true;
            // What had been swapped out is not a file after all (a folder put there in the
            // meantime): it goes back, and the new file with it.
            const int why = errno;
            ::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
            errno = why;
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return false;
    }
#endif
    return ::rename(tempPath.c_str(), path.c_str()) == 0;
}

} // namespace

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
    // Preferably a file without any name in the target's folder: a process killed before
    // close() leaves nothing behind. Where the file system has no such files, a named
    // temporary file.
    int fd = -1;
    if (CanLinkDescriptors() && !ExpectExistingFile().load(std::memory_order_relaxed)) {
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : path.substr(0, slash);
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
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
        if (::linkat(AT_FDCWD, DescriptorPath(fd).c_str(), AT_FDCWD, path_.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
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

bool OutputFile::copyFrom(InputFile& from, std::int64_t offset, std::uint64_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
#ifdef __linux__
    while (n > 0) {
        loff_t at = offset;
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30));
        const ssize_t done = ::copy_file_range(Fd(from.handle_), &at, Fd(handle_), nullptr, chunk, 0);
        if (done < 0 && errno == EINTR)
            continue;
        // File systems and kernels that cannot copy between these two files: the rest goes
        // through the buffer.
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == ETXTBSY || errno == EBADF))
            break;
        if (done < 0) {
            fail("cannot copy from " + from.path() + ": " + LastSystemErrorText());
            return false;
        }
        if (done == 0) {
            fail("cannot copy: " + from.path() + " ended at " + std::to_string(offset) + " bytes");
            return false;
        }
        offset += done;
        n -= static_cast<std::uint64_t>(done);
    }
#endif
    return copyThroughBuffer(from, offset, n);
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string* stdoutPath,
                              std::string* errorOutput) {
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
