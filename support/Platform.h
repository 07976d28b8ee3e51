#pragma once

// The one place where the core touches the operating system. Everything here has a POSIX
// implementation (Platform_posix.cpp) and a Windows one (Platform_win.cpp); paths are UTF-8
// text on both.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// How many workers side by side work uses by default: one per core, at most 8.
int DefaultWorkers();

// Folder of the running executable, resolved, without a trailing separator.
std::string ExecutableFolder();

struct DirEntry {
    std::string name;
    bool isFolder = false; // a folder, or a link to one
    bool isLink = false;   // a symbolic link (on Windows a symbolic link or junction)
};

// Reads the entries of a folder into `entries`, "." and ".." included, ordered by name with
// case folded (ties broken by the exact bytes), the way a directory search hands them out.
// Returns false when the folder cannot be read; `entries` is then empty, and `problem` (when
// given) receives the reason in words ("Permission denied"). A read that fails partway also
// returns false, with the entries read so far.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries,
                std::string* problem = nullptr);
// The order ListFolder hands entries out in.
void SortEntries(std::vector<DirEntry>& entries);

// Identity of a folder (device and inode, or volume and file index) so that a walk through
// linked folders can tell when it comes back to one it is already inside.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FolderIdentity(const std::string& folder);

#ifdef _WIN32
// GetShortPathName of an existing path; empty when the system gives none.
std::string ShortPathName(const std::string& path);
#endif

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// What stands at a path itself: a link there is told as a link, not followed.
enum class PathKind { Missing, File, Folder, Link, Other };
PathKind KindOfPath(const std::string& path);
// The absolute path with every link on the way resolved; empty when it cannot be resolved (a
// link that leads nowhere, a missing part).
std::string ResolvedPath(const std::string& path);
// A path as the file system compares names: case folded where it ignores case (Windows),
// unchanged elsewhere.
std::string NameKey(std::string path);
// Whether the path inner is outer or lies below it, names compared as the file system does.
// Both are taken as given (ResolvedPath first where links may stand between).
bool PathIsWithin(const std::string& inner, const std::string& outer);
// The short (8.3) form of an existing path where the system has short names; elsewhere an
// existing path stands for itself. Empty for a path that does not exist.
std::string ShortName(const std::string& path);
// The per-user folder for the files a run writes for itself: %LOCALAPPDATA%\Morvane on
// Windows, else $XDG_CACHE_HOME/morvane (an absolute value only) or $HOME/.cache/morvane.
// Empty when the environment names none.
std::string UserCacheFolder();
// Makes folder, with its parents, when it is missing; one made here is open to its owner only
// where the system keeps such rights. Returns whether a folder is there afterwards.
bool MakePrivateFolder(const std::string& folder);
// Whether a file name on this system can hold the byte c (a path separator it cannot).
bool FileNameCanHold(char c);
// The UTF-8 path as the standard library's path type, bytes kept as they are where the system
// takes any bytes in names.
std::filesystem::path FsPath(const std::string& utf8);
// True when a symbolic link (on Windows any reparse point) stands at path itself.
bool IsSymbolicLink(const std::string& path);
// Why path cannot be used as a folder: empty when it is one, "not a folder" when it is
// something else, "no such folder" when nothing is there, else the system's reason (such as
// "File name too long").
std::string FolderProblem(const std::string& path);
// Length of a file in bytes, or -1.
std::int64_t FileSize(const std::string& path);
// Last write time in seconds since 1970 (UTC), or -1.
std::int64_t LastWriteTime(const std::string& path);

// Deletes a file. A file that is absent is no failure. Returns false only when a file is
// there and could not be deleted.
bool RemoveFile(const std::string& path);

// A file opened for reading at explicit offsets. Throws FileAccessError when it cannot be
// opened.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::int64_t size() const noexcept { return size_; }
    // Reads up to n bytes at offset; returns the number read (less only at the end of the
    // file). Throws FileAccessError on a read error.
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n);
    const std::string& path() const noexcept { return path_; }

  private:
    friend class OutputFile; // copyFrom reads through the handle
    std::string path_;
    std::intptr_t handle_ = -1;
    std::int64_t size_ = 0;
};

