#pragma once

// Writing EA BIG archives: a folder packed into a new archive, or packed "like" the archive it
// was unpacked from, so that an unchanged folder gives that archive back byte for byte.
//
// Layout written (the reader's side is tools/impbig/BigArchive.h): magic "BIGF" or "BIG4"; the
// archive's length (u32); the member count and the header end (u32 big-endian); per member its
// offset and size (u32 big-endian) and its NUL-terminated name, folders separated by "\".
//
// A new archive: every regular file below the folder is a member, named by its path relative
// to the folder with "\" between folders. Members are ordered by their names with ASCII
// letters folded to lower case, compared byte by byte (ties, which cannot come from one
// folder, by the exact bytes): the order in which a reader that looks names up without case
// can search them. The header ends right after the last name, the data of the members
// follows it in the same order without gaps, and the length field is little-endian, as most
// archives in circulation carry it.
//
// Packed like an original (see PackBIG): the original's directory order and exact name
// spellings, magic, length field's byte order, header end and the bytes between the last
// name and it, the gaps between members and the bytes after the last one. A member whose
// size is the same keeps its place; one that grew or shrank moves the members after it in
// the file. When every member of the original starts on a multiple of a power of two A (2 to
// 1 MiB) and every gap between members is shorter than A (at least one gap not empty), the
// original was padded to A: moved members are padded to A again. Otherwise each moved member
// keeps the gap (and its bytes) in front of it.
//
// Packed like an original, neither the original's directory nor the folder's names are held
// in memory: the planner sorts them in scratch files beside the output (temporary files that
// are never put in place, about three times the directory's size), so that its memory stays
// within a few MB whatever the number of members.

#include "support/Errors.h"
#include "support/Progress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// An archive that cannot be read or written as asked: a directory that the file cannot hold,
// a name that cannot be stored, a size past what the format holds, an output that exists, an
// original that cannot be followed. When writing, it is thrown before anything is written.
class BigArchiveError : public MorvaneError {
  public:
    using MorvaneError::MorvaneError;
};

struct BigPackOptions {
    // "BIGF" or "BIG4". Empty: "BIGF" for a new archive, the original's with `like`; a
    // format that differs from the original's is refused.
    std::string format;
    // The original archive to follow; empty for a new archive.
    std::string like;
    // With `like`: a file that the original lacks, or a member of it without a file, is an
    // error instead of a warning.
    bool exact = false;
    // An existing output is replaced (in one step, once the new archive is complete).
    bool replace = false;
};

struct BigPackReport {
    // One line each: files added to or members left out of the original's layout, links and
    // other entries of the folder that were not packed.
    std::vector<std::string> warnings;
    std::size_t members = 0;
    std::uint64_t archiveSize = 0;
    // With `like`: members that kept their place in the file.
    std::size_t inPlace = 0;
    // Stopped by the progress sink's cancel: nothing was written (an old output stays).
    bool cancelled = false;
};

// A file to store under a member name.
struct BigSource {
    std::string name; // as stored: folders separated by "\"
    std::string path; // the file to read
};

// Why a member name cannot be stored, or empty when it can: an empty name, a NUL or another
// control character, an absolute path ("\" or "/" first, or a drive letter), any ":", and an
// empty, "." or ".." part between separators.
std::string BigNameProblem(std::string_view name);

// The member name of a file at `relative` (its path below the folder, with the system's
// separators): the same with "\" between folders.
std::string BigMemberName(std::string_view relative);

// Name order of a new archive (above): a before b.
bool BigNameBefore(std::string_view a, std::string_view b);

// Packs every regular file below folder into the archive `output`. Links are followed only
// where they lead to a place inside folder (each such file is packed under the link's name);
// a link that leads out of it or nowhere, and anything that is not a regular file or a folder,
// is left out with a warning. The output itself, the original and the output's leftover
// temporary files are never packed. Names that cannot be stored (BigNameProblem, and file
// names that hold "\", which the archive reads as a separator), two names that differ only in
// case, sizes or offsets past 4 GiB - 1, an output that exists without `replace`, and a folder
// that cannot be read are a BigArchiveError before anything is written. The output is written to
// a temporary file and put in place once complete; a failure or a cancel leaves the old file.
//
// With options.like the original's layout is followed (above). Its members are matched to the
// folder's files by name, without case and with "/" and "\" alike. A file without a member is
// appended (directory and data, in name order) with a warning; a member without a file is left
// out with a warning; options.exact makes either an error. A name that the original holds
// more than once is one file: when that file holds the bytes of the first of those members
// (the one an unpack writes), every one of them is kept as it was; otherwise each of them gets
// the file's bytes.
BigPackReport PackBIG(const std::string& folder, const std::string& output,
                      const BigPackOptions& options, ProgressSink& progress);

// The same from a list of files instead of a folder (with `like`, the names are matched as
// above). The names are checked as above; the list may be in any order (a new archive sorts
// it).
BigPackReport PackBIGFiles(std::vector<BigSource> files, const std::string& output,
                           const BigPackOptions& options, ProgressSink& progress);

// New bytes for one member of an archive: its index in the archive's directory (names may
// repeat) and the file that holds them.
struct BigReplacement {
    std::size_t member = 0;
    std::string path;
};

// Writes the archive `original` again with some members' bytes replaced: exactly what PackBIG
// with options.like = original gives for the folder that an unpack of it gives (one file for
// each name, holding the first member of that name) with the replacements' files put in place.
// Everything else of the original stays (order, spellings, magic, the length field's byte
// order, header end and padding, gaps where nothing moved); a member that grew or shrank moves
// the ones after it. A member given new bytes gives them to every member of the same name
// (with "/" and "\" alike), as the one file of an unpack would; two replacements for one name
// are an error. Members whose names an unpack could not write are kept as they are.
//
// `output` may be the original itself (a save in place): it is then replaced whatever
// options.replace says. Any other output that exists needs options.replace. The archive is
// written to a temporary file and put in place once complete; a failure or a cancel leaves the
// old one (the original, when saving in place) as it was. options.like and options.exact are
// not used; options.format, when given, must be the original's.
BigPackReport RepackBIG(const std::string& original, const std::vector<BigReplacement>& replacements,
                        const std::string& output, const BigPackOptions& options,
                        ProgressSink& progress);

// An archive's directory as read, for listing.
struct BigMemberInfo {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};
struct BigArchiveInfo {
    std::string magic;
    std::uint32_t headerEnd = 0;
    std::uint64_t fileSize = 0;
    // How the length field reads: "little-endian" or "big-endian" when one reading gives the
    // file's length, "neither" when none does.
    std::string lengthField;
    std::vector<BigMemberInfo> members;
};

// Reads the directory of a BIG archive. A file that is not one, or whose directory it cannot
// hold, is a BigArchiveError naming the file and the offset of the fault; one that cannot be
// opened a FileAccessError.
BigArchiveInfo ReadBigArchive(const std::string& path);

} // namespace morvane
