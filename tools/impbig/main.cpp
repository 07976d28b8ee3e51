// impbig.exe: lists and extracts the members of EA BIG archives (layout: BigArchive.h).
//
//   impbig.exe /l ARCHIVE          listing on standard output
//   impbig.exe /el ARCHIVE LIST    extracts, per line "MEMBER PATH" of LIST, MEMBER to PATH
//
// The listing has two heading lines, then one line per member: the name (as ListedName gives
// it), a blank, the size and the offset. A name listed with "'" for a double quote cannot be
// extracted under the listed name (the extraction reports it as missing).
//
// Inputs must be regular files: a FIFO, a device or a folder is refused before anything is
// read from it. An extraction list holds at most kMaxListLines lines of at most
// kMaxListLineBytes bytes each, kMaxListBytes in all. A list past the first or the last
// bound is refused whole; a longer line is reported and skipped, and the others are done.
// A line may start with a tab, a member number (1 for the first) and a tab, which picks one
// of several members that share a name (see ResolveListLine); a member name may hold blanks.
//
// Extraction. PATH names where MEMBER goes; where PATH ends with the parts of MEMBER, the
// folder before them is the target folder; where only the folder of PATH ends with the
// member's folders, the folder before those is (the member keeps its folders and takes the
// last part of PATH as its name); otherwise the folder of PATH is. The target
// folder is the caller's (it is created when missing, and may be reached through links);
// below it every part of the member is created and entered one at a time, and a symbolic
// link (on Windows a reparse point) at any of them is refused, so nothing is written outside
// the target folder. A member name with "..", an absolute path, a drive letter or a device
// name is refused too, and so is a member that would replace the archive being read. Each
// member is written to ".NAME.impbig-XXXXXX" beside its final name and renamed over it only
// once written and closed: a failure or a kill leaves the old file whole and at most such a
// temporary file, which no later run takes for a member. The folders entered stay open for
// the members after them, so a tree of many members opens each of its folders once.
//
// Exit codes: 0 done; 1 a member or a list line failed (the others were done); 2 usage
// error, unreadable or malformed archive or list (nothing was written).

#include "BigArchive.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using impbig::BigDirectory;
using impbig::BigEntry;
using impbig::Printable;

constexpr int kOk = 0;
constexpr int kMemberFailed = 1;
constexpr int kBad = 2;

constexpr std::size_t kMaxListLines = 1 << 20;
constexpr std::size_t kMaxListLineBytes = 16 * 1024;
constexpr std::uint64_t kMaxListBytes = 256ull << 20;

constexpr std::size_t kCopyBuffer = 1 << 20;
// Members from this size on have their blocks reserved before they are copied.
[[maybe_unused]] constexpr std::uint64_t kReserveFrom = 1 << 20;

// A malformed or unreadable input; the text is the whole message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string RandomChars() {
    static std::mt19937_64 gen = [] {
        std::random_device rd;
        return std::mt19937_64((std::uint64_t(rd()) << 32) ^ rd());
    }();
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = gen();
    std::string out;
    for (int i = 0; i < 6; ++i) {
        out += kChars[bits % 62];
        bits /= 62;
    }
    return out;
}

// --- The system's files ------------------------------------------------------------------

#ifdef _WIN32

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string ErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string LastError() {
    return ErrorText(GetLastError());
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(Handle&& o) noexcept : h(std::exchange(o.h, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h, o.h);
        return *this;
    }
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

using Identity = std::pair<std::uint64_t, std::uint64_t>; // volume, file index

bool IdentityOf(HANDLE h, Identity& id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (attributes)
        *attributes = info.dwFileAttributes;
    return true;
}

// A regular file opened for reading.
class Input {
  public:
    explicit Input(const std::string& path) {
        file_ = Handle(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file_.ok())
            throw Failure(Printable(path) + ": cannot be opened: " + LastError());
        DWORD attributes = 0;
        if (!IdentityOf(file_.h, id_, &attributes))
            throw Failure(Printable(path) + ": cannot be read: " + LastError());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw Failure(Printable(path) + ": not a regular file (a folder); refused");
        if (GetFileType(file_.h) != FILE_TYPE_DISK)
            throw Failure(Printable(path) + ": not a regular file (a device or pipe); refused");
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.h, &size))
            throw Failure(Printable(path) + ": cannot be read: " + LastError());
        size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    std::uint64_t size() const { return size_; }
    const Identity& identity() const { return id_; }
    // Reads n bytes at offset; fewer only at the end of the file. -1 on a read error.
    std::int64_t readAt(std::uint64_t offset, void* dst, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            OVERLAPPED at{};
            const std::uint64_t where = offset + done;
            at.Offset = static_cast<DWORD>(where);
            at.OffsetHigh = static_cast<DWORD>(where >> 32);
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(file_.h, static_cast<char*>(dst) + done, want, &got, &at))
                return GetLastError() == ERROR_HANDLE_EOF ? std::int64_t(done) : -1;
            if (got == 0)
                break;
            done += got;
        }
        return static_cast<std::int64_t>(done);
    }

  private:
    Handle file_;
    Identity id_{};
    std::uint64_t size_ = 0;
};

