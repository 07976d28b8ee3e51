#pragma once

// The one place where the core touches the operating system. Everything here has a POSIX
// implementation (Platform_posix.cpp) and a Windows one (Platform_win.cpp); paths are UTF-8
// text on both.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// The separator this system puts between the parts of a path it builds: "\\" on Windows,
// "/" elsewhere.
extern const char kSeparator;
// Every byte this system takes as a separator when it reads a path: "\\" and "/" on
// Windows, "/" elsewhere (for find_last_of and the like).
extern const std::string_view kSeparators;
// Whether c is one of kSeparators.
bool IsPathSeparator(char c);
// Whether this system's file names are told apart without regard to ASCII case, so that
// "a.ssh" and "A.SSH" name one file (Windows), or not (elsewhere).
extern const bool kNamesIgnoreCase;
// A path named in text written for any system (a list line, a member name) in this system's
// form: where "\\" is no separator (POSIX), every one becomes "/"; on Windows, which takes
// both, it is unchanged.
std::string WithNativeSeparators(std::string path);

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

// GetShortPathName of an existing path on Windows; empty when the system gives none, and
// always on systems without short names.
std::string ShortPathName(const std::string& path);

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

// A file's identity: device and inode, or volume and file index.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

// How this system names a link that is not followed: "a symbolic link", or on Windows "a link
// (reparse point)".
std::string_view LinkWords();

// Why a file could not be opened for reading, for callers that word their own messages.
struct OpenProblem {
    enum class Kind { None, CannotOpen, CannotInspect, NotRegular };
    Kind kind = Kind::None;
    // The system's words; for NotRegular what stands there ("a folder", "a FIFO", "a device").
    std::string reason;
};

// A file opened for reading at explicit offsets. Throws FileAccessError when it cannot be
// opened.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    // Opens without throwing: when it cannot, isOpen() is false and problem says why. Anything
    // but a regular file (a folder, a FIFO, a device) is refused before a byte is read, and
    // an open never waits for a writer.
    InputFile(const std::string& path, OpenProblem& problem);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const noexcept { return handle_ != -1; }
    std::int64_t size() const noexcept { return size_; }
    const FileIdentity& identity() const noexcept { return identity_; }
    // Reads up to n bytes at offset; returns the number read (less only at the end of the
    // file). Throws FileAccessError on a read error.
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n);
    const std::string& path() const noexcept { return path_; }

  private:
    friend class OutputFile;   // copyFrom reads through the handle
    friend class FileInFolder; // so does its copyFrom
    void open(const std::string& path, OpenProblem& problem);
    std::string path_;
    std::intptr_t handle_ = -1;
    std::int64_t size_ = 0;
    FileIdentity identity_{};
};

// The whole of a file as text. Throws FileAccessError when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

// The hidden name beside path under which an OutputFile is written before it is put in
// place: ".NAME.XXXXXX.tmp" in the same folder, XXXXXX random, NAME shortened where the whole
// would pass the usual limit of 255 bytes for one name.
std::string TemporaryNameFor(const std::string& path);
// Whether a file name (without folder) has the form of such a temporary name.
bool IsTemporaryName(std::string_view name);

// While an object of this class lives, every OutputFile made on this thread for a path
// directly inside `folder` (the text before the path's last separator is exactly `folder`)
// is created and named through the folder held open, not through its path walked again for
// each file: for a run that writes many small files into one folder that walk costs about a
// tenth of each file's time. The folder held is the one that stood at the path when the
// object was made. Where it cannot be opened, or on systems without such calls, nothing
// changes. Objects nest: the last one made rules until it goes.
class OutputFolderScope {
  public:
    explicit OutputFolderScope(const std::string& folder);
    ~OutputFolderScope();
    OutputFolderScope(const OutputFolderScope&) = delete;
    OutputFolderScope& operator=(const OutputFolderScope&) = delete;

  private:
    friend class OutputFile;
    std::string folder_;
    std::intptr_t handle_ = -1;
    const OutputFolderScope* outer_ = nullptr;
};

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
    // Appends n bytes of `from` that start at offset, through a buffer of at most 1 MiB that
    // the file keeps for its next copy. A source that ends before offset + n, or cannot be
    // read, is a failure like a write error.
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
    // The held folder it is made in (OutputFolderScope), not owned, and its name there.
    std::intptr_t folder_ = -1;
    std::size_t nameAt_ = 0;
    std::vector<char> copyBuffer_;
};

