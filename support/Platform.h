#pragma once

// The one place where the core touches the operating system. Everything here has a POSIX
// implementation (Platform_posix.cpp) and a Windows one (Platform_win.cpp); paths are UTF-8
// text on both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Folder of the running executable, resolved, without a trailing separator.
std::string ExecutableFolder();

struct DirEntry {
    std::string name;
    bool isFolder = false;
};

// Reads the entries of a folder into `entries`, "." and ".." included, ordered by name with
// case folded (ties broken by the exact bytes), the way a directory search hands them out.
// Returns false when the folder cannot be read; `entries` is then empty.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries);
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
    std::string path_;
    std::intptr_t handle_ = -1;
    std::int64_t size_ = 0;
};

// A file created anew for writing (any file of that name is deleted first, so no old tail
// survives). Write failures are recorded, not thrown: callers that skip failing steps go on,
// callers that care ask ok() and error().
class OutputFile {
  public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const noexcept { return handle_ != -1; }
    bool write(const void* data, std::size_t n);
    // Two pieces in one call where the system allows it (a header and its payload).
    bool write(const void* first, std::size_t firstSize, const void* second,
               std::size_t secondSize);
    bool close();
    bool ok() const noexcept { return error_.empty(); }
    // The first failure, in words ("cannot create: Permission denied"); empty when none.
    const std::string& error() const noexcept { return error_; }

  private:
    void fail(const std::string& what);
    std::string path_;
    std::intptr_t handle_ = -1;
    std::string error_;
};

// Starts a program directly (no shell) with the given arguments and waits for it to end.
// argv[0] is the program; it is looked up on PATH when it holds no separator. When
// stdoutPath is given, the program's standard output replaces that file. Returns the exit
// code, or nullopt when the program could not be started.
std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              const std::string* stdoutPath = nullptr);

} // namespace morvane::platform
