#include "UnpackBIG.h"

#include "support/BatchRunner.h"
#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <system_error>
#include <utility>

namespace morvane {

namespace big {

std::string PathProblem(std::string_view path) {
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '&' || c == '^' || c == '%')
            return std::string("it holds \"") + c +
                   "\", which a batch line gives a meaning of its own";
        if (c == '"' || c == '>')
            return std::string("it holds \"") + c + "\", which would change its batch line";
        if (u < 0x20 || u == 0x7F)
            return "it holds a control character, which would break its batch line";
        // No blank either: where short names exist, a short form never holds one.
        if (c == ' ')
            return "it holds a blank, and a batch line has no short name to put in its place";
    }
    return {};
}

std::string MemberNameProblem(std::string_view name) {
    if (name.empty())
        return "its name is empty";
    if (name.front() == '\\' || name.front() == '/')
        return "it is an absolute path";
    if (name.find(':') != std::string_view::npos)
        return "it holds \":\" (a drive letter)";
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return "it holds a line end";
    std::size_t start = 0;
    for (;;) {
        auto sep = name.find_first_of("\\/", start);
        auto part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos
                                                                     : sep - start);
        if (part == "..")
            return "it holds \"..\", which would leave the folder";
        if (sep == std::string_view::npos)
            return {};
        start = sep + 1;
    }
}

bool MemberNameOk(std::string_view name) {
    return MemberNameProblem(name).empty();
}

std::string RenamedMember(std::string_view name, std::string_view suffix) {
    const auto sep = name.find_last_of("\\/");
    const std::size_t lastStart = sep == std::string_view::npos ? 0 : sep + 1;
    auto dot = name.rfind('.');
    // A name that only starts with a dot (".cfg") has no extension.
    if (dot == std::string_view::npos || dot <= lastStart)
        dot = name.size();
    std::string out(name.substr(0, dot));
    out += suffix;
    out += name.substr(dot);
    return out;
}

std::string ListingBatchLine(std::string_view shortProgram, std::string_view shortArchive) {
    std::string line = JoinPath(shortProgram, "impbig.exe");
    line += " /l ";
    line += shortArchive;
    line += " > ";
    line += shortArchive;
    line += ".txt\r\n";
    return line;
}

std::string ExtractBatchLine(std::string_view shortProgram, std::string_view shortArchive,
                             std::string_view shortList) {
    std::string line = JoinPath(shortProgram, "impbig.exe");
    line += " /el ";
    line += shortArchive;
    line += ' ';
    line += shortList;
    line += "\r\n";
    return line;
}

std::string ExtractListLine(std::string_view member, std::string_view shortFolder) {
    std::string line(member);
    line += ' ';
    line += JoinPath(shortFolder, member);
    line += "\r\n";
    return line;
}

std::string NumberedListLine(std::size_t number, std::string_view member, std::string_view as,
                             std::string_view shortFolder) {
    std::string line = "\t" + std::to_string(number) + "\t";
    line += member;
    line += ' ';
    line += JoinPath(shortFolder, as);
    line += "\r\n";
    return line;
}