// A folder held open, so that what is made below it is reached through it and never again
// through a path that could have changed meanwhile (a folder swapped for a link): a
// descriptor, or on Windows a handle that shares no deletion, so that the folder can be
// neither renamed nor replaced while it is held. Moves, never copies.
class HeldFolder {
  public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool isOpen() const noexcept { return handle_ != -1; }
    // Opens the folder at path, made with its parents when missing. Links on the way are
    // followed: the caller chose the path. Empty on success, else the system's reason.
    std::string open(const std::string& path);

    enum class Entered { Ok, CannotCreate, CannotOpen, IsLink, NotFolder };
    // Opens the folder `name` directly inside this one into `out`, made when missing. A link
    // standing there is refused, not followed. On CannotCreate and CannotOpen, reason holds
    // the system's words.
    Entered enter(const std::string& name, HeldFolder& out, std::string& reason) const;

    // What stands at `name` inside this folder; a link there is told as a link.
    struct Look {
        PathKind kind = PathKind::Missing;
        std::string what;       // for a Folder or Other: "a folder", "a FIFO", "a device", ...
        FileIdentity identity{}; // for a File, where known (known true)
        bool known = false;
        std::string error; // the system's words when it could not look
    };
    Look look(const std::string& name) const;

  private:
    friend class FileInFolder;
    std::intptr_t handle_ = -1;
    std::string path_; // what names below it are joined to where the system has no *at calls
};

// A new file below a held folder, written whole or not at all (as OutputFile, by name inside
// the folder rather than by path). Where nothing stands at the name yet, it is written
// without a name (O_TMPFILE) and linked under the name once complete: no rename, and a kill
// leaves nothing. Where a file stands there, or the system has no such files, it is written
// under a temporary name beside it (`temporaryName` of the final name gives one; another is
// asked for while one is taken) and put over the old file in one step, which stays whole
// until then. Destruction without a successful finish() removes what was written.
class FileInFolder {
  public:
    // Where a failure happened; reason() holds the system's words.
    enum class Stage { None, Create, Read, SourceEnded, Write, Place, Stopped };
    FileInFolder(const HeldFolder& folder, std::string name, bool replacing,
                 std::string (*temporaryName)(const std::string& name));
    ~FileInFolder();
    FileInFolder(const FileInFolder&) = delete;
    FileInFolder& operator=(const FileInFolder&) = delete;

    // Appends n bytes of `from` at offset: inside the system where it can copy between files
    // (copy_file_range), else through `buffer` (not empty). Room for a large file is reserved
    // first, so that a full disk shows before much is written. Fails (Stopped) between two
    // steps once StopRequested says so.
    bool copyFrom(InputFile& from, std::uint64_t offset, std::uint64_t n,
                  std::vector<char>& buffer);
    // Puts the complete file in place under its name; false (and nothing left) on failure.
    bool finish();
    bool ok() const noexcept { return stage_ == Stage::None; }
    Stage stage() const noexcept { return stage_; }
    const std::string& reason() const noexcept { return reason_; }

  private:
    bool fail(Stage stage, std::string reason);
    void removeTemporary();
    const HeldFolder& folder_;
    std::string name_;
    std::string temporary_; // the named temporary file; empty while the file has no name
    std::string (*temporaryName_)(const std::string&);
    bool replacing_ = false; // a file stands at the name: it is exchanged, not linked
    std::intptr_t handle_ = -1;
    Stage stage_ = Stage::None;
    std::string reason_;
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
//
// While the program runs, `stop` (when given) is asked about 20 times a second; once it says
// true the program is asked to end (SIGTERM; on Windows it is ended outright) and waited for,
// and its exit code is what it ended with (128 + the signal's number for a signal).
std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              const std::string* stdoutPath = nullptr,
                              std::string* errorOutput = nullptr,
                              const std::function<bool()>& stop = {});

// For a program that writes files and must not leave half of one behind: from this call on,
// a request to end it (SIGTERM, SIGINT, SIGHUP; on Windows Ctrl+C and Ctrl+Break) no longer
// ends it at once but is recorded, for StopRequested to report. FileInFolder::copyFrom asks
// between its steps.
void CatchStopRequests();
bool StopRequested();

// The most of a program's standard error that RunProgram collects.
inline constexpr std::size_t kErrorOutputLimit = 16 * 1024;

} // namespace morvane::platform

namespace morvane {
using platform::IsPathSeparator;
} // namespace morvane
