/*
 * Carries out file, folder and process work through Win32 calls: it looks up paths, reads files by
 * position, writes new files and runs other programs. Strings are UTF-8 for callers and UTF-16 at
 * the system calls, with Wide and Narrow converting between them. OutputFile and FileInFolder both
 * fill a temporary file marked for deletion, then clear the mark and rename it over the target in
 * close() or finish(). Open handles are kept as integers, with -1 for none. Failure texts come
 * from the thread's last error, so they must be fetched before another system call replaces it. A
 * console stop request sets one process-wide flag, which FileInFolder looks at between chunks.
 */
#include "Platform.h"

#include "Errors.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace morvane::platform {

namespace {

// Converts in two calls, the first only measuring. The length is passed explicitly, so no
// terminator is counted in n and the result holds exactly the text. Empty input returns early
// because the system call rejects a length of zero.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The reverse of Wide, with the same measure-then-fill pair of calls and the same early return for
// empty input.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Must be called straight after the failing call, before anything else can overwrite the thread's
// last error. The system's closing full stop and line break are cut, so "Access is denied.\r\n"
// becomes "Access is denied" and fits inside a longer message. A code without a system text
// becomes "error " and its number.
std::string LastErrorText() {
    DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
    // FormatMessageW allocated this buffer itself, so it has to go back through LocalFree, after
    // the text has been copied.
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.'))
        text.pop_back();
    return Narrow(text);
}

// Turns a stored integer back into a handle. The value -1 corresponds to INVALID_HANDLE_VALUE,
// which is why the classes below use it for "nothing open".
HANDLE H(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// A command line word quoted as the C runtime parses it back.
std::wstring QuoteArgument(const std::wstring& arg) {
    // A word without blanks or quotes goes through untouched, since backslashes are literal there.
    // An empty word must be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes count as escapes only in front of a quote: each is doubled and one more
            // escapes the quote itself. One backslash before a quote thus becomes three, then the
            // quote.
            out.append(backslashes * 2 + 1, L'\\');
            out += c;
            backslashes = 0;
        } else {
            // In front of any other character the held-back backslashes are literal and are
            // written as they were.
            out.append(backslashes, L'\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

const char kSeparator = '\\';
const bool kNamesIgnoreCase = true;
const std::string_view kSeparators = "\\/";

// Nothing to convert: Win32 path calls accept the forward slash as well as the backslash.
std::string WithNativeSeparators(std::string path) {
    return path;
}

std::string ExecutableFolder() {
    // Long enough for the longest path Windows handles, so there is no retry with a larger buffer.
    // On failure n is 0, the string becomes empty, no slash is found and "." is returned.
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    auto slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return ".";
    return Narrow(buffer.substr(0, slash));
}

std::string ShortPathName(const std::string& path) {
    std::wstring wide = Wide(path);
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it, so the resize below drops the terminator. A failure gives an empty
    // string.
    DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return {};
    std::wstring out(n, L'\0');
    n = GetShortPathNameW(wide.c_str(), out.data(), n);
    out.resize(n);
    return Narrow(out);
}

// Fills entries afresh and sorts them. False with some entries present means that the listing
// broke off part way; problem, if given, then holds the reason.
bool ListFolder(const std::string& folder, std::vector<DirEntry>& entries, std::string* problem) {
    entries.clear();
    std::wstring spec = Wide(folder.empty() ? std::string(".") : folder);
    // The search needs a pattern inside the folder: "C:\data" becomes "C:\data\*", and "C:\"
    // becomes "C:\*" without a second backslash. An empty folder name has already become ".", so
    // back() has a character to look at.
    if (spec.back() != L'\\' && spec.back() != L'/')
        spec += L'\\';
    spec += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(spec.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (problem)
            *problem = LastErrorText();
        return false;
    }
    do {
        // Only symbolic links and junctions count as links: other reparse points (files kept
        // in the cloud, deduplicated files) are the files themselves.
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                           data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entries.push_back({Narrow(data.cFileName),
                           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, link});
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns false both at the end and on an error; only the last error tells them
    // apart. It is read, and its text taken, before FindClose can change it.
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    if (!complete && problem)
        *problem = LastErrorText();
    FindClose(find);
    SortEntries(entries);
    return complete;
}

// Gives the volume serial number and the 64-bit file index, so two spellings of a path to one
// folder compare equal. Links are followed, as the open does not ask for the reparse point itself.
// Access 0 is enough to query this, and backup semantics are required to open a folder at all.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FolderIdentity(const std::string& folder) {
    HANDLE h =
        CreateFileW(Wide(folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint64_t>(info.dwVolumeSerialNumber),
                          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                              info.nFileIndexLow);
}

// Looks at the name itself without following a link, so a link whose target is gone still exists
// here.
bool PathExists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
    // An empty path skips the system call and takes the same value as a failed lookup, so one test
    // below covers both.
    DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

PathKind KindOfPath(const std::string& path) {
    const DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    // Tested before the folder bit because a junction or a folder link carries both bits and would
    // otherwise be told as a folder.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

// Opens the path with links followed and asks the system for the name of what was reached. The
// path must therefore exist; any failure gives an empty string.
std::string ResolvedPath(const std::string& path) {
    if (path.empty())
        return {};
    HANDLE h = CreateFileW(Wide(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small, n is the size needed rather than the length written, so the
    // call is repeated with that much room.
    if (n >= out.size()) {
        out.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    // Checked again after the retry, since the name can change between the two calls; a result
    // that still does not fit counts as a failure.
    if (n == 0 || n >= out.size())
        return {};
    // The UNC form must be tested first because it also begins with the shorter prefix. Its prefix
    // has eight characters; substr(7) keeps the last backslash, and the one added in front makes
    // the usual two.
    out.resize(n);
    // "\\?\C:\x" is "C:\x", and "\\?\UNC\server\share" is "\\server\share".
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0)
        out = L"\\" + out.substr(7);
    else if (out.rfind(L"\\\\?\\", 0) == 0)
        out = out.substr(4);
    return Narrow(out);
}

// Folds the ASCII letters only. Bytes of multi-byte UTF-8 characters lie outside A to Z and stay
// as they are, so the key remains valid UTF-8: "Ä.TXT" becomes "Ä.txt".
std::string NameKey(std::string path) {
    for (char& c : path)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return path;
}

std::string ShortName(const std::string& path) {
    return ShortPathName(path);
}

// Builds the name only and creates nothing. Empty means that LOCALAPPDATA is unset or empty, and
// that check also guarantees a last character for the separator test below.
std::string UserCacheFolder() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0')
        return {};
    std::string folder = Narrow(local);
    if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    return folder + "Morvane";
}

bool MakePrivateFolder(const std::string& folder) {
    // A folder under the user's own profile is the user's already.
    std::error_code ec;
    const std::filesystem::path native = FsPath(folder);
    if (!std::filesystem::is_directory(native, ec))
        std::filesystem::create_directories(native, ec);
    // The answer is what stands there in the end, not what create_directories reported, so a
    // folder made meanwhile by another process counts as success. The error_code forms keep these
    // calls from throwing filesystem errors.
    return std::filesystem::is_directory(native, ec);
}

bool FileNameCanHold(char c) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and fail
    // the control character test, yet they are allowed in names.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && c != '\\' && c != '/' && c != ':' && c != '*' && c != '?' && c != '"' &&
           c != '<' && c != '>' && c != '|';
}

// The u8string tells the path that its bytes are UTF-8; a plain std::string would be read in the
// system's narrow encoding and garble names outside ASCII.
std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsSymbolicLink(const std::string& path) {
    DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An empty result means that the path is a folder; anything else is the reason it is not.
std::string FolderProblem(const std::string& path) {
    if (path.empty())
        return "no such folder";
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        return (a & FILE_ATTRIBUTE_DIRECTORY) ? std::string() : std::string("not a folder");
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
        return "no such folder";
    return LastErrorText();
}

std::int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296 bytes. Failure is -1,
    // which no size can be.
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::int64_t LastWriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastWriteTime.dwLowDateTime;
    t.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // File times count 100 ns steps from 1601. The division gives whole seconds and the
    // subtraction moves the start to 1970, so 116444736000000000 becomes 0.
    return static_cast<std::int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
}

// What counts is that the file is absent afterwards: one already missing, or an empty path, is a
// success.
bool RemoveFile(const std::string& path) {
    if (path.empty())
        return true;
    if (DeleteFileW(Wide(path).c_str()))
        return true;
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

namespace {
// Identity and attributes come from the open handle, so both describe the same object even if its
// name is reused meanwhile. On failure id is left alone and the last error is still there for the
// caller to report.
bool IdentityOf(HANDLE h, FileIdentity& id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (attributes)
        *attributes = info.dwFileAttributes;
    return true;
}

// Opens what stands at path itself, a reparse point included, without access to its data.
HANDLE OpenNoFollow(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}
} // namespace

// Renames the file open at h to `target`, replacing what stands there even while others hold
// it open (FileRenameInfoEx with POSIX semantics, Windows 10 1607 and later). False where
// the system refuses it or lacks it; nothing has changed then.
static bool RenameReplacing(HANDLE h, const std::wstring& name) {
    // The name whole, drive and folders: a bare relative name would be taken within the
    // file's own folder.
    const DWORD full = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (full == 0)
        return false;
    std::wstring target(full, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), full, target.data(), nullptr);
    if (got == 0 || got >= full)
        return false;
    target.resize(got);
    constexpr int kFileRenameInfoEx = 22;        // FILE_INFO_BY_HANDLE_CLASS
    constexpr DWORD kReplaceIfExists = 0x1;      // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
    constexpr DWORD kPosixSemantics = 0x2;       // FILE_RENAME_FLAG_POSIX_SEMANTICS
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    // The structure ends in a variable-length name, so the buffer is its size plus the name. The
    // vector starts zeroed, which leaves a terminator after the name.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(info, &flags, sizeof flags); // the Flags member shares its place with ReplaceIfExists
    info->RootDirectory = nullptr;
    // Counted in bytes, not characters: a name of 8 characters gives 16.
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    return SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                      info, static_cast<DWORD>(buffer.size())) != 0;
}

std::string_view LinkWords() {
    return "a link (reparse point)";
}

// Reports through problem instead of throwing. handle_ and size_ are set only when every check has
// passed; otherwise the handle is closed here and the object stays without one.
void InputFile::open(const std::string& path, OpenProblem& problem) {
    problem = {};
    // Backup semantics let a folder be opened, so that it is told as one below.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem = {OpenProblem::Kind::CannotOpen, LastErrorText()};
        return;
    }
    DWORD attributes = 0;
    LARGE_INTEGER size{};
    // The first check that fails decides the problem. Each error text is taken inside its branch,
    // before the CloseHandle below can replace the last error.
    if (!IdentityOf(h, identity_, &attributes)) {
        problem = {OpenProblem::Kind::CannotInspect, LastErrorText()};
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = {OpenProblem::Kind::NotRegular, "a folder"};
    } else if (GetFileType(h) != FILE_TYPE_DISK) {
        problem = {OpenProblem::Kind::NotRegular, "a device or pipe"};
    } else if (!GetFileSizeEx(h, &size)) {
        problem = {OpenProblem::Kind::CannotInspect, LastErrorText()};
    }
    if (problem.kind != OpenProblem::Kind::None) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_ = size.QuadPart;
}

InputFile::InputFile(const std::string& path, OpenProblem& problem) : path_(path) {
    open(path, problem);
}

// The throwing way to open. Unlike open(), it does not share writing, so it fails while another
// process has the file open for writing and keeps later writers out; the size taken here stays
// true while the handle is open.
InputFile::InputFile(const std::string& path) : path_(path) {
    if (path.empty())
        throw FileAccessError(path, std::nullopt, "cannot open: no file name given");
    // Others may read it, and may replace it by a rename (a file saved over the one a viewer
    // shows): this handle keeps reading what it opened.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken before IsFolder, whose own system calls would overwrite the last error.
        std::string why = LastErrorText();
        // A folder cannot be opened this way; it is looked at only when the open failed.
        if (IsFolder(path))
            throw FileAccessError(path, std::nullopt, "cannot open: it is a folder, not a file");
        throw FileAccessError(path, std::nullopt, "cannot open: " + why);
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw FileAccessError(path, std::nullopt, "cannot open: not a regular file");
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        std::string why = LastErrorText();
        CloseHandle(h);
        throw FileAccessError(path, std::nullopt, "cannot open: " + why);
    }
    // The result is not tested: a file whose identity cannot be had is still opened for reading.
    IdentityOf(h, identity_);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_ = size.QuadPart;
}

InputFile::~InputFile() {
    if (handle_ != -1)
        CloseHandle(H(handle_));
}

// Reads up to n bytes at offset by positioned reads (at most 1 GiB each) until n or the end;
// a failure is thrown for path, its text after `what`.
static std::size_t ReadAtOffset(HANDLE h, const std::string& path, std::int64_t offset, void* dst,
                                std::size_t n, const char* what) {
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        // On a handle opened for synchronous use this structure merely carries the position, split
        // into halves: 5 GiB is 0x140000000, so Offset is 0x40000000 and OffsetHigh is 1.
        OVERLAPPED at{};
        const auto pos = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        // ReadFile takes a 32-bit count, so larger requests go in pieces: 3 GiB takes three full
        // reads.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(h, out + done, want, &got, &at)) {
            // With a position given, reading at or past the end fails with this code rather than
            // returning zero bytes. It is the normal end, and the bytes read so far are returned.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            throw FileAccessError(path, static_cast<std::int64_t>(pos), what + LastErrorText());
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::size_t InputFile::readAt(std::int64_t offset, void* dst, std::size_t n) {
    // The size taken at open bounds every read.
    if (offset >= size_)
        return 0;
    // With a size of 100, an offset of 90 and n of 50, only 10 bytes are asked for. The result can
    // be smaller still if the file has shrunk since.
    n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - offset));
    return ReadAtOffset(H(handle_), path_, offset, dst, n, "cannot read: ");
}

// A temporary file marked to go when its last handle closes: whatever ends the process
// (TerminateProcess included) leaves nothing behind. The mark is cleared just before the file
// is put in place. False where the system refuses the mark (the file then goes by name only).
static bool MarkDeleteOnClose(HANDLE h, bool mark) {
    // The handle needs DELETE access for this, which is why both writers ask for it when creating
    // their temporary file.
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = mark ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Files are made by path here: the scope only records the folder.
OutputFolderScope::OutputFolderScope(const std::string& folder) : folder_(folder) {}
OutputFolderScope::~OutputFolderScope() = default;

// Creates a temporary file in place of the target, which is not touched before close(). Failures
// are recorded with fail() rather than thrown.
OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path.empty()) {
        fail("cannot create: no file name given");
        return;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tempPath_ = TemporaryNameFor(path);
        // CREATE_NEW refuses a name that exists, so another file is never opened or emptied. Only
        // a taken name is worth another try; any other error ends the loop. Share mode 0 keeps
        // others out of the unfinished file.
        h = CreateFileW(Wide(tempPath_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        fail("cannot create: " + LastErrorText());
        // No file of ours stands under this name, and it may belong to someone else; cleared, so
        // that release() does not delete it.
        tempPath_.clear();
        return;
    }
    MarkDeleteOnClose(h, true);
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

bool OutputFile::write(const void* data, std::size_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    const auto* in = static_cast<const char*>(data);
    while (n > 0) {
        // WriteFile takes a 32-bit count, hence pieces of at most 1 GiB. The loop advances by what
        // was really written, so a short write is carried on.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(H(handle_), in, chunk, &written, nullptr)) {
            fail("cannot write: " + LastErrorText());
            return false;
        }
        in += written;
        n -= written;
    }
    return true;
}

bool OutputFile::write(const void* first, std::size_t firstSize, const void* second,
                       std::size_t secondSize) {
    return write(first, firstSize) && write(second, secondSize);
}

// Gives the file up. The handle is closed before the deletion by name, as its share mode of 0
// would block that. Where the delete mark was in force, closing has already removed the file and
// the second deletion finds nothing. finished_ makes a later close() return only the recorded
// state.
void OutputFile::release() {
    if (handle_ != -1)
        CloseHandle(H(handle_));
    handle_ = -1;
    if (!tempPath_.empty())
        DeleteFileW(Wide(tempPath_).c_str());
    tempPath_.clear();
    finished_ = true;
}

// Puts the file in place, once: later calls return the recorded state. A failure on the way ends
// in release(), which removes the temporary file.
bool OutputFile::close() {
    if (finished_)
        return ok();
    if (handle_ == -1 || !ok()) {
        release();
        return false;
    }
    HANDLE h = H(handle_);
    // Must come before the rename: with the mark still set, the finished file would disappear from
    // its final name when the handle closes.
    if (!MarkDeleteOnClose(h, false)) {
        fail("cannot keep: " + LastErrorText());
        release();
        return false;
    }
    // First the rename through the handle with POSIX semantics, which replaces a file that
    // others hold open for reading (a viewer's file saved over); where the system lacks it,
    // the rename by name below.
    const bool renamed = RenameReplacing(h, Wide(path_));
    // Forgotten before the result of CloseHandle is known, so release() cannot close the same
    // handle twice. The close also has to precede the rename by name, which a handle without
    // sharing would block.
    handle_ = -1;
    if (!CloseHandle(h)) {
        fail("cannot close: " + LastErrorText());
        release();
        return false;
    }
    // Replaces a file or a link of that name (the link itself, not what it points to).
    if (!renamed &&
        !MoveFileExW(Wide(tempPath_).c_str(), Wide(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fail("cannot create: " + LastErrorText());
        release();
        return false;
    }
    // Nothing stands under the temporary name any more; an empty name keeps release() from
    // deleting by it.
    tempPath_.clear();
    finished_ = true;
    return true;
}

// Only checks that writing is possible; the size is not used and no space is set aside.
bool OutputFile::reserve(std::uint64_t) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    return true;
}

// Reads through the writing handle itself, since the share mode of 0 lets no second one in; this
// is why the constructor asks for GENERIC_READ too. Failures are thrown here, unlike those of
// write().
std::size_t OutputFile::readBack(std::int64_t offset, void* dst, std::size_t n) {
    if (handle_ == -1)
        throw FileAccessError(path_, offset, "cannot read back: file is not open");
    const std::size_t done = ReadAtOffset(H(handle_), path_, offset, dst, n, "cannot read back: ");
    // A read at an offset moves the handle's position; writes go on at the end.
    LARGE_INTEGER zero{};
    SetFilePointerEx(H(handle_), zero, nullptr, FILE_END);
    return done;
}

bool OutputFile::copyFrom(InputFile& from, std::int64_t offset, std::uint64_t n) {
    if (handle_ == -1 || !ok()) {
        fail("cannot write: file is not open");
        return false;
    }
    return copyThroughBuffer(from, offset, n);
}

HeldFolder::~HeldFolder() {
    if (handle_ != -1)
        CloseHandle(H(handle_));
}

// The source is left with -1, so its destructor does not close the handle that has moved here.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

// Swaps, so the old handle leaves with other and is closed when that is destroyed. Assigning a
// temporary HeldFolder() therefore closes the current handle by the end of the statement.
HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(path_, other.path_);
    return *this;
}

// Returns an empty string on success, otherwise the reason. An error from create_directories is
// not looked at, because the open that follows fails if the folder is not there. The folder held
// so far is given up only once the new one is open.
std::string HeldFolder::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(FsPath(path), ec);
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return LastErrorText();
    *this = HeldFolder();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    path_ = path;
    return {};
}

// Makes the subfolder if needed, then opens it and judges it by that handle, so what was checked
// is what out holds. Only Entered::Ok leaves out holding a folder opened here; reason is set only
// for CannotCreate and CannotOpen.
HeldFolder::Entered HeldFolder::enter(const std::string& name, HeldFolder& out,
                                      std::string& reason) const {
    const std::string path = path_ + "\\" + name;
    const std::wstring wide = Wide(path);
    // An existing name is accepted whatever it is; the checks on the attributes below sort out
    // links and plain files.
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        reason = LastErrorText();
        return Entered::CannotCreate;
    }
    HANDLE h = OpenNoFollow(wide);
    if (h == INVALID_HANDLE_VALUE) {
        reason = LastErrorText();
        return Entered::CannotOpen;
    }
    // The new path was built beforehand, so emptying out cannot disturb it. From here out owns the
    // handle, and each failed check closes it by assigning an empty HeldFolder.
    out = HeldFolder();
    out.handle_ = reinterpret_cast<std::intptr_t>(h);
    out.path_ = path;
    FileIdentity id;
    DWORD attributes = 0;
    if (!IdentityOf(h, id, &attributes)) {
        // Fetched before out is emptied, because closing the handle may change the last error.
        reason = LastErrorText();
        out = HeldFolder();
        return Entered::CannotOpen;
    }
    // Tested before the folder bit, since a junction has both and must be told as a link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        out = HeldFolder();
        return Entered::IsLink;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out = HeldFolder();
        return Entered::NotFolder;
    }
    return Entered::Ok;
}