// The whole of a file as text. Throws FileAccessError when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

// The hidden name beside path under which an OutputFile is written before it is put in
// place: ".NAME.XXXXXX.tmp" in the same folder, XXXXXX random, NAME shortened where the whole
// would pass the usual limit of 255 bytes for one name.
std::string TemporaryNameFor(const std::string& path);
// Whether a file name (without folder) has the form of such a temporary name.
bool IsTemporaryName(std::string_view name);

// A file written whole or not at all. The bytes go to a temporary file in the target's
// folder; close() puts it in place under the final name once everything was written without
// error, replacing any file (or link: it is not followed) of that name in one step. Until then
// the old file stays as it was; a failure, discard() or destruction without a successful
// close() removes the temporary file and leaves the old one whole. Nothing is deleted first.
// Write failures are recorded, not thrown: callers that skip failing steps go on, callers
// that care ask ok() and error().
class OutputFile {
  public:
    explicit OutputFile(const std::string& path);
    // Discards the file unless close() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const noexcept { return handle_ != -1; }
    // After the first failure nothing more is written and every write returns false.
    bool write(const void* data, std::size_t n);
    // Two pieces in one call where the system allows it (a header and its payload).
    bool write(const void* first, std::size_t firstSize, const void* second,
               std::size_t secondSize);
    // Appends n bytes of `from` that start at offset: inside the system where it can copy
    // between files itself (copy_file_range), else through a buffer of at most 1 MiB. A source
    // that ends before offset + n, or cannot be read, is a failure like a write error.
    bool copyFrom(InputFile& from, std::int64_t offset, std::uint64_t n);
    // Reserves room for n bytes where the system can, before they are written: a full disk
    // shows at once, and a file system that places blocks late need not place them piece by
    // piece. A disk without that room is a failure; a system that cannot reserve is not.
    bool reserve(std::uint64_t n);
    // Reads back up to n bytes of what was written, at offset, before close() (to check the
    // file before it is put in place); returns the number read, less only past the end.
    // Throws FileAccessError when the system fails to read.
    std::size_t readBack(std::int64_t offset, void* dst, std::size_t n);
    // Puts the file in place when nothing failed; otherwise discards it. Returns ok().
    bool close();
    // Drops everything written: the old file, or the absence of one, stays. ok() is false
    // afterwards.
    void discard();
    bool ok() const noexcept { return error_.empty(); }
    // The first failure, in words ("cannot create: Permission denied"); empty when none.
    const std::string& error() const noexcept { return error_; }

  private:
    void fail(const std::string& what);
    void release();
    bool copyThroughBuffer(InputFile& from, std::int64_t offset, std::uint64_t n);
    std::string path_;
    std::string tempPath_; // the named temporary file; empty while it has no name
    std::intptr_t handle_ = -1;
    std::string error_;
    bool finished_ = false;
};

// Bytes of memory that this process could still take without pushing others out: the
// system's available physical memory (page cache that can be dropped included where the
// system tells it), less what an address-space limit on the process leaves. nullopt when the
// system does not say.
std::optional<std::uint64_t> AvailableMemory();

// Starts a program directly (no shell) with the given arguments and waits for it to end.
// argv[0] is the program; it is looked up on PATH when it holds no separator. When
// stdoutPath is given, the program's standard output replaces that file (on POSIX systems a
// symbolic link standing there is not followed: the program is then not started). Returns
// the exit code, or nullopt when the program could not be started. When errorOutput is given,
// the program's standard error is collected there (its first 16 KiB) instead of being shown.
std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              const std::string* stdoutPath = nullptr,
                              std::string* errorOutput = nullptr);

// The most of a program's standard error that RunProgram collects.
inline constexpr std::size_t kErrorOutputLimit = 16 * 1024;

} // namespace morvane::platform
