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
// A request to end (SIGTERM, Ctrl+C) during an extraction stops it within one step of the
// member's copy: that member is not put in place, and no temporary file of it is left.
//
// Exit codes: 0 done; 1 a member or a list line failed (the others were done); 2 usage
// error, unreadable or malformed archive or list (nothing was written); 3 stopped by a
// request to end (the members before were done, the rest not).

#include "BigArchive.h"
#include "support/Errors.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h> // the entry point's _setmode
#include <io.h>
#include <windows.h>
#endif

namespace {

using impbig::BigDirectory;
using impbig::BigEntry;
using impbig::Printable;

constexpr int kOk = 0;
constexpr int kMemberFailed = 1;
constexpr int kBad = 2;
constexpr int kStopped = 3;

constexpr std::size_t kMaxListLines = 1 << 20;
constexpr std::size_t kMaxListLineBytes = 16 * 1024;
constexpr std::uint64_t kMaxListBytes = 256ull << 20;

constexpr std::size_t kCopyBuffer = 1 << 20;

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

// --- The system's files (support/Platform.h) ----------------------------------------------

using morvane::platform::FileInFolder;
using morvane::platform::HeldFolder;
using morvane::platform::InputFile;
using morvane::platform::OpenProblem;
using morvane::platform::PathKind;

// Throws the message for an input that could not be opened as a regular file.
void CheckOpened(const std::string& path, const OpenProblem& problem) {
    switch (problem.kind) {
    case OpenProblem::Kind::None:
        return;
    case OpenProblem::Kind::CannotOpen:
        throw Failure(Printable(path) + ": cannot be opened: " + problem.reason);
    case OpenProblem::Kind::CannotInspect:
        throw Failure(Printable(path) + ": cannot be read: " + problem.reason);
    case OpenProblem::Kind::NotRegular:
        throw Failure(Printable(path) + ": not a regular file (" + problem.reason + "); refused");
    }
}

// A regular file opened for reading: a FIFO, a device or a folder is refused before anything
// is read from it.
std::unique_ptr<InputFile> OpenInput(const std::string& path) {
    OpenProblem problem;
    auto in = std::make_unique<InputFile>(path, problem);
    CheckOpened(path, problem);
    return in;
}

std::string MemberTemporaryName(const std::string& name) {
    return impbig::TemporaryMemberName(name, RandomChars());
}

std::string OpenTarget(const std::string& base, HeldFolder& out) {
    if (std::string why = out.open(base); !why.empty())
        return "cannot open the folder " + Printable(base) + ": " + why;
    return {};
}

// Enters (creating it when missing) the folder `part` of `from`; refuses a link.
std::string EnterFolder(const HeldFolder& from, const std::string& part, const std::string& shown,
                        HeldFolder& out) {
    std::string reason;
    switch (from.enter(part, out, reason)) {
    case HeldFolder::Entered::Ok:
        return {};
    case HeldFolder::Entered::CannotCreate:
        return "cannot create the folder " + Printable(shown) + ": " + reason;
    case HeldFolder::Entered::CannotOpen:
        return "cannot open the folder " + Printable(shown) + ": " + reason;
    case HeldFolder::Entered::IsLink:
        return Printable(shown) + " is " + std::string(morvane::platform::LinkWords()) +
               "; not followed";
    case HeldFolder::Entered::NotFolder:
        break;
    }
    return Printable(shown) + " is not a folder";
}

// What stands at the final name: empty when nothing (exists false), or a regular file that
// may be replaced (exists true).
std::string CheckFinal(const HeldFolder& dir, const std::string& name, const std::string& shown,
                       const morvane::platform::FileIdentity& archive, bool& exists) {
    const HeldFolder::Look at = dir.look(name);
    exists = at.kind != PathKind::Missing;
    if (!at.error.empty())
        return "cannot examine " + Printable(shown) + ": " + at.error;
    switch (at.kind) {
    case PathKind::Missing:
        return {};
    case PathKind::Link:
        return std::string(morvane::platform::LinkWords()) + " stands at " + Printable(shown) +
               "; not followed";
    case PathKind::Folder:
    case PathKind::Other:
        return at.what + " stands at " + Printable(shown);
    case PathKind::File:
        break;
    }
    if (at.known && at.identity == archive)
        return Printable(shown) + " is the archive being read; not replaced";
    return {};
}

// Why the member's file failed, as a message.
std::string WriteProblem(const FileInFolder& out, const std::string& shown) {
    switch (out.stage()) {
    case FileInFolder::Stage::None:
        return {};
    case FileInFolder::Stage::Create:
        return "cannot create a temporary file beside " + Printable(shown) + ": " + out.reason();
    case FileInFolder::Stage::Read:
        return "cannot write " + Printable(shown) + ": cannot read the archive: " + out.reason();
    case FileInFolder::Stage::SourceEnded:
        return "cannot write " + Printable(shown) + ": the archive ended early";
    case FileInFolder::Stage::Write:
        return "cannot write " + Printable(shown) + ": " + out.reason();
    case FileInFolder::Stage::Stopped:
        return "stopped while writing " + Printable(shown) + "; not extracted";
    case FileInFolder::Stage::Place:
        break;
    }
    return "cannot put " + Printable(shown) + " in place: " + out.reason();
}

// --- Archive, listing, extraction ----------------------------------------------------------

BigDirectory ReadDirectory(InputFile& in, const std::string& path) {
    try {
        // Read as far as the entries go: a header size that claims more costs nothing.
        return impbig::ReadBigDirectory(
            static_cast<std::uint64_t>(in.size()), [&](std::uint64_t offset, void* dst, std::size_t n) {
                try {
                    return in.readAt(static_cast<std::int64_t>(offset), dst, n);
                } catch (const morvane::FileAccessError&) {
                    throw Failure(Printable(path) + ": cannot be read");
                }
            });
    } catch (const impbig::BigFormatError& e) {
        if (e.offset() == 0)
            throw Failure(Printable(path) + ": " + e.what());
        throw Failure(Printable(path) + ": offset " + std::to_string(e.offset()) + ": " + e.what());
    }
}

int List(const std::string& path) {
    const auto in = OpenInput(path);
    const BigDirectory a = ReadDirectory(*in, path);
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
    const auto in = OpenInput(path);
    if (static_cast<std::uint64_t>(in->size()) > kMaxListBytes)
        throw Failure(Printable(path) + ": " + std::to_string(in->size()) +
                      " bytes; an extraction list holds at most " + std::to_string(kMaxListBytes));
    std::string text(static_cast<std::size_t>(in->size()), '\0');
    try {
        text.resize(in->readAt(0, text.data(), text.size()));
    } catch (const morvane::FileAccessError& e) {
        std::string why = e.reason();
        if (why.starts_with("cannot read: "))
            why.erase(0, std::strlen("cannot read: "));
        throw Failure(Printable(path) + ": cannot be read: " + why);
    }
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
    target = morvane::platform::WithNativeSeparators(std::move(target));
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
    const HeldFolder* open(const std::string& base, const std::vector<std::string>& parts,
                       std::size_t depth, std::string& shown, std::string& why) {
        if (folders_.size() > kMaxOpen)
            folders_.clear(); // never more open at once than the system allows comfortably
        std::string key = base;
        const HeldFolder* dir = find(key);
        if (!dir) {
            HeldFolder opened;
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
            if (const HeldFolder* known = find(key)) {
                dir = known;
                continue;
            }
            HeldFolder next;
            if (why = EnterFolder(*dir, parts[i], shown, next); !why.empty())
                return nullptr;
            dir = &folders_.emplace(key, std::move(next)).first->second;
        }
        return dir;
    }

  private:
    static constexpr std::size_t kMaxOpen = 256;
    const HeldFolder* find(const std::string& key) const {
        auto it = folders_.find(key);
        return it == folders_.end() ? nullptr : &it->second;
    }
    std::unordered_map<std::string, HeldFolder> folders_;
};

// Writes one member below the target folder of its line; returns why not, or empty.
std::string ExtractMember(InputFile& in, const BigEntry& e, const std::string& target,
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
    const HeldFolder* dir = folders.open(base, parts, parts.size() - 1, shown, why);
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

    FileInFolder out(*dir, name, exists, MemberTemporaryName);
    if (out.ok())
        out.copyFrom(in, e.offset, e.size, buffer);
    out.finish();
    return WriteProblem(out, shown);
}

int ExtractList(const std::string& archivePath, const std::string& listPath) {
    const auto in = OpenInput(archivePath);
    const BigDirectory a = ReadDirectory(*in, archivePath);
    const std::vector<ListLine> lines = ReadList(listPath);
    const impbig::BigNameIndex index(a);

    std::vector<char> buffer(kCopyBuffer);
    FolderCache folders;
    int status = kOk;
    morvane::platform::CatchStopRequests();
    for (const auto& line : lines) {
        const std::string where =
            Printable(listPath) + ": line " + std::to_string(line.number) + ": ";
        if (morvane::platform::StopRequested()) {
            std::fprintf(stderr, "impbig.exe: %sstopped; it and the lines after it were not done\n",
                         where.c_str());
            return kStopped;
        }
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
            ExtractMember(*in, a.entries[request.member], request.target, buffer, folders);
        if (!error.empty()) {
            std::fprintf(stderr, "impbig.exe: %s%s\n", where.c_str(), error.c_str());
            if (morvane::platform::StopRequested())
                return kStopped;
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