// Looks at the name without following a link. If the attributes cannot be had, the default Look is
// returned. Only a plain file is opened for its identity, and known tells whether that worked.
HeldFolder::Look HeldFolder::look(const std::string& name) const {
    Look l;
    const std::wstring path = Wide(path_ + "\\" + name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return l;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        l.kind = PathKind::Link;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        l.kind = PathKind::Folder;
        l.what = "a folder";
    } else {
        l.kind = PathKind::File;
        HANDLE h = OpenNoFollow(path);
        if (h != INVALID_HANDLE_VALUE) {
            l.known = IdentityOf(h, l.identity);
            CloseHandle(h);
        }
    }
    return l;
}

// Creates the temporary file in the target's own folder, so the final rename stays within one
// folder. A taken name leads to another try, up to 100; any other error is recorded at once.
FileInFolder::FileInFolder(const HeldFolder& folder, std::string name, bool replacing,
                           std::string (*temporaryName)(const std::string& name))
    : folder_(folder), name_(std::move(name)), temporaryName_(temporaryName),
      replacing_(replacing) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder_.path_ + "\\" + temporaryName_(name_);
        HANDLE h = CreateFileW(Wide(temporary_).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            MarkDeleteOnClose(h, true);
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            // The name was not created here, so it is forgotten before the destructor could delete
            // a file by it.
            temporary_.clear();
            fail(Stage::Create, LastErrorText());
            return;
        }
    }
    temporary_.clear();
    fail(Stage::Create, "no free temporary name");
}