// An open folder; the handle is kept without delete sharing, so that it cannot be renamed
// or replaced by a link while members are written into it.
struct Folder {
    std::wstring path;
    Handle handle;
};

Handle OpenNoFollow(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::string OpenTarget(const std::string& base, Folder& out) {
    std::error_code ec;
    const fs::path p(std::u8string(base.begin(), base.end()));
    fs::create_directories(p, ec);
    out.path = p.wstring();
    out.handle = Handle(CreateFileW(out.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!out.handle.ok())
        return "cannot open the folder " + Printable(base) + ": " + LastError();
    return {};
}

// Enters (creating it when missing) the folder `part` of `from`; refuses a reparse point.
std::string EnterFolder(const Folder& from, const std::string& part, const std::string& shown,
                        Folder& out) {
    out.path = from.path + L"\\" + Wide(part);
    if (!CreateDirectoryW(out.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return "cannot create the folder " + Printable(shown) + ": " + LastError();
    out.handle = OpenNoFollow(out.path);
    if (!out.handle.ok())
        return "cannot open the folder " + Printable(shown) + ": " + LastError();
    Identity id;
    DWORD attributes = 0;
    if (!IdentityOf(out.handle.h, id, &attributes))
        return "cannot open the folder " + Printable(shown) + ": " + LastError();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Printable(shown) + " is a link (reparse point); not followed";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Printable(shown) + " is not a folder";
    return {};
}

// What stands at the final name: empty when nothing, or a regular file that may be replaced.
std::string CheckFinal(const Folder& dir, const std::string& name, const std::string& shown,
                       const Identity& archive, bool& exists) {
    const std::wstring path = dir.path + L"\\" + Wide(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "a link (reparse point) stands at " + Printable(shown) + "; not followed";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "a folder stands at " + Printable(shown);
    Handle h = OpenNoFollow(path);
    Identity id;
    if (h.ok() && IdentityOf(h.h, id) && id == archive)
        return Printable(shown) + " is the archive being read; not replaced";
    return {};
}

struct TempFile {
    std::wstring path;
    Handle handle;
};

std::string CreateTemp(const Folder& dir, const std::string& name, bool, TempFile& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        out.path = dir.path + L"\\" + Wide(impbig::TemporaryMemberName(name, RandomChars()));
        out.handle =
            Handle(CreateFileW(out.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (out.handle.ok())
            return {};
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return LastError();
    }
    return "no free temporary name";
}

// Buffered copy of size bytes at offset of the archive to the temporary file.
std::string Copy(const Input& in, std::uint64_t offset, std::uint64_t size, TempFile& out,
                 std::vector<char>& buffer) {
    while (size > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::int64_t got = in.readAt(offset, buffer.data(), chunk);
        if (got < 0)
            return "cannot read the archive: " + LastError();
        if (static_cast<std::size_t>(got) != chunk)
            return "the archive ended early";
        DWORD written = 0;
        if (!WriteFile(out.handle.h, buffer.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
            written != chunk)
            return LastError();
        offset += chunk;
        size -= chunk;
    }
    return {};
}

std::string CloseTemp(TempFile& t) {
    HANDLE h = std::exchange(t.handle.h, INVALID_HANDLE_VALUE);
    return CloseHandle(h) ? std::string() : LastError();
}

void RemoveTemp(const Folder&, const TempFile& t) {
    DeleteFileW(t.path.c_str());
}

// Closes the complete member and renames it over its final name.
std::string FinishTemp(const Folder& dir, TempFile& t, const std::string& name, bool,
                       const std::string& shown) {
    if (std::string why = CloseTemp(t); !why.empty())
        return "cannot write " + Printable(shown) + ": " + why;
    const std::wstring final = dir.path + L"\\" + Wide(name);
    if (!MoveFileExW(t.path.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING))
        return "cannot put " + Printable(shown) + " in place: " + LastError();
    return {};
}

#else // POSIX

std::string ErrnoText(int code) {
    return std::strerror(code);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
};

using Identity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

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

// A regular file opened for reading. It is opened without blocking (a FIFO would wait for a
// writer) and checked before anything is read.
class Input {
  public:
    explicit Input(const std::string& path) {
        file_ = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!file_.ok())
            throw Failure(Printable(path) + ": cannot be opened: " + ErrnoText(errno));
        struct stat st {};
        if (::fstat(file_.fd, &st) != 0)
            throw Failure(Printable(path) + ": cannot be read: " + ErrnoText(errno));
        if (!S_ISREG(st.st_mode))
            throw Failure(Printable(path) + ": not a regular file (" + KindOf(st.st_mode) +
                          "); refused");
        const int flags = ::fcntl(file_.fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(file_.fd, F_SETFL, flags & ~O_NONBLOCK);
        size_ = static_cast<std::uint64_t>(st.st_size);
        id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    std::uint64_t size() const { return size_; }
    const Identity& identity() const { return id_; }
    int fd() const { return file_.fd; }
    // Reads n bytes at offset; fewer only at the end of the file. -1 on a read error.
    std::int64_t readAt(std::uint64_t offset, void* dst, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(file_.fd, static_cast<char*>(dst) + done, n - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

  private:
    Fd file_;
    Identity id_{};
    std::uint64_t size_ = 0;
};

struct Folder {
    Fd handle;
};

std::string OpenTarget(const std::string& base, Folder& out) {
    std::error_code ec;
    fs::create_directories(fs::path(base), ec);
    out.handle = Fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.handle.ok())
        return "cannot open the folder " + Printable(base) + ": " + ErrnoText(errno);
    return {};
}

// Enters (creating it when missing) the folder `part` of `from`; refuses a symbolic link.
std::string EnterFolder(const Folder& from, const std::string& part, const std::string& shown,
                        Folder& out) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Opened first: a folder that is there already costs one call.
    out.handle = Fd(::openat(from.handle.fd, part.c_str(), kFlags));
    if (out.handle.ok())
        return {};
    if (errno == ENOENT) {
        if (::mkdirat(from.handle.fd, part.c_str(), 0777) != 0 && errno != EEXIST)
            return "cannot create the folder " + Printable(shown) + ": " + ErrnoText(errno);
        out.handle = Fd(::openat(from.handle.fd, part.c_str(), kFlags));
        if (out.handle.ok())
            return {};
    }
    const int err = errno;
    struct stat st {};
    if (::fstatat(from.handle.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return Printable(shown) + " is a symbolic link; not followed";
        if (!S_ISDIR(st.st_mode))
            return Printable(shown) + " is not a folder";
    }
    return "cannot open the folder " + Printable(shown) + ": " + ErrnoText(err);
}

// What stands at the final name: empty when nothing (exists false), or a regular file that
// may be replaced (exists true).
std::string CheckFinal(const Folder& dir, const std::string& name, const std::string& shown,
                       const Identity& archive, bool& exists) {
    struct stat st {};
    exists = false;
    if (::fstatat(dir.handle.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string()
                               : "cannot examine " + Printable(shown) + ": " + ErrnoText(errno);
    exists = true;
    if (S_ISLNK(st.st_mode))
        return "a symbolic link stands at " + Printable(shown) + "; not followed";
    if (!S_ISREG(st.st_mode))
        return std::string(KindOf(st.st_mode)) + " stands at " + Printable(shown);
    if (Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} ==
        archive)
        return Printable(shown) + " is the archive being read; not replaced";
    return {};
}

struct TempFile {
    std::string name;
    Fd handle;
};

// "/proc/self/fd/N": the name under which a file opened without a name can be linked.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool CanLinkDescriptors() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Where nothing stands at the final name yet, the member is written to a file without a
// name in its folder (O_TMPFILE), which is linked under the final name once complete: no
// rename, and a kill leaves nothing. Otherwise, and where the file system has no such files,
// to a file under a temporary name beside it.
std::string CreateTemp(const Folder& dir, const std::string& name, bool exists, TempFile& out) {
#ifdef O_TMPFILE
    if (!exists && CanLinkDescriptors()) {
        out.name.clear();
        out.handle = Fd(::openat(dir.handle.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (out.handle.ok())
            return {};
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return ErrnoText(errno);
    }
#else
    (void)exists;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        out.name = impbig::TemporaryMemberName(name, RandomChars());
        out.handle = Fd(::openat(dir.handle.fd, out.name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.handle.ok())
            return {};
        if (errno != EEXIST)
            return ErrnoText(errno);
    }
    return "no free temporary name";
}

std::string WriteAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return ErrnoText(errno);
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return {};
}

// Copies size bytes at offset of the archive to the temporary file: inside the kernel where
// the system can (copy_file_range), else through the buffer.
std::string Copy(const Input& in, std::uint64_t offset, std::uint64_t size, TempFile& out,
                 std::vector<char>& buffer) {
#ifdef __linux__
    // Blocks are reserved for a large member first, so that a full disk shows before much is
    // written; for a small one the call would cost more than it saves.
    if (size >= kReserveFrom) {
        const int rc = ::fallocate(out.handle.fd, 0, 0, static_cast<off_t>(size));
        if (rc != 0 && errno == ENOSPC)
            return ErrnoText(errno);
    }
    constexpr std::size_t kRangeChunk = 16 << 20;
    while (size > 0) {
        off_t from = static_cast<off_t>(offset);
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, kRangeChunk));
        const ssize_t n = ::copy_file_range(in.fd(), &from, out.handle.fd, nullptr, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == ETXTBSY))
            break; // the rest through the buffer
        if (n < 0)
            return ErrnoText(errno);
        if (n == 0)
            return "the archive ended early";
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
#endif
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        const std::int64_t got = in.readAt(offset, buffer.data(), chunk);
        if (got < 0)
            return "cannot read the archive: " + ErrnoText(errno);
        if (static_cast<std::size_t>(got) != chunk)
            return "the archive ended early";
        if (std::string e = WriteAll(out.handle.fd, buffer.data(), chunk); !e.empty())
            return e;
        offset += chunk;
        size -= chunk;
    }
    return {};
}

std::string CloseTemp(TempFile& t) {
    return ::close(std::exchange(t.handle.fd, -1)) == 0 ? std::string() : ErrnoText(errno);
}

void RemoveTemp(const Folder& dir, const TempFile& t) {
    if (!t.name.empty()) // a file without a name goes with its descriptor
        ::unlinkat(dir.handle.fd, t.name.c_str(), 0);
}

// Renames the complete member over its final name. Where a file stands there, the two are
// exchanged and the old one, now under the temporary name, is deleted: a rename that replaces
// a file makes ext4 write the new file's data out at once (its guard for replace-by-rename),
// an exchange does not.
std::string PutInPlace(const Folder& dir, const TempFile& t, const std::string& name, bool exists) {
    const int fd = dir.handle.fd;
#ifdef RENAME_EXCHANGE
    if (exists) {
        if (::renameat2(fd, t.name.c_str(), fd, name.c_str(), RENAME_EXCHANGE) == 0) {
            if (::unlinkat(fd, t.name.c_str(), 0) == 0 || errno == ENOENT)
                return {};
            // What was swapped out is no file (a folder put there meanwhile): it goes back.
            const int why = errno;
            ::renameat2(fd, t.name.c_str(), fd, name.c_str(), RENAME_EXCHANGE);
            return ErrnoText(why);
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT)
            return ErrnoText(errno);
    }
#else
    (void)exists;
#endif
    return ::renameat(fd, t.name.c_str(), fd, name.c_str()) == 0 ? std::string()
                                                                 : ErrnoText(errno);
}

// Puts the complete member in place: a file without a name is linked under the final name
// (and, where something was put there meanwhile, takes a temporary name and replaces it);
// a named one is closed and renamed over it.
std::string FinishTemp(const Folder& dir, TempFile& t, const std::string& name, bool exists,
                       const std::string& shown) {
    if (t.name.empty()) {
        const std::string from = DescriptorPath(t.handle.fd);
        if (::linkat(AT_FDCWD, from.c_str(), dir.handle.fd, name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            if (std::string why = CloseTemp(t); !why.empty()) {
                ::unlinkat(dir.handle.fd, name.c_str(), 0); // nothing was there before
                return "cannot write " + Printable(shown) + ": " + why;
            }
            return {};
        }
        if (errno != EEXIST)
            return "cannot put " + Printable(shown) + " in place: " + ErrnoText(errno);
        for (int attempt = 0; attempt < 100 && t.name.empty(); ++attempt) {
            const std::string temp = impbig::TemporaryMemberName(name, RandomChars());
            if (::linkat(AT_FDCWD, from.c_str(), dir.handle.fd, temp.c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                t.name = temp;
            else if (errno != EEXIST)
                return "cannot put " + Printable(shown) + " in place: " + ErrnoText(errno);
        }
        if (t.name.empty())
            return "cannot put " + Printable(shown) + " in place: no free temporary name";
        exists = true;
    }
    if (std::string why = CloseTemp(t); !why.empty())
        return "cannot write " + Printable(shown) + ": " + why;
    if (std::string why = PutInPlace(dir, t, name, exists); !why.empty())
        return "cannot put " + Printable(shown) + " in place: " + why;
    return {};
}

#endif

// --- Archive, listing, extraction ----------------------------------------------------------

BigDirectory ReadDirectory(const Input& in, const std::string& path) {
    try {
        // Read as far as the entries go: a header size that claims more costs nothing.
        return impbig::ReadBigDirectory(
            in.size(), [&](std::uint64_t offset, void* dst, std::size_t n) {
                const std::int64_t got = in.readAt(offset, dst, n);
                if (got < 0)
                    throw Failure(Printable(path) + ": cannot be read");
                return static_cast<std::size_t>(got);
            });
    } catch (const impbig::BigFormatError& e) {
        if (e.offset() == 0)
            throw Failure(Printable(path) + ": " + e.what());
        throw Failure(Printable(path) + ": offset " + std::to_string(e.offset()) + ": " + e.what());
    }
}

int List(const std::string& path) {
    Input in(path);
    const BigDirectory a = ReadDirectory(in, path);
    std::string out = "impbig listing: " + a.magic + " archive with " +
                      std::to_string(a.entries.size()) + " members\r\nname size offset\r\n";
    for (const auto& e : a.entries) {
        std::string field = impbig::ListedName(e.name);
        field += ' ';
        field += std::to_string(e.size);
        field += ' ';
        field += std::to_string(e.offset);
        if (field.front() == '"')
            field += '"';
        out += field;
        out += "\r\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        throw Failure("the listing cannot be written to standard output: " +
                      std::string(std::strerror(errno)));
    return kOk;
}

struct ListLine {
    int number = 0;
    std::string text;
    bool tooLong = false; // longer than kMaxListLineBytes: its text is not kept
};

// The lines of an extraction list, read whole and checked against the bounds before any
// member is written. Empty lines are dropped.
std::vector<ListLine> ReadList(const std::string& path) {
    Input in(path);
    if (in.size() > kMaxListBytes)
        throw Failure(Printable(path) + ": " + std::to_string(in.size()) +
                      " bytes; an extraction list holds at most " + std::to_string(kMaxListBytes));
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    const std::int64_t got = in.readAt(0, text.data(), text.size());
    if (got < 0)
        throw Failure(Printable(path) + ": cannot be read: " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(got));
    std::vector<ListLine> lines;
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        ++number;
        if (static_cast<std::size_t>(number) > kMaxListLines)
            throw Failure(Printable(path) + ": more than " + std::to_string(kMaxListLines) +
                          " lines; nothing extracted");
        const std::size_t length = eol - pos - (eol > pos && text[eol - 1] == '\r' ? 1 : 0);
        if (length > kMaxListLineBytes) {
            // Only this line is refused; the others are extracted.
            lines.push_back({number, {}, true});
            pos = eol + 1;
            continue;
        }
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back({number, std::move(line)});
    }
    return lines;
}

// Splits PATH into the target folder and the parts below it that the member decides: the
// member's own parts where PATH ends with them, else the last part of PATH.
void SplitTarget(std::string target, const std::vector<std::string>& memberParts, std::string& base,
                 std::vector<std::string>& parts) {
#ifndef _WIN32
    for (char& c : target)
        if (c == '\\')
            c = '/';
#endif
    std::vector<std::size_t> seps; // positions of the separators, from the end
    std::size_t end = target.size();
    std::vector<std::string> tail;
    for (std::size_t i = 0; i < memberParts.size(); ++i) {
        std::size_t sep = end;
        while (sep > 0 && !morvane::IsPathSeparator(target[sep - 1]))
            --sep;
        if (sep == 0 || target.substr(sep, end - sep) != memberParts[memberParts.size() - 1 - i])
            break;
        seps.push_back(sep - 1);
        end = sep - 1;
    }
    // Otherwise, where the folder of PATH ends with the member's folders, the member keeps
    // them and only its last part is named anew (a second member of one name, renamed).
    std::vector<std::size_t> folderSeps;
    if (seps.size() != memberParts.size() && memberParts.size() >= 2) {
        std::size_t at = target.size();
        while (at > 0 && !morvane::IsPathSeparator(target[at - 1]))
            --at;
        if (at > 0 && at < target.size()) {
            folderSeps.push_back(at - 1);
            std::size_t folderEnd = at - 1;
            for (std::size_t i = memberParts.size() - 1; i-- > 0;) {
                std::size_t sep = folderEnd;
                while (sep > 0 && !morvane::IsPathSeparator(target[sep - 1]))
                    --sep;
                if (sep == 0 || target.substr(sep, folderEnd - sep) != memberParts[i]) {
                    folderSeps.clear();
                    break;
                }
                folderSeps.push_back(sep - 1);
                folderEnd = sep - 1;
            }
        }
    }
    if (seps.size() == memberParts.size()) {
        base = target.substr(0, seps.back());
        parts = memberParts;
    } else if (!folderSeps.empty()) {
        base = target.substr(0, folderSeps.back());
        parts.assign(memberParts.begin(), memberParts.end() - 1);
        parts.push_back(target.substr(folderSeps.front() + 1));
    } else {
        std::size_t sep = target.size();
        while (sep > 0 && !morvane::IsPathSeparator(target[sep - 1]))
            --sep;
        base = sep == 0 ? "." : target.substr(0, sep - 1);
        parts = {target.substr(sep)};
    }
    if (base.empty())
        base = std::string(1, target.front()); // the root itself
}

// The folders that members were written into, kept open for the members after them: a tree
// of many members opens each of its folders once. Keys are the target folder as the line names
// it, then "\n" and each part below it, so that a folder is reached from its target folder
// only through the parts entered (never through a name that was replaced in the meantime).
class FolderCache {
  public:
    // The open folder for base and its first `depth` parts, entering (and creating) what is
    // not open yet; empty `why` on success.
    const Folder* open(const std::string& base, const std::vector<std::string>& parts,
                       std::size_t depth, std::string& shown, std::string& why) {
        if (folders_.size() > kMaxOpen)
            folders_.clear(); // never more open at once than the system allows comfortably
        std::string key = base;
        const Folder* dir = find(key);
        if (!dir) {
            Folder opened;
            if (why = OpenTarget(base, opened); !why.empty())
                return nullptr;
            dir = &folders_.emplace(key, std::move(opened)).first->second;
        }
        shown = base;
        for (std::size_t i = 0; i < depth; ++i) {
            shown += morvane::platform::kSeparator;
            shown += parts[i];
            key += '\n';
            key += parts[i];
            if (const Folder* known = find(key)) {
                dir = known;
                continue;
            }
            Folder next;
            if (why = EnterFolder(*dir, parts[i], shown, next); !why.empty())
                return nullptr;
            dir = &folders_.emplace(key, std::move(next)).first->second;
        }
        return dir;
    }

  private:
    static constexpr std::size_t kMaxOpen = 256;
    const Folder* find(const std::string& key) const {
        auto it = folders_.find(key);
        return it == folders_.end() ? nullptr : &it->second;
    }
    std::unordered_map<std::string, Folder> folders_;
};

// Writes one member below the target folder of its line; returns why not, or empty.
std::string ExtractMember(const Input& in, const BigEntry& e, const std::string& target,
                          std::vector<char>& buffer, FolderCache& folders) {
    if (std::string why = impbig::MemberPathProblem(e.name); !why.empty())
        return "member \"" + Printable(e.name) + "\" refused: " + why;
    std::string base;
    std::vector<std::string> parts;
    SplitTarget(target, impbig::PathParts(e.name), base, parts);
    std::string rel;
    for (const auto& p : parts)
        rel += (rel.empty() ? "" : "/") + p;
    if (std::string why = impbig::MemberPathProblem(rel); !why.empty())
        return Printable(target) + " refused: " + why;

    // The path as messages show it, with the system's separators.
    std::string shown;
    std::string why;
    const Folder* dir = folders.open(base, parts, parts.size() - 1, shown, why);
    if (!dir) {
        if (shown == base)
            return why;
        return why + "; member \"" + Printable(e.name) + "\" not extracted";
    }
    const std::string& name = parts.back();
    shown += morvane::platform::kSeparator;
    shown += name;
    // One look at the final name. What is put there later is not written through: the
    // member replaces a link or file by its name, and a folder makes the rename fail.
    bool exists = false;
    if (why = CheckFinal(*dir, name, shown, in.identity(), exists); !why.empty())
        return why + "; member \"" + Printable(e.name) + "\" not extracted";

    TempFile temp;
    if (why = CreateTemp(*dir, name, exists, temp); !why.empty())
        return "cannot create a temporary file beside " + Printable(shown) + ": " + why;
    std::string error = Copy(in, e.offset, e.size, temp, buffer);
    if (!error.empty())
        error = "cannot write " + Printable(shown) + ": " + error;
    else
        error = FinishTemp(*dir, temp, name, exists, shown);
    if (!error.empty())
        RemoveTemp(*dir, temp);
    return error;
}

int ExtractList(const std::string& archivePath, const std::string& listPath) {
    Input in(archivePath);
    const BigDirectory a = ReadDirectory(in, archivePath);
    const std::vector<ListLine> lines = ReadList(listPath);
    const impbig::BigNameIndex index(a);

    std::vector<char> buffer(kCopyBuffer);
    FolderCache folders;
    int status = kOk;
    for (const auto& line : lines) {
        const std::string where =
            Printable(listPath) + ": line " + std::to_string(line.number) + ": ";
        if (line.tooLong) {
            std::fprintf(stderr, "impbig.exe: %sit is longer than %zu bytes; skipped\n",
                         where.c_str(), kMaxListLineBytes);
            status = kMemberFailed;
            continue;
        }
        const impbig::ListRequest request = impbig::ResolveListLine(line.text, a, index);
        if (!request.problem.empty()) {
            const std::string whose =
                request.noSuchMember ? Printable(archivePath) + " " : std::string();
            std::fprintf(stderr, "impbig.exe: %s%s%s; skipped\n", where.c_str(), whose.c_str(),
                         request.problem.c_str());
            status = kMemberFailed;
            continue;
        }
        std::string error =
            ExtractMember(in, a.entries[request.member], request.target, buffer, folders);
        if (!error.empty()) {
            std::fprintf(stderr, "impbig.exe: %s%s\n", where.c_str(), error.c_str());
            status = kMemberFailed;
        }
    }
    return status;
}

bool IsOption(const std::string& arg, const char* option) {
    if (arg.size() != std::strlen(option))
        return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (morvane::AsciiLower(arg[i]) != option[i])
            return false;
    }
    return true;
}

int Usage() {
    std::fputs("usage: impbig.exe /l ARCHIVE\n"
               "       impbig.exe /el ARCHIVE LIST\n"
               "  /l   list the members of ARCHIVE on standard output\n"
               "  /el  extract, for each line \"MEMBER PATH\" of LIST, MEMBER to PATH\n",
               stderr);
    return kBad;
}

int Main(const std::vector<std::string>& args) {
    const std::size_t argc = args.size();
    try {
        if (argc == 3 && IsOption(args[1], "/l"))
            return List(args[2]);
        if (argc == 4 && IsOption(args[1], "/el"))
            return ExtractList(args[2], args[3]);
        return Usage();
    } catch (const Failure& e) {
        std::fprintf(stderr, "impbig.exe: %s\n", e.what());
        return kBad;
    } catch (const std::bad_alloc&) {
        std::fputs("impbig.exe: not enough memory\n", stderr);
        return kBad;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        args.push_back(std::move(text));
    }
    return Main(args);
}
#else
int main(int argc, char** argv) {
    return Main(std::vector<std::string>(argv, argv + argc));
}
#endif