std::optional<std::string> FieldReader::next() {
    if (atEnd())
        return std::nullopt;
    const std::size_t n = text_.size();
    while (pos_ < n && text_[pos_] == ' ')
        ++pos_;
    std::string field;
    bool quoted = pos_ < n && text_[pos_] == '"';
    if (quoted) {
        auto close = text_.find('"', pos_ + 1);
        if (close == std::string_view::npos)
            close = n;
        field.assign(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close < n ? close + 1 : n;
    }
    // Up to the delimiter: the field's text, or (after a quoted field) ignored.
    const auto start = pos_;
    while (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n')
        ++pos_;
    if (!quoted)
        field.assign(text_.substr(start, pos_ - start));
    if (pos_ < n) {
        if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
    }
    return field;
}

std::string MemberNameOfField(std::string_view field) {
    // "NAME SIZE OFFSET": two numbers after the last two blanks.
    auto number = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto last = field.rfind(' ');
    if (last != std::string_view::npos && last > 0 && number(field.substr(last + 1))) {
        const auto before = field.rfind(' ', last - 1);
        if (before != std::string_view::npos && number(field.substr(before + 1, last - before - 1)))
            return std::string(field.substr(0, before));
    }
    return std::string(field.substr(0, field.find(' ')));
}

std::string ListingProblem(std::string_view text) {
    if (text.size() > kMaxListingBytes)
        return "it is longer than " + std::to_string(kMaxListingBytes) + " bytes";
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        if (++lines > kMaxListingLines)
            return "it has more than " + std::to_string(kMaxListingLines) + " lines";
        pos = eol;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return {};
}

} // namespace big

namespace {

// Closes the message window however the run ends.
struct CloseOnExit {
    MessageSink& message;
    ~CloseOnExit() { message.close(); }
};

// Deletes the run's working files (batch files, listings) however the run ends.
struct RemoveOnExit {
    std::vector<std::string> paths;
    ~RemoveOnExit() {
        for (const auto& p : paths)
            platform::RemoveFile(p);
    }
};

void WriteOrThrow(platform::OutputFile& file, const std::string& path, const std::string& text) {
    file.write(text.data(), text.size());
    if (!file.ok())
        throw FileAccessError(path, std::nullopt, file.error());
}

// Reads a listing whole; false when it cannot be read. One that passes the size bound is
// not read at all (the bound is told in tooLong).
bool ReadText(const std::string& path, std::string& text, bool& tooLong) {
    tooLong = false;
    try {
        platform::InputFile in(path);
        if (in.size() < 0 || static_cast<std::uint64_t>(in.size()) > big::kMaxListingBytes) {
            tooLong = true;
            return false;
        }
        text.assign(static_cast<std::size_t>(in.size()), '\0');
        text.resize(in.readAt(0, text.data(), text.size()));
        return true;
    } catch (const MorvaneError&) {
        return false;
    }
}

void NoteBatch(const BatchOutcome& outcome, BigReport& report) {
    for (const auto& f : outcome.failures)
        report.problems.push_back(f);
}

// One member written into an extraction list: where it goes, and what stood there before
// the extraction pass (its identity), so that what impbig.exe really wrote can be told.
struct Requested {
    std::string target;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> before;
};

struct Archive {
    std::string path;      // B
    std::string shortPath; // S(B)
    std::vector<Requested> members; // those written into its extraction list
    int listed = 0;                 // members in its listing
    int batchLine = -1;             // index of its line in the extraction batch file
};

// A path as impbig.exe reads a target: backslashes are folders everywhere.
std::string NativeTarget(std::string path) {
    for (char& c : path)
        if (c == '\\' || c == '/')
            c = platform::kSeparator;
    return platform::NameKey(std::move(path));
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// The files of the run that no member may replace: every archive and every extraction list,
// known by their path and, where they exist, by their identity on disk.
struct GuardedFiles {
    std::set<std::string> paths;
    std::set<Identity> ids;
    void add(const std::string& path) {
        paths.insert(NativeTarget(path));
        if (auto id = platform::FolderIdentity(path))
            ids.insert(*id);
    }
    bool holds(const std::string& target) const {
        if (paths.count(NativeTarget(target)))
            return true;
        auto id = platform::FolderIdentity(NativeTarget(target));
        return id && ids.count(*id);
    }
};

// Whether a found archive is a regular file (not a FIFO, device or folder), told without
// opening it.
std::string NotRegularProblem(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(platform::FsPath(path), ec);
    if (ec)
        return "it cannot be examined: " + ec.message();
    switch (st.type()) {
    case std::filesystem::file_type::regular:
        return {};
    case std::filesystem::file_type::fifo:
        return "it is a FIFO, not a regular file";
    case std::filesystem::file_type::directory:
        return "it is a folder, not a regular file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
        return "it is a device, not a regular file";
    default:
        return "it is not a regular file";
    }
}

} // namespace

namespace {

// What a file's first bytes say: an archive, or why it is none.
enum class Probe { Archive, NotArchive, NotRegular, Unreadable };

Probe ProbeFile(const std::string& path, std::string& why) {
    why = NotRegularProblem(path);
    if (!why.empty())
        return Probe::NotRegular;
    try {
        platform::InputFile in(path);
        char magic[4] = {};
        if (in.readAt(0, magic, 4) == 4 &&
            (std::string_view(magic, 4) == "BIGF" || std::string_view(magic, 4) == "BIG4"))
            return Probe::Archive;
        why = "it does not begin with \"BIGF\" or \"BIG4\", so it is no BIG archive";
        return Probe::NotArchive;
    } catch (const MorvaneError& e) {
        why = std::string("it cannot be read: ") + e.what();
        return Probe::Unreadable;
    }
}

// Names that say "BIG archive": a file so named that is none is worth a line.
bool NamedLikeArchive(const std::string& path) {
    const std::string lower = AsciiLower(GetFilePart(path));
    return lower.ends_with(".big") || lower.ends_with(".viv");
}

// The short text of a name that may be very long: its first 64 bytes and its length.
std::string ShownName(const std::string& name) {
    if (name.size() <= 80)
        return ShowControls(name);
    return ShowControls(std::string(CutUtf8(name, 64))) + "... (" + std::to_string(name.size()) +
           " bytes)";
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// The program's own folders, which no member may write into: its folder, the folder of
// impbig.exe, the folder of its working files and the folder of its BMP header template.
struct OwnFolders {
    std::vector<std::pair<Identity, std::string>> folders; // identity, path as shown
    std::vector<std::string> resolved;                    // their real paths
    explicit OwnFolders(const std::string& programFolder) {
        for (const std::string& f :
             {programFolder, FindToolFolder("impbig.exe", programFolder), WorkFolder(programFolder),
              GetFolderPart(FindDataFile("bmp_header.bin", programFolder))}) {
            if (f.empty())
                continue;
            auto id = platform::FolderIdentity(f);
            if (!id)
                continue;
            bool known = false;
            for (const auto& k : folders)
                known = known || k.first == *id;
            if (known)
                continue;
            folders.emplace_back(*id, f);
            resolved.push_back(platform::ResolvedPath(f));
        }
    }
    const std::string* which(const Identity& id) const {
        for (const auto& f : folders)
            if (f.first == id)
                return &f.second;
        return nullptr;
    }
    // The own folder that holds the folder at path (its real path), or nullptr.
    const std::string* holding(const std::string& path) const {
        const std::string real = platform::ResolvedPath(path);
        if (real.empty())
            return nullptr;
        for (std::size_t i = 0; i < resolved.size(); ++i)
            if (!resolved[i].empty() && platform::PathIsWithin(real, resolved[i]))
                return &folders[i].second;
        return nullptr;
    }
};

// The identities of the folders on members' paths below the chosen folder, each looked up
// once.
class FolderIds {
  public:
    std::optional<Identity> of(const std::string& folder) {
        auto it = ids_.find(folder);
        if (it == ids_.end())
            it = ids_.emplace(folder, platform::FolderIdentity(folder)).first;
        return it->second;
    }

  private:
    std::unordered_map<std::string, std::optional<Identity>> ids_;
};

// The own folder that a member's target would be written into, or nullptr: the folders on
// its way below the chosen folder are compared with the program's own by identity.
const std::string* OwnFolderOnTheWay(const std::string& shortFolder, const std::string& name,
                                     const OwnFolders& own, FolderIds& ids) {
    std::string folder = shortFolder;
    std::size_t start = 0;
    for (;;) {
        const auto sep = name.find_first_of("\\/", start);
        if (sep == std::string::npos)
            return nullptr;
        folder = JoinPath(folder, name.substr(start, sep - start));
        const auto id = ids.of(folder);
        if (!id)
            return nullptr; // not there yet: nothing below it is either
        if (const std::string* which = own.which(*id))
            return which;
        start = sep + 1;
    }
}

// Later members of a name taken already (case folded, "/" and "\" alike) get another name.
std::string TakenKey(std::string_view name) {
    std::string key = AsciiLower(std::string(name));
    for (char& c : key)
        if (c == '/')
            c = '\\';
    return key;
}

} // namespace

std::string BigUnpackSummary(const BigReport& r, const std::string& target) {
    std::string text = std::to_string(r.archivesUnpacked) + " of " +
                       std::to_string(r.archivesFound) +
                       (r.archivesFound == 1 ? " archive" : " archives") + " unpacked into " +
                       target;
    if (r.archivesInPart > 0)
        text += ", " + std::to_string(r.archivesInPart) + " of them in part";
    if (r.archivesUsable > 0)
        text += " (" + std::to_string(r.membersExtracted) + " of " +
                std::to_string(r.membersListed) + (r.membersListed == 1 ? " member)" : " members)");
    return text;
}

std::string BigSearchSummary(const BigReport& r) {
    if (r.searchedFolders.empty())
        return {};
    std::string where;
    for (const auto& f : r.searchedFolders)
        where += (where.empty() ? "" : ", ") + f;
    std::string text = "searched " + std::to_string(r.filesSearched) +
                       (r.filesSearched == 1 ? " file" : " files") + " under " + where + ": " +
                       std::to_string(r.archivesFound) +
                       (r.archivesFound == 1 ? " BIG archive" : " BIG archives") +
                       " (told by their first bytes, whatever their names)";
    std::vector<std::string> aside;
    if (!r.unusable.empty())
        aside.push_back(std::to_string(r.unusable.size()) + " left out");
    if (r.filesUnreadable > 0)
        aside.push_back(std::to_string(r.filesUnreadable) +
                        (r.filesUnreadable == 1 ? " file" : " files") + " could not be read");
    if (!r.unreadableFolders.empty())
        aside.push_back(std::to_string(r.unreadableFolders.size()) +
                        (r.unreadableFolders.size() == 1 ? " folder" : " folders") +
                        " could not be searched");
    for (std::size_t i = 0; i < aside.size(); ++i)
        text += (i == 0 ? "; " : ", ") + aside[i];
    return text;
}

BigReport UnpackAllBIG(const std::string& folder, MessageSink& message, const EventPump& pump,
                       const std::string& programFolder, std::FILE* echo) {
    return UnpackBIG({folder}, folder, message, pump, programFolder, echo);
}

BigReport UnpackBIG(const std::vector<std::string>& sources, const std::string& target,
                    MessageSink& message, const EventPump& pump, const std::string& programFolder,
                    std::FILE* echo) {
    BigReport report;
    CloseOnExit closer{message};
    message.setMessage("Please wait");
    message.hideCancel();
    message.show();

    // The archives: every file under a searched folder that begins like one, and every named
    // file. One that is reached twice is unpacked once.
    std::vector<std::string> found;
    std::set<Identity> seen;
    auto take = [&](const std::string& path, bool named) {
        std::string why;
        const Probe probe = ProbeFile(path, why);
        if (probe == Probe::Archive) {
            const auto id = platform::FolderIdentity(path);
            if (!id || seen.insert(*id).second)
                found.push_back(path);
            return;
        }
        if (probe == Probe::Unreadable && !named)
            ++report.filesUnreadable;
        if (named || NamedLikeArchive(path))
            report.unusable.push_back(path + ": left out: " + why);
        else if (probe == Probe::Unreadable)
            report.problems.push_back(path + ": " + why);
    };
    for (const std::string& source : sources) {
        if (!platform::IsFolder(source)) {
            take(source, true);
            continue;
        }
        FoundFiles files = FindFilesBelow(source, "*.*", pump);
        report.searchedFolders.push_back(source);
        report.filesSearched += static_cast<int>(files.paths.size());
        for (auto& f : files.unreadableFolders)
            report.unreadableFolders.push_back(std::move(f));
        for (auto& l : files.linksNotFollowed)
            report.notes.push_back(std::move(l));
        for (const std::string& path : files.paths) {
            take(path, false);
            Pump(pump);
        }
    }
    report.archivesFound = static_cast<int>(found.size());
    if (report.archivesFound == 0)
        return report;

    // impbig.exe stands beside the program, or in the installed helper folder.
    const std::string tool = FindToolProgram("impbig.exe", programFolder);
    if (!platform::PathExists(tool) || platform::IsFolder(tool))
        throw FileAccessError(tool, std::nullopt,
                              "impbig.exe is missing, so BIG archives cannot be unpacked");

    // Archive check. A program folder or chosen folder that cannot stand in a line leaves
    // every archive out, and so does a chosen folder inside one of the program's own.
    const OwnFolders own(programFolder);
    const std::string toolFolder = FindToolFolder("impbig.exe", programFolder);
    const std::string shortProgram = GetShortName(toolFolder);
    const std::string shortFolder = GetShortName(target);
    std::string sharedProblem;
    if (std::string why = big::PathProblem(shortProgram); !why.empty())
        sharedProblem = "the program folder " + toolFolder + " cannot be used: " + why;
    else if (std::string why2 = big::PathProblem(shortFolder); !why2.empty())
        sharedProblem = "the folder " + target + " cannot be used: " + why2;
    else if (const std::string* ownFolder = own.holding(target))
        sharedProblem = "the folder " + target + " lies in the program's own folder " +
                        *ownFolder + ", whose files no archive may replace";
    std::vector<Archive> archives;
    for (const std::string& path : found) {
        const std::string shortPath = GetShortName(path);
        std::string why = sharedProblem;
        if (why.empty() && shortPath.empty())
            why = "it can no longer be found";
        if (why.empty())
            why = big::PathProblem(shortPath);
        if (!why.empty()) {
            report.unusable.push_back(path + ": left out: " + why);
            continue;
        }
        archives.push_back({path, shortPath, {}, 0, -1});
    }
    const int m = static_cast<int>(archives.size());
    report.archivesUsable = m;
    if (m == 0)
        return report;

    // The batch files go into the program folder, or a per-user folder where that cannot be
    // written (an installed program).
    const std::string workFolder = WorkFolder(programFolder);
    const std::string listBatch = JoinPath(workFolder, "createlist.bat");
    // One name for creating, running and deleting; the lower-case form of the name that
    // other systems use is removed too, so that no stale copy stays behind.
    const std::string extractBatch = JoinPath(workFolder, "Extractlist.bat");
    const std::string staleExtractBatch = JoinPath(workFolder, "extractlist.bat");
    RemoveOnExit cleanup;
    cleanup.paths = {listBatch, extractBatch, staleExtractBatch};

    {
        platform::OutputFile batch(listBatch);
        if (!batch.isOpen())
            throw FileAccessError(listBatch, std::nullopt, batch.error());
        for (const auto& a : archives) {
            WriteOrThrow(batch, listBatch, big::ListingBatchLine(shortProgram, a.shortPath));
            // The listing is written under the name its line gives it, S(B) + ".txt"; where
            // short names exist that can differ from B + ".txt", and both are cleared.
            for (const std::string& listing : {a.path + ".txt", a.shortPath + ".txt"}) {
                platform::RemoveFile(listing);
                cleanup.paths.push_back(listing);
            }
            Pump(pump);
        }
        if (!batch.close())
            throw FileAccessError(listBatch, std::nullopt, batch.error());
    }

    message.setMessage("Listing contents of " + std::to_string(m) + " BIG files.");
    message.repaint();
    const BatchStop stop = [&message] { return message.cancelled(); };
    const BatchOutcome listing = RunCommandLine("\"" + listBatch + "\"", echo, stop);
    NoteBatch(listing, report);
    if (listing.stopped) {
        report.cancelled = true;
        return report;
    }
    Pump(pump);

    platform::RemoveFile(staleExtractBatch);
    GuardedFiles guarded;
    for (const auto& a : archives) {
        guarded.add(a.path);
        guarded.add(a.shortPath);
        guarded.add(a.path + ".lst");
    }
    FolderIds folderIds;
    int batchLines = 0;
    {
        platform::OutputFile batch(extractBatch);
        if (!batch.isOpen())
            throw FileAccessError(extractBatch, std::nullopt, batch.error());
        for (auto& a : archives) {
            Pump(pump);
            const std::string listingPath = a.shortPath + ".txt";
            std::string listing;
            bool tooLong = false;
            if (!ReadText(listingPath, listing, tooLong)) {
                platform::RemoveFile(listingPath);
                report.problems.push_back(
                    a.path +
                    (tooLong ? ": its listing " + listingPath + " is longer than " +
                                   std::to_string(big::kMaxListingBytes) + " bytes"
                             : std::string(": no listing was written")) +
                    "; not unpacked");
                continue;
            }
            platform::RemoveFile(listingPath);
            if (std::string why = big::ListingProblem(listing); !why.empty()) {
                report.problems.push_back(a.path + ": its listing " + listingPath +
                                          " cannot be used: " + why + "; not unpacked");
                continue;
            }
            big::FieldReader fields(listing);
            if (!fields.next() || !fields.next()) {
                report.problems.push_back(a.path + ": its listing is empty or short; not unpacked");
                continue;
            }
            std::string list;
            std::set<std::string> exactNames; // of this archive, to tell a repeated name
            // Names taken by members of this archive, so that none replaces another. (A later
            // archive's member replaces an earlier archive's, as patch archives expect.)
            std::set<std::string> taken;
            std::size_t number = 0;
            while (auto field = fields.next()) {
                ++number;
                ++a.listed;
                const std::string name = big::MemberNameOfField(*field);
                const std::string member = a.path + ": member \"" + ShownName(name) + "\"";
                const bool firstOfName = exactNames.insert(name).second;
                if (std::string why = big::MemberNameProblem(name); !why.empty()) {
                    report.problems.push_back(member + " left out: " + why);
                    continue;
                }
                // A name taken already by a member of this run: the later one gets its number.
                std::string as = name;
                if (!taken.insert(TakenKey(as)).second) {
                    const std::string suffix = "_" + std::to_string(number);
                    as = big::RenamedMember(name, suffix);
                    for (int n = 2; !taken.insert(TakenKey(as)).second; ++n)
                        as = big::RenamedMember(name, suffix + "_" + std::to_string(n));
                }
                const std::string line =
                    firstOfName && as == name
                        ? big::ExtractListLine(name, shortFolder)
                        : big::NumberedListLine(number, name, as, shortFolder);
                if (line.size() - 2 > big::kMaxListLineBytes) {
                    report.problems.push_back(member + " left out: its extraction-list line "
                                                       "would be longer than " +
                                              std::to_string(big::kMaxListLineBytes) +
                                              " bytes, more than impbig.exe takes");
                    continue;
                }
                const std::string targetPath = JoinPath(shortFolder, as);
                if (guarded.holds(targetPath)) {
                    report.problems.push_back(member +
                                              " would replace an archive or extraction list "
                                              "of this run; not extracted");
                    continue;
                }
                if (const std::string* ownFolder =
                        OwnFolderOnTheWay(shortFolder, as, own, folderIds)) {
                    report.problems.push_back(member + " would be written into the program's "
                                                       "own folder " +
                                              *ownFolder + "; not extracted");
                    continue;
                }
                if (as != name)
                    report.notes.push_back(member + " (number " + std::to_string(number) +
                                           ") has the name of an earlier member; extracted as " +
                                           ShownName(as));
                const std::string native = NativeTarget(targetPath);
                a.members.push_back({native, platform::FolderIdentity(native)});
                list += line;
            }
            // The list is written whole before its batch line, so that an archive whose
            // list could not be written is not extracted from an older list.
            const std::string listPath = a.path + ".lst";
            platform::OutputFile out(listPath);
            out.write(list.data(), list.size());
            if (!out.close()) {
                report.problems.push_back(listPath + ": " + out.error() + "; not unpacked");
                continue;
            }
            // The list as the batch line names it: its own short form, which exists now.
            const std::string shortList = GetShortName(listPath);
            if (shortList.empty() || !big::PathProblem(shortList).empty()) {
                report.problems.push_back(listPath + ": its short form " +
                                          (shortList.empty() ? std::string("cannot be had")
                                                             : big::PathProblem(shortList)) +
                                          "; not unpacked");
                continue;
            }
            WriteOrThrow(batch, extractBatch,
                         big::ExtractBatchLine(shortProgram, a.shortPath, shortList));
            a.batchLine = batchLines++;
            report.membersListed += a.listed;
            Pump(pump);
        }
        if (!batch.close())
            throw FileAccessError(extractBatch, std::nullopt, batch.error());
    }
    Pump(pump);

    message.setMessage("Extracting contents of " + std::to_string(m) + " BIG files.");
    message.repaint();
    const BatchOutcome extraction = RunCommandLine("\"" + extractBatch + "\"", echo, stop);
    NoteBatch(extraction, report);
    report.cancelled = extraction.stopped;

    // What was really written: everything asked for where impbig.exe said so, else each
    // target that is a new file now.
    for (const auto& a : archives) {
        if (a.batchLine < 0)
            continue;
        const auto at = static_cast<std::size_t>(a.batchLine);
        const bool allDone =
            at < extraction.exitCodes.size() && extraction.exitCodes[at] == std::optional<int>(0);
        int written = 0;
        for (const auto& r : a.members) {
            if (allDone) {
                ++written;
                continue;
            }
            const auto now = platform::FolderIdentity(r.target);
            if (now && now != r.before && !platform::IsFolder(r.target))
                ++written;
        }
        report.membersExtracted += written;
        if (written > 0 || (allDone && a.members.empty()))
            ++report.archivesUnpacked;
        if (written > 0 && written < a.listed)
            ++report.archivesInPart;
    }
    return report;
}

} // namespace morvane