// An object dropped without finish() takes its temporary file with it, and the target stays as it
// was.
FileInFolder::~FileInFolder() {
    if (!finished_)
        removeTemporary();
}

// Keeps the first failure only, so that errors during the clean-up do not hide the cause. It
// returns false to let callers write "return fail(...)".
bool FileInFolder::fail(Stage stage, std::string reason) {
    if (stage_ == Stage::None) {
        stage_ = stage;
        reason_ = std::move(reason);
    }
    return false;
}

// Closes before deleting, because the handle shares nothing and would block a deletion by name.
// Marks the object finished, so a second call to finish() only returns the state.
void FileInFolder::removeTemporary() {
    if (handle_ != -1)
        CloseHandle(H(handle_));
    handle_ = -1;
    if (!temporary_.empty())
        DeleteFileW(Wide(temporary_).c_str());
    temporary_.clear();
    finished_ = true;
}

// Copies exactly n bytes or fails. Each chunk is read whole before it is written: 10 MiB through a
// 4 MiB buffer goes as 4, 4 and 2. The buffer must not be empty, as a chunk of zero would never
// bring n down.
bool FileInFolder::copyFrom(InputFile& from, std::uint64_t offset, std::uint64_t n,
                            std::vector<char>& buffer) {
    if (!ok() || handle_ == -1)
        return false;
    while (n > 0) {
        // Asked once per chunk, so the buffer size also sets how soon a stop request takes effect.
        if (StopRequested())
            return fail(Stage::Stopped, "stopped");
        const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(n, buffer.size()));
        DWORD got = 0;
        // A read may return less than asked, so the chunk is filled in steps. A source that ends
        // early is a failure here, with its own stage, because the caller has promised n bytes.
        while (got < chunk) {
            OVERLAPPED at{};
            const std::uint64_t where = offset + got;
            at.Offset = static_cast<DWORD>(where);
            at.OffsetHigh = static_cast<DWORD>(where >> 32);
            DWORD step = 0;
            if (!ReadFile(H(from.handle_), buffer.data() + got, chunk - got, &step, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF)
                    return fail(Stage::SourceEnded, {});
                return fail(Stage::Read, LastErrorText());
            }
            if (step == 0)
                return fail(Stage::SourceEnded, {});
            got += step;
        }
        DWORD written = 0;
        if (!WriteFile(H(handle_), buffer.data(), chunk, &written, nullptr) || written != chunk)
            return fail(Stage::Write, LastErrorText());
        offset += chunk;
        n -= chunk;
    }
    return true;
}

