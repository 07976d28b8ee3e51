#pragma once

// Unpacking every BIG archive under a folder through impbig.exe, driven by two batch files
// in the program folder: a listing pass, extraction lists written next to each archive, and
// an extraction pass.

#include "support/Progress.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The small message window shown while the unpack runs. The GUI's message window implements
// it; the command line prints the texts.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void setMessage(const std::string& text) = 0;
    virtual void hideCancel() = 0;
    virtual void show() = 0;
    // Paints the window at once: the caller is about to block without processing events.
    virtual void repaint() = 0;
    virtual void close() = 0;
    // True once the user asked the run to stop: it stops after the archive that impbig.exe
    // is working on (no member is left half written). May be asked from a worker thread.
    virtual bool cancelled() const { return false; }
};

struct BigReport {
    bool cancelled = false; // stopped by MessageSink::cancelled before every archive was done
    int archivesFound = 0;  // files that begin with "BIGF" or "BIG4"
    int archivesUsable = 0; // of them, those that could stand in a batch line
    std::vector<std::string> unusable; // archives left out, with the reason
    std::vector<std::string> problems; // listings missing or short, members not extracted, ...
    std::vector<std::string>
        unreadableFolders; // "FOLDER: reason" of folders the search could not read
    // What was done otherwise than asked, with nothing lost: a member of a name taken already
    // extracted under another name, a link out of a searched folder that was not followed.
    std::vector<std::string> notes;

    std::vector<std::string> searchedFolders; // the folders searched, as given
    int filesSearched = 0;   // files under them whose first bytes were looked at
    int filesUnreadable = 0; // of them, those that could not be opened or read

    int archivesUnpacked = 0; // archives of which something was extracted (or that hold nothing)
    int archivesInPart = 0;   // of them, those of which some listed members were not extracted
    int membersListed = 0;    // members in the listings of the usable archives
    int membersExtracted = 0; // members really written by impbig.exe
};

// "2 of 3 archives unpacked into DIR, 1 of them in part (41 of 43 members)": what the run
// really wrote, for the closing line of the command line and the desktop program.
std::string BigUnpackSummary(const BigReport& report, const std::string& target);
// "searched 57 files under DIR: 3 BIG archives (...)": where the archives were looked for and
// what was left aside; empty when no folder was searched.
std::string BigSearchSummary(const BigReport& report);

// The pieces of the unpack, for the unpack itself and its tests.
namespace big {

// Why a path (short form of an archive, the program folder or the chosen folder) cannot
// stand in a batch line, or empty when it can. Refused: "&", "^" and "%", which the Windows
// command interpreter gives a meaning of its own; a double quote and ">", which change how
// the batch runner splits a line; control characters, which would end the line; and a
// blank, which only a short form can replace (systems without short names, or volumes with
// them turned off, leave it in).
std::string PathProblem(std::string_view path);

// A member name that may reach an extraction list: not empty, not beginning with "\" or
// "/", no ":", no part ".." between separators, and no line end (which would split its
// list line in two). MemberNameProblem says why a name may not, or is empty when it may.
bool MemberNameOk(std::string_view name);
std::string MemberNameProblem(std::string_view name);

// The longest extraction-list line (without its line end) that impbig.exe takes; a member
// whose line would be longer is left out of the list and reported.
inline constexpr std::size_t kMaxListLineBytes = 16 * 1024;

// The name under which the later of two members of one name (compared with case folded and
// "/" and "\\" alike) is extracted: the suffix ("_N" with its member number) before the
// extension of its last part, as a later slot of a taken name gets its slot number.
std::string RenamedMember(std::string_view name, std::string_view suffix);

// The lines of the two batch files and of an extraction list, each ending in CR LF. The
// arguments are short forms (program folder, archive, extraction list, chosen folder) and a
// member name. The listing line names its output S(B) + ".txt", and that is the file read
// back; the extraction list is written as B + ".lst" and named by its own short form.
std::string ListingBatchLine(std::string_view shortProgram, std::string_view shortArchive);
std::string ExtractBatchLine(std::string_view shortProgram, std::string_view shortArchive,
                             std::string_view shortList);
std::string ExtractListLine(std::string_view member, std::string_view shortFolder);
// The line for member number `number` of the archive that is extracted as `as`: it names the
// member by its number, for a name that an earlier member bears too.
std::string NumberedListLine(std::size_t number, std::string_view member, std::string_view as,
                             std::string_view shortFolder);

// Reads delimited text fields: blanks at the start of a field are skipped; a field ends at
// a comma or a line end (CR LF, LF or CR); a field that begins with a double quote runs to
// the next double quote (across lines, or to the end of the text when there is none), the
// quotes are dropped and whatever follows up to the comma or line end is ignored.
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : text_(text) {}
    bool atEnd() const noexcept { return pos_ >= text_.size(); }
    // The next field, or nullopt at the end of the text.
    std::optional<std::string> next();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The member name of a listing field: the field without the size and offset that
// impbig.exe lists after the name (two numbers, each after a blank), so that a name with a
// blank comes whole; a field that does not end that way gives its text before the first
// blank.
std::string MemberNameOfField(std::string_view field);

// Bounds of a listing read back from impbig.exe: at most kMaxListingBytes in all, at most
// kMaxListingLines lines (the two heading lines included). ListingProblem says which bound a
// text passes, or is empty. A line longer than kMaxListingLineBytes costs only its member,
// whose list line could not be taken either.
inline constexpr std::size_t kMaxListingBytes = std::size_t(256) << 20;
inline constexpr std::size_t kMaxListingLines = (std::size_t(1) << 20) + 2;
inline constexpr std::size_t kMaxListingLineBytes = 16 * 1024;
std::string ListingProblem(std::string_view text);

} // namespace big

// Runs the whole unpack of folder (without a trailing separator) into that folder: every
// file under it that begins with "BIGF" or "BIG4", whatever its name. The message window is
// shown for the run and closed at its end, whatever happens. When archives are found but
// impbig.exe is not in programFolder, a MorvaneError naming it is thrown before anything is
// written; so is a batch file that cannot be written into programFolder (the run's working
// files are removed again). Archives that cannot stand in a batch line are left out and
// listed in unusable, and so are files named like archives (.big, .viv) that are none, and
// those that are not regular files (a FIFO, a device): they are never opened. An archive
// whose listing is missing, has fewer than two fields or passes the listing bounds gets no
// extraction list and no extraction line (so no older list is used), and is listed in
// problems, as is every batch line whose program failed or could not be started. Each member
// left out gets a line in problems: a name that could leave the folder, a list line too long
// for impbig.exe, a target that is one of the run's archives or extraction lists, or one in
// the program's own folders (its folder, impbig.exe's, the folder of its working files and of
// bmp_header.bin). A later member of a name taken already is extracted under RenamedMember,
// with a note. The batch files and listings are removed however the run ends. Each batch line
// is echoed to `echo` before it runs, as a console shows it (none when null).
BigReport UnpackAllBIG(const std::string& folder, MessageSink& message, const EventPump& pump,
                       const std::string& programFolder, std::FILE* echo = stdout);

// The same for named sources into the folder target (which must exist): each source that is
// a folder is searched as above, each other one is taken as an archive (and left out, with its
// reason, when it is none).
BigReport UnpackBIG(const std::vector<std::string>& sources, const std::string& target,
                    MessageSink& message, const EventPump& pump, const std::string& programFolder,
                    std::FILE* echo = stdout);

} // namespace morvane
