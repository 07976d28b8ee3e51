#include "Platform.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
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

bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    int dirFd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        DirEntry entry;
        entry.name = e->d_name;
        bool folderType = false;
        if (e->d_type == DT_DIR) {
            folderType = true;
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, e->d_name, &st, 0) == 0)
                folderType = S_ISDIR(st.st_mode);
        }
        entry.isFolder = folderType;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    SortEntries(entries);
    return true;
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
    // open wait forever; anything but a regular file is refused below.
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    size_ = static_cast<std::int64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (handle_ != -1)
        ::close(Fd(handle_));
}

std::size_t InputFile::readAt(std::int64_t offset, void* dst, std::size_t n) {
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
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (!RemoveFile(path)) {
        // A file that cannot be deleted may still be replaceable through O_TRUNC.
    }
    int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(path.empty() ? "cannot create: no file name given"
                          : "cannot create: " + LastSystemErrorText());
        return;
    }
    handle_ = fd;
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (handle_ == -1) {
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
    if (handle_ == -1) {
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

bool OutputFile::close() {
    if (handle_ == -1)
        return ok();
    if (::close(Fd(handle_)) != 0)
        fail("cannot close: " + LastSystemErrorText());
    handle_ = -1;
    return ok();
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string* stdoutPath) {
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
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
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
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        // glibc's posix_spawnp reports a program it could not execute as exit code 127.
        return code;
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace morvane::platform