// Clears the delete mark, closes and renames, in that order: a mark left set would remove the file
// at the close, and a handle without sharing would block the rename.
bool FileInFolder::finish() {
    if (finished_)
        return ok();
    if (!ok() || handle_ == -1) {
        removeTemporary();
        return false;
    }
    if (!MarkDeleteOnClose(H(handle_), false)) {
        fail(Stage::Place, LastErrorText());
        removeTemporary();
        return false;
    }
    // handle_ becomes -1 before the close is tried, so removeTemporary() does not close it again
    // if that fails.
    HANDLE h = H(std::exchange(handle_, -1));
    if (!CloseHandle(h)) {
        fail(Stage::Write, LastErrorText());
        removeTemporary();
        return false;
    }
    // Replaces a file of that name, or a link (the link itself, not what it points to).
    const std::wstring final = Wide(folder_.path_ + "\\" + name_);
    if (!MoveFileExW(Wide(temporary_).c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fail(Stage::Place, LastErrorText());
        removeTemporary();
        return false;
    }
    temporary_.clear();
    finished_ = true;
    return true;
}

namespace {
// Atomic because the system runs the console handler on a thread of its own. Nothing sets it back
// to false, so a request holds until the process ends.
std::atomic<bool> stopRequested{false};

// TRUE says that the event is dealt with, which keeps the process alive to stop in its own time.
// Other events, such as closing the console, go on to the next handler.
BOOL WINAPI NoteStopRequest(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    stopRequested.store(true);
    return TRUE;
}
} // namespace

void CatchStopRequests() {
    SetConsoleCtrlHandler(NoteStopRequest, TRUE);
}

bool StopRequested() {
    return stopRequested.load();
}

// Runs the program and waits for its end. An empty optional means that it was not started;
// otherwise the value is its exit code. A stdoutPath that cannot be created prevents the start,
// while a missing temporary file for standard error does not.
std::optional<int> RunProgram(const std::vector<std::string>& argv, const std::string* stdoutPath,
                              std::string* errorOutput, const std::function<bool()>& stop) {
    if (argv.empty() || argv.front().empty())
        return std::nullopt;
    std::wstring commandLine;
    for (const auto& a : argv) {
        // The first quoted word has at least one character, since an empty argument becomes two
        // quotes, so an empty line reliably means that no word has been added yet.
        if (!commandLine.empty())
            commandLine += L' ';
        commandLine += QuoteArgument(Wide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // TRUE makes the files opened with this inheritable; without it the child could not use them
    // as its standard handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    if (stdoutPath) {
        out = CreateFileW(Wide(*stdoutPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return std::nullopt;
    }
    if (errorOutput) {
        // Standard error into a temporary file that goes away when the last handle closes.
        errorOutput->clear();
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        // GetTempFileNameW creates the file to claim its name, hence CREATE_ALWAYS in the open
        // that follows. If either step fails, the child writes to this process's standard error
        // and errorOutput stays empty.
        if (GetTempPathW(MAX_PATH + 1, folder) && GetTempFileNameW(folder, L"mrv", 0, name))
            err = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr);
    }
    if (out != INVALID_HANDLE_VALUE || err != INVALID_HANDLE_VALUE) {
        // This flag makes the system take all three handles from the structure, so those not
        // redirected are filled with this process's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out != INVALID_HANDLE_VALUE ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = err != INVALID_HANDLE_VALUE ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Handles
    // are inherited only when something is redirected.
    BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                       si.dwFlags == STARTF_USESTDHANDLES, 0, nullptr, nullptr, &si, &pi);
    // The child has its own copy; this one would only keep the output file open longer.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (!started) {
        if (err != INVALID_HANDLE_VALUE)
            CloseHandle(err);
        return std::nullopt;
    }
    if (stop) {
        // Asked every 50 ms; the program's end wakes the wait at once.
        while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
            if (stop()) {
                // Gives 143, the code a shell reports for a program ended by signal 15.
                TerminateProcess(pi.hProcess, 128 + 15);
                break;
            }
        }
    }
    // The only wait when there is no stop function. It is needed after TerminateProcess too, which
    // returns before the process has gone, so that the exit code is final.
    WaitForSingleObject(pi.hProcess, INFINITE);
    if (err != INVALID_HANDLE_VALUE) {
        std::string text(kErrorOutputLimit, '\0');
        DWORD got = 0;
        // The child's inherited handle shares its file position with this one, which therefore
        // stands after the child's output and must be moved back. At most kErrorOutputLimit bytes
        // are read, from the start.
        SetFilePointer(err, 0, nullptr, FILE_BEGIN);
        if (!ReadFile(err, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
            got = 0;
        text.resize(got);
        *errorOutput = std::move(text);
        CloseHandle(err);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Codes above the range of int turn negative: 0xC0000005, an access violation, comes back as
    // -1073741819.
    return static_cast<int>(code);
}

std::optional<std::uint64_t> AvailableMemory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure states its own size first.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        return std::nullopt;
    // A 32-bit process can map no more than its own address space, whatever the system has.
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

} // namespace morvane::platform
