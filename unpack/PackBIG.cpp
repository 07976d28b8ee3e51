/*
 * Packs files into a BIG archive: 16 fixed bytes, a directory of big-endian offsets and sizes with
 * NUL-ended names, then the members' bytes. A new archive is laid end to end, from a folder in
 * three walks (PackNewFromFolder) or from a list through a Plan (PackNew, Write). A pack like an
 * original goes through StartLike, which checks and sorts the original's directory, then a
 * FileSorter filled with the files on offer, then PackLike, which matches the two by name, lays
 * the members out as the original did and writes. RepackBIG uses that route with the original's
 * own members as the files. Sizes are worked out in 64 bits and held against the 32-bit fields
 * before the output is opened.
 */
#include "PackBIG.h"

#include "BigArchive.h"

#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace morvane {

namespace {

// The member count, header end, offsets and sizes are stored in 32-bit fields. Sums are kept in 64
// bits and compared with this, so that a total that is too large is seen instead of wrapping.
constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;
// Magic, length field, member count and header end, four bytes each. The first directory entry
// starts right after them.
constexpr std::uint64_t kHeaderFixed = 16;
// Upper bound for the alignment that PackLike infers from where the members start. One lone run at
// 4 MiB would suggest 4 MiB; the cap makes that 1 MiB, which still divides the start because both
// are powers of two.
constexpr std::uint64_t kMaxAlignment = 1 << 20;
// Copies go in pieces of this size, so that a cancel is seen within one of them.
constexpr std::uint64_t kCopyChunk = 64 << 20;
// SameBytes holds two buffers of at most this size, however long the ranges it compares.
constexpr std::size_t kCompareChunk = 1 << 20;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// A member name as a reader that ignores case and the kind of separator looks it up.
std::string Fold(std::string_view name) {
    // Gives a string of its own, for use as a map key or in an equality test. CompareFolded
    // applies the same mapping character by character without building strings, so a change to one
    // must be made to the other.
    std::string out(name);
    for (char& c : out)
        c = c == '/' ? '\\' : AsciiLower(c);
    return out;
}

// Names compared as a reader that ignores case and the kind of separator compares them, and
// with "/" and "\\" alike only.
char FoldedChar(char c) {
    return c == '/' ? '\\' : AsciiLower(c);
}
// Gives -1, 0 or 1. Bytes are compared unsigned, so that those from 0x80 up sort after ASCII
// whether or not char is signed, and a name sorts before a longer one that begins with it: "a/B"
// and "A\b" give 0, "ab" and "abc" give -1. PackLike merges two sorted streams and needs both in
// exactly this order.
int CompareFolded(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(FoldedChar(a[i]));
        const auto y = static_cast<unsigned char>(FoldedChar(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
// Tells case apart, unlike CompareFolded: "a/b" and "a\b" give 0, while "a" against "A" gives 1.
// As the second key of FileOrder it makes files of the same spelling neighbours, which the
// dropping of duplicates in PackLike relies on.
int CompareSeparated(std::string_view a, std::string_view b) {
    auto sep = [](char c) { return static_cast<unsigned char>(c == '/' ? '\\' : c); };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (sep(a[i]) != sep(b[i]))
            return sep(a[i]) < sep(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
// Orders indices by the folded name that `nameOf` gives them, and finds names among them.
struct FoldedLess {
    std::function<std::string_view(std::uint32_t)> nameOf;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
        return CompareFolded(nameOf(a), nameOf(b)) < 0;
    }
    bool operator()(std::uint32_t a, std::string_view b) const {
        return CompareFolded(nameOf(a), b) < 0;
    }
    bool operator()(std::string_view a, std::uint32_t b) const {
        return CompareFolded(a, nameOf(b)) < 0;
    }
};

// Names come out of archives and folders and may hold control characters, so they pass through
// ShowControls before they become part of a message.
std::string Quoted(std::string_view name) {
    return "\"" + ShowControls(name) + "\"";
}

// A comma goes before a digit when the number of digits still to come, that one included, is a
// multiple of three. With 1234567 that is so at i = 1 (6 left) and i = 4 (3 left), giving
// "1,234,567"; i = 0 is excluded so that "123" does not begin with a comma.
std::string Thousands(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// The next multiple of `to` at or above value: 130 to 128 is 257 / 128 * 128 = 256, and 256 stays
// 256. A `to` of 0 or 1 returns the value as it is, which lets PackLike pass alignment 0 for "no
// alignment" without a test at each call.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t to) {
    return to <= 1 ? value : (value + to - 1) / to * to;
}

// Each byte is widened to 32 bits before it is shifted. Left as a byte it would be promoted to a
// signed int, which 0x80 << 24 does not fit. The bytes 00 00 01 02 give 258.
std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
// Needed for the length field alone: it is tried in both byte orders to find which one an archive
// used.
std::uint32_t LE32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) |
           std::uint32_t(p[0]);
}
// Appends the low 32 bits, most significant byte first: 258 gives 00 00 01 02. Higher bits are
// dropped without an error, so a caller has to check its values against kU32Max beforehand.
void PutBE32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void PutLE32(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The overload for four bytes that exist already, such as a length field; it overwrites them and
// appends nothing.
void PutBE32(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// A file to pack. Its name and path are held by a TextStore (or by the caller's list), which
// outlives every FileItem.
struct FileItem {
    std::string_view name;
    std::string_view path; // with inOriginal: how to name it in messages
    // The size when the file was listed. Offsets are worked out from it, so Write compares it with
    // the size it finds on opening the file.
    std::uint64_t size = 0;
    // The bytes are those of the original at `at` (an unchanged member of a repack).
    std::uint64_t at = 0;
    bool inOriginal = false;
};

// Texts end to end in blocks of 64 KiB: one allocation per block, not two per file, and no
// heap left full of small holes once they go.
class TextStore {
  public:
    std::string_view add(std::string_view text) {
        if (text.empty())
            return {};
        if (text.size() > room_) {
            const std::size_t size = std::max(text.size(), kBlock);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = blocks_.back().get();
            room_ = size;
        }
        std::memcpy(next_, text.data(), text.size());
        const std::string_view out(next_, text.size());
        next_ += text.size();
        room_ -= text.size();
        return out;
    }

  private:
    static constexpr std::size_t kBlock = 64 << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
};

// --- The folder ---------------------------------------------------------------------------

struct Scan {
    std::string root;
    // What the targets of links are tested against; `root` itself is kept as the caller gave it,
    // for messages.
    std::string rootResolved;
    std::vector<Identity> skip; // the output and the original
    std::string outFolderResolved;
    std::string outTempPrefix; // ".NAME." of the output's temporary files
    // The folders from the root down to the one being read, used as a stack: Walk pushes before it
    // descends and pops on return. A folder met while it is on the stack was reached through a
    // link that leads back up. A folder reached by two routes side by side is not on the stack the
    // second time, so its files are packed under both names.
    std::vector<Identity> walking;
    std::vector<std::string> warnings;
    // Two entries of a folder that differ only in case are an error (a new archive; packed
    // like an original, the matching decides).
    bool caseTwinsRefused = true;
};

// Both paths have to be resolved already. The separator is added before the comparison so that
// "/data/setB" does not count as inside "/data/set"; a root that ends in one, such as "/", gets no
// second. `root` is taken by value because it is extended here.
bool Inside(const std::string& resolved, std::string root) {
    if (resolved == root)
        return true;
    if (root.empty() || !IsPathSeparator(root.back()))
        root += platform::kSeparator;
    return resolved.starts_with(root);
}

// "out/x.big" gives "out", "x.big" gives "." and "/x.big" gives "/": cutting at a separator in
// first place would leave an empty string instead of the root.
std::string FolderOf(const std::string& path) {
    const auto sep = path.find_last_of(platform::kSeparators);
    if (sep == std::string::npos)
        return ".";
    return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

std::string FileNameOf(const std::string& path) {
    const auto sep = path.find_last_of(platform::kSeparators);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A leftover of an earlier, killed write of the output: never a member.
bool IsOutputLeftover(const Scan& s, const std::string& folder, const std::string& name) {
    // The two tests on the name come first, so that the folder is resolved just for the few names
    // that pass them. A file of such a name in another folder than the output's is an ordinary
    // member.
    if (!name.starts_with(s.outTempPrefix) || !platform::IsTemporaryName(name))
        return false;
    return platform::ResolvedPath(folder) == s.outFolderResolved;
}

// A file found by the walk: its member name, the path to read it by and its size.
using FileVisitor =
    std::function<void(const std::string& name, const std::string& path, std::uint64_t size)>;

// Visits every file below folder in member-name order: the entries of each folder sorted by
// their names folded to lower case, a folder's name as though it ended in "\\", so that the
// walk hands out the names in the order of the whole names. Warnings are noted only when
// `warn` is set (a walk made again says nothing new).
void Walk(Scan& s, const std::string& folder, const std::string& prefix, const FileVisitor& visit,
          bool warn) {
    // What is held at any time are the listings of the folders on the current path, not those of
    // the whole tree. This is why PackNewFromFolder can afford to walk again instead of keeping a
    // list.
    std::vector<platform::DirEntry> entries;
    std::string problem;
    if (!platform::ListFolder(folder, entries, &problem))
        throw FileAccessError(folder, std::nullopt,
                              "cannot read the folder: " + problem + "; nothing written");
    struct Found {
        // The key is the name in lower case, with "\" added for a folder. Take a folder "a"
        // holding "x" beside a file "a.txt": the keys "a\" and "a.txt" put the file first, since
        // "." sorts before "\", and "a.txt" does come before "a\x". A bare key "a" would put the
        // folder first and break the order of the whole names.
        std::string name, path, key;
        platform::PathKind kind;
    };
    std::vector<Found> found;
    found.reserve(entries.size());
    for (auto& e : entries) {
        if (e.name == "." || e.name == "..")
            continue;
        std::string path = JoinPath(folder, e.name);
        if (e.name.find('\\') != std::string::npos)
            throw BigArchiveError(path, std::nullopt,
                                  "its name holds \"\\\", which an archive reads as a separator "
                                  "between folders; nothing written");
        platform::PathKind kind = platform::KindOfPath(path);
        // A link is followed when its target exists and lies under the resolved root. From then on
        // `kind` is that of the target, while name and path stay those of the link, so the member
        // is named after the link and its bytes are read through it.
        if (kind == platform::PathKind::Link) {
            const std::string target = platform::ResolvedPath(path);
            if (target.empty()) {
                if (warn)
                    s.warnings.push_back(path + ": a link that leads nowhere; left out");
                continue;
            }
            if (!Inside(target, s.rootResolved)) {
                if (warn)
                    s.warnings.push_back(path + ": a link to " + target + ", outside " + s.root +
                                         "; left out");
                continue;
            }
            kind = platform::KindOfPath(target);
        }
        if (kind == platform::PathKind::Other && warn)
            s.warnings.push_back(path + ": not a regular file; left out");
        if (kind != platform::PathKind::File && kind != platform::PathKind::Folder)
            continue; // gone since the folder was listed, or not a file
        // Made before e.name is moved from, a few lines down.
        std::string key = AsciiLower(e.name);
        if (kind == platform::PathKind::Folder)
            key += '\\';
        found.push_back({std::move(e.name), std::move(path), std::move(key), kind});
    }
    // Names with equal keys are ordered by their own spelling, so the result does not depend on
    // the order in which the system lists a folder. PackNewFromFolder needs that: it compares its
    // walks through a hash that changes with the order.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    // Two files, or two folders, whose names differ only in case have equal keys and are
    // neighbours after the sort, so a look at the entry before is enough to find them.
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        // Names below two entries that differ only in case would too.
        if (s.caseTwinsRefused && i > 0 && AsciiLower(found[i - 1].name) == AsciiLower(f.name))
            throw BigArchiveError(f.path, std::nullopt,
                                  "differs from " + found[i - 1].path +
                                      " only in case, and an archive's readers find only one of "
                                      "them; nothing written");
        const std::string name = prefix.empty() ? f.name : prefix + "\\" + f.name;
        if (f.kind == platform::PathKind::Folder) {
            // The stack is compared by identity, since a cycle of links gives a new, longer path
            // on every round. For a folder without an identity the test is left out and nothing is
            // pushed, so the pop below depends on the same `id`.
            const auto id = platform::FolderIdentity(f.path);
            if (id && std::find(s.walking.begin(), s.walking.end(), *id) != s.walking.end()) {
                if (warn)
                    s.warnings.push_back(f.path + ": a link to a folder that holds it; left out");
                continue;
            }
            if (id)
                s.walking.push_back(*id);
            Walk(s, f.path, name, visit, warn);
            if (id)
                s.walking.pop_back();
            continue;
        }
        // When the output lies in the folder being packed, this also hides the temporary file of
        // the running pack: the second and third walks of PackNewFromFolder take place while the
        // output is open.
        if (!s.outTempPrefix.empty() && IsOutputLeftover(s, folder, f.name))
            continue;
        // FolderIdentity is asked about files here. Comparing identities and not paths also finds
        // the output or the original when it is reached under another spelling or through a link.
        if (!s.skip.empty()) {
            const auto id = platform::FolderIdentity(f.path);
            if (id && std::find(s.skip.begin(), s.skip.end(), *id) != s.skip.end())
                continue;
        }
        // A file that vanished after the listing stops the pack here. Leaving it out in silence
        // would give an archive that lacks a member and says nothing of it.
        const std::int64_t size = platform::FileSize(f.path);
        if (size < 0)
            throw FileAccessError(f.path, std::nullopt,
                                  "cannot be examined: " + LastSystemErrorText() +
                                      "; nothing written");
        visit(name, f.path, static_cast<std::uint64_t>(size));
    }
}

// --- The original -------------------------------------------------------------------------

struct Original {
    std::string path;
    std::unique_ptr<platform::InputFile> file;
    impbig::BigDirectory dir;
    std::array<std::uint8_t, 8> first{}; // magic and length field as stored
    std::vector<std::uint8_t> padding;   // between the last name and the header end
    std::uint64_t size = 0;
    std::uint64_t dirEnd = 0; // just past the last name's NUL
};

// Reads the header in two steps: the fixed bytes tell BigHeaderSizeOf where the header ends, then
// the whole header is read and parsed at once. ReadBigArchive uses this. The packs like an
// original use OpenOriginal and DirectoryStream, which do not hold the directory in memory.
Original ReadOriginal(const std::string& path) {
    Original o;
    o.path = path;
    o.file = std::make_unique<platform::InputFile>(path);
    o.size = static_cast<std::uint64_t>(o.file->size());
    try {
        std::uint8_t first[kHeaderFixed] = {};
        // A file shorter than the fixed part gives a smaller `got`. It becomes the length of the
        // span, so the zeros that fill the rest of `first` are not taken for stored bytes.
        const std::size_t got = o.file->readAt(0, first, sizeof first);
        const std::uint32_t headerEnd =
            impbig::BigHeaderSizeOf(std::span<const std::uint8_t>(first, got), o.size);
        std::vector<std::uint8_t> head(headerEnd);
        if (o.file->readAt(0, head.data(), head.size()) != head.size())
            throw FileAccessError(path, std::nullopt, "ended while its header was read");
        o.dir = impbig::ParseBigDirectory(head, o.size);
        std::copy(head.begin(), head.begin() + 8, o.first.begin());
        // Adds up what the entries take: offset and size (8), the name and its NUL. Two names "a"
        // and "bc" give 16 + 10 + 11 = 37.
        o.dirEnd = kHeaderFixed;
        for (const auto& e : o.dir.entries)
            o.dirEnd += 8 + e.name.size() + 1;
        o.padding.assign(head.begin() + static_cast<std::ptrdiff_t>(o.dirEnd), head.end());
    } catch (const impbig::BigFormatError& e) {
        // The parser's error carries an offset and a reason but not the file; the path is joined
        // to it here.
        throw BigArchiveError(path, static_cast<std::int64_t>(e.offset()), e.what());
    }
    return o;
}

// Whether the file holds exactly the bytes of the original at [offset, offset + size).
bool SameBytes(const FileItem& f, platform::InputFile& original, std::uint64_t offset,
               std::uint64_t size) {
    // The cheap answers come first: sizes that differ settle it without a read, and a member
    // compared with its own place in the original is the same by definition.
    if (f.size != size)
        return false;
    if (f.inOriginal && f.at == offset)
        return true;
    std::optional<platform::InputFile> file;
    if (!f.inOriginal) {
        // The size is asked again on the open file, because it may have changed since it was
        // listed; f.size alone would let a longer file pass on its first bytes.
        file.emplace(std::string(f.path));
        if (static_cast<std::uint64_t>(file->size()) != size)
            return false;
    }
    platform::InputFile& in = f.inOriginal ? original : *file;
    const std::uint64_t from = f.inOriginal ? f.at : 0;
    std::vector<char> a(std::min<std::uint64_t>(size, kCompareChunk)),
        b(std::min<std::uint64_t>(size, kCompareChunk));
    // A read that comes up short counts as "not the same", so the caller then takes the bytes from
    // the file. With size 0 both buffers are empty, the loop does not run and the answer is true.
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, a.size()));
        if (in.readAt(static_cast<std::int64_t>(from + done), a.data(), n) != n ||
            original.readAt(static_cast<std::int64_t>(offset + done), b.data(), n) != n ||
            !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()))
            return false;
        done += n;
    }
    return true;
}

// --- What is written ----------------------------------------------------------------------

// One of these for every member and gap: 32 bytes (an archive holds at most 2^32 members).
struct Piece {
    enum class From : std::uint8_t { Zeros, Original, File };
    Piece() = default;
    Piece(From from_, std::uint64_t length_, std::uint64_t at_, std::size_t file_,
          std::size_t entry_, bool member_)
        : length(length_), at(at_), file(static_cast<std::uint32_t>(file_)),
          entry(static_cast<std::uint32_t>(entry_)), from(from_), member(member_) {}
    std::uint64_t length = 0;
    std::uint64_t at = 0;    // From::Original: offset in the original
    std::uint32_t file = 0;  // From::File: index of the file
    std::uint32_t entry = 0; // the member whose data this is, for progress
    From from = From::Zeros;
    bool member = false; // member data (counted in progress), not a gap
};

struct OutEntry {
    std::string_view name; // of the original's member or of the file, which outlive the plan
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The whole result, decided before anything is written: PlanNew fills it, CheckLimits tests it and
// Write carries it out. Offsets are counted from the start of the archive, so `headerEnd` has to
// be the exact length of what HeaderBytes returns, and the lengths of the pieces have to add up to
// total - headerEnd.
struct Plan {
    std::string magic;
    // The four bytes as they will stand in the archive, with their byte order already settled.
    std::array<std::uint8_t, 4> lengthField{};
    std::vector<OutEntry> entries;
    std::vector<std::uint8_t> padding; // between the last name and the header end
    std::vector<Piece> pieces;         // everything after the header, in file order
    std::uint64_t headerEnd = 0;
    std::uint64_t total = 0;
    std::size_t inPlace = 0;
};

// Where the directory ends if these entries are written: 8 bytes for offset and size, the name and
// a NUL for each. The offsets may still be 0 at this point, as only the names count, and PlanNew
// depends on that.
std::uint64_t DirectoryEnd(const std::vector<OutEntry>& entries) {
    std::uint64_t end = kHeaderFixed;
    for (const auto& e : entries)
        end += 8 + e.name.size() + 1;
    return end;
}

// Lays the files end to end without gaps, in the order given. For "a" of 10 bytes and "b.c" of 5
// the header ends at 16 + 10 + 12 = 38, "a" starts at 38, "b.c" at 48 and the archive ends at 53.
// An empty file gets a piece of length 0, so that it still counts in the progress.
Plan PlanNew(const std::vector<FileItem>& files, const std::string& magic) {
    Plan p;
    p.magic = magic;
    for (const auto& f : files)
        p.entries.push_back({f.name, 0, f.size});
    p.headerEnd = DirectoryEnd(p.entries);
    std::uint64_t pos = p.headerEnd;
    for (std::size_t i = 0; i < files.size(); ++i) {
        p.entries[i].offset = pos;
        p.pieces.push_back({Piece::From::File, files[i].size, 0, i, i, true});
        pos += files[i].size;
    }
    p.total = pos;
    // A new archive stores its length in little-endian order, unlike the other numbers of the
    // header.
    PutLE32(p.lengthField.data(), p.total);
    return p;
}

[[noreturn]] void MemberTooLarge(const std::string& path, std::uint64_t size) {
    throw BigArchiveError(path, std::nullopt,
                          Thousands(size) + " bytes; a member of a BIG archive holds at most " +
                              Thousands(kU32Max) + " (its size is 32-bit); nothing written");
}

[[noreturn]] void ArchiveTooLarge(const std::string& output, std::uint64_t total) {
    throw BigArchiveError(output, std::nullopt,
                          "the archive would take " + Thousands(total) +
                              " bytes; a BIG archive holds at most " + Thousands(kU32Max) +
                              " (its offsets and its length are 32-bit); nothing written");
}

// The single files are tested before the total: one that is too large would push the total over
// the limit as well, and the error that names the file is the more useful of the two.
void CheckLimits(const Plan& p, const std::vector<FileItem>& files, const std::string& output) {
    for (const auto& f : files)
        if (f.size > kU32Max)
            MemberTooLarge(std::string(f.path), f.size);
    if (p.total > kU32Max || p.headerEnd > kU32Max || p.entries.size() > kU32Max)
        ArchiveTooLarge(output, p.total);
}

// The order is fixed by the format: magic, length field, member count, header end, then the
// entries. The entries go out in the order of p.entries, and that order is the index by which
// `Piece::entry` finds a name.
std::vector<std::uint8_t> HeaderBytes(const Plan& p) {
    std::vector<std::uint8_t> h;
    h.reserve(static_cast<std::size_t>(p.headerEnd));
    h.insert(h.end(), p.magic.begin(), p.magic.end());
    h.insert(h.end(), p.lengthField.begin(), p.lengthField.end());
    PutBE32(h, p.entries.size());
    PutBE32(h, p.headerEnd);
    for (const auto& e : p.entries) {
        PutBE32(h, e.offset);
        PutBE32(h, e.size);
        h.insert(h.end(), e.name.begin(), e.name.end());
        h.push_back(0);
    }
    h.insert(h.end(), p.padding.begin(), p.padding.end());
    return h;
}

// Carries out a plan that CheckLimits has passed. The pieces go out strictly one after the other,
// since the header written first already promises where each member starts. A cancel returns a
// report with `cancelled` set and no exception; failures are thrown.
BigPackReport Write(const Plan& p, const std::vector<FileItem>& files, Original* original,
                    const std::string& output, ProgressSink& progress) {
    BigPackReport report;
    report.members = p.entries.size();
    report.archiveSize = p.total;
    report.inPlace = p.inPlace;
    int memberPieces = 0;
    for (const auto& piece : p.pieces)
        memberPieces += piece.member ? 1 : 0;
    progress.setMaximum(ProgressBar::Files, memberPieces);
    progress.setValue(ProgressBar::Files, 0);
    progress.show();

    platform::OutputFile out(output);
    if (!out.isOpen())
        throw FileAccessError(output, std::nullopt, out.error());
    out.reserve(p.total);
    const std::vector<std::uint8_t> header = HeaderBytes(p);
    out.write(header.data(), header.size());
    static const std::vector<char> zeros(64 * 1024, 0);
    int done = 0;
    // Asked before each member and between the chunks of a long one. Discarding the output comes
    // before the return, so that a cancelled pack does not reach close().
    auto stop = [&] {
        if (!progress.cancelled())
            return false;
        out.discard();
        report.cancelled = true;
        return true;
    };
    for (const auto& piece : p.pieces) {
        // After a failed write there is no point in opening more files. The loop just ends, and
        // the error is raised at the close() below.
        if (!out.ok())
            break;
        if (piece.member) {
            if (stop())
                return report;
            progress.setLabel(ProgressBar::Files, std::string(p.entries[piece.entry].name));
        }
        switch (piece.from) {
        case Piece::From::Zeros:
            for (std::uint64_t left = piece.length; left > 0 && out.ok();) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
                out.write(zeros.data(), n);
                left -= n;
            }
            break;
        case Piece::From::Original:
            for (std::uint64_t at = 0; at < piece.length && out.ok(); at += kCopyChunk) {
                if (at > 0 && stop())
                    return report;
                out.copyFrom(*original->file, static_cast<std::int64_t>(piece.at + at),
                             std::min(kCopyChunk, piece.length - at));
            }
            break;
        case Piece::From::File: {
            const FileItem& f = files[piece.file];
            platform::InputFile in{std::string(f.path)};
            // The directory with this file's size and the offsets of those after it has been
            // written by now. A file that has grown or shrunk would shift what follows it, so the
            // pack stops instead.
            if (static_cast<std::uint64_t>(in.size()) != f.size)
                throw BigArchiveError(std::string(f.path), std::nullopt,
                                      "changed while the archive was written (" +
                                          std::to_string(f.size) + " bytes when the folder was read, " +
                                          std::to_string(in.size()) + " now); nothing written");
            // The first chunk needs no question about a cancel, as stop() was asked just before
            // for the member as a whole.
            for (std::uint64_t at = 0; at < piece.length && out.ok(); at += kCopyChunk) {
                if (at > 0 && stop())
                    return report;
                out.copyFrom(in, static_cast<std::int64_t>(at), std::min(kCopyChunk, piece.length - at));
            }
            break;
        }
        }
        if (piece.member)
            progress.setValue(ProgressBar::Files, ++done);
    }
    // The original is let go first: on some systems a file that is open cannot be replaced.
    if (original)
        original->file.reset();
    if (!out.close())
        throw FileAccessError(output, std::nullopt, out.error());
    return report;
}

// --- Scratch files and sorting beyond memory -------------------------------------------------
//
// Packed like an original, the planner goes through the original's directory and the folder
// several times in different orders. Neither is held: each order is a sort of records that
// keeps at most kSortBudget bytes in memory and spills sorted runs to a scratch file beside the
// output (a temporary file that is never put in place), merged on reading.

constexpr std::size_t kScratchBuffer = 64 << 10;
constexpr std::size_t kSortBudget = 256 << 10;

// A file to append to and to read from at any position, with one buffer for what is written.
// Positions count from the first byte appended, and data that still sits in the buffer already has
// its final position, so size() can be noted before a record is appended and used to find it
// later.
class Scratch {
  public:
    explicit Scratch(const std::string& beside) : path_(beside), file_(beside) {
        if (!file_.isOpen())
            throw FileAccessError(beside, std::nullopt, file_.error());
        buffer_.reserve(kScratchBuffer);
    }
    // Ends the scratch file on every way out, exceptions included.
    ~Scratch() { file_.discard(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::uint64_t size() const { return written_ + buffer_.size(); }
    void append(const void* data, std::size_t n) {
        const auto* p = static_cast<const char*>(data);
        // The buffer is emptied before a large block is written straight to the file; otherwise
        // the block would overtake the bytes appended before it and every position noted so far
        // would be off.
        if (buffer_.size() + n > kScratchBuffer)
            flush();
        if (n >= kScratchBuffer) {
            writeThrough(p, n);
            return;
        }
        buffer_.insert(buffer_.end(), p, p + n);
    }
    // Up to n bytes at `at`; fewer only past the end.
    std::size_t read(std::uint64_t at, void* dst, std::size_t n) {
        // Bytes still in the buffer cannot be read back from the file, so they are flushed when
        // the range asked for goes past what has been written. Appending and reading may therefore
        // alternate freely.
        if (at + n > written_)
            flush();
        return file_.readBack(static_cast<std::int64_t>(at), dst, n);
    }

  private:
    void flush() {
        if (buffer_.empty())
            return;
        writeThrough(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void writeThrough(const char* p, std::size_t n) {
        // A failed write is raised at once. The records in a scratch file decide the layout, so
        // there is nothing sensible to go on with if one is lost.
        if (!file_.write(p, n))
            throw FileAccessError(path_, std::nullopt,
                                  "cannot write a scratch file beside it: " + file_.error() +
                                      "; nothing written");
        written_ += n;
    }
    std::string path_;
    platform::OutputFile file_;
    std::vector<char> buffer_;
    std::uint64_t written_ = 0;
};

// Reads [from, to) of a scratch file in order.
class ScratchReader {
  public:
    // Reads nothing: the range is empty, so read() returns false before it touches the null
    // pointer. A Sorter that stayed in memory hands out readers in this state.
    ScratchReader() = default;
    // Keeps a pointer to the scratch file, which has to stay where it is while the reader is in
    // use. The end is fixed here, so records appended to the same file later do not show up; the
    // merge in Sorter::finish reads and appends at once and needs this.
    ScratchReader(Scratch& s, std::uint64_t from, std::uint64_t to, std::size_t buffer)
        : s_(&s), pos_(from), end_(to), buffer_(buffer) {}
    // Exactly n bytes, or false at the end.
    bool read(void* dst, std::size_t n) {
        auto* out = static_cast<char*>(dst);
        while (n > 0) {
            // Refills when the buffer is used up, at most to the end of the range. A request may
            // span several refills, as with a record that straddles two buffers, so the bytes are
            // gathered piece by piece until n reaches 0.
            if (at_ == have_) {
                if (pos_ >= end_)
                    return false;
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - pos_));
                have_ = s_->read(pos_, buffer_.data(), want);
                if (have_ != want)
                    throw FileAccessError("a scratch file", static_cast<std::int64_t>(pos_),
                                          "ended early; nothing written");
                pos_ += have_;
                at_ = 0;
            }
            const std::size_t k = std::min(n, have_ - at_);
            std::memcpy(out, buffer_.data() + at_, k);
            out += k;
            at_ += k;
            n -= k;
        }
        return true;
    }

  private:
    Scratch* s_ = nullptr;
    std::uint64_t pos_ = 0, end_ = 0;
    std::vector<char> buffer_;
    std::size_t at_ = 0, have_ = 0;
};

// A record of a scratch file: the bytes of a fixed part (a plain struct), the text's length
// (4 bytes) and the text.
template <class T>
void AppendRecord(Scratch& s, const T& value, std::string_view text) {
    // The length of the text is written between the fixed part and the text, as a reader has to
    // know it before it can read on. PackLike works out the positions of file records from this
    // layout (fixed part + 4 + text), so the two must change together.
    const auto n = static_cast<std::uint32_t>(text.size());
    s.append(&value, sizeof value);
    s.append(&n, sizeof n);
    s.append(text.data(), text.size());
}

// The next record, or false at the end.
template <class T>
bool ReadRecord(ScratchReader& in, T& value, std::string& text) {
    std::uint32_t n = 0;
    // The end shows as a fixed part that cannot be read. Ranges are made to begin and end on a
    // record, so that is the normal way for a loop of reads to finish.
    if (!in.read(&value, sizeof value) || !in.read(&n, sizeof n))
        return false;
    text.resize(n);
    in.read(text.data(), n);
    return true;
}

// Records of a fixed part P and a text, sorted by Less(const P&, string_view, const P&,
// string_view). Added in any number, then read in order once finish() is called, as often as
// wanted.
template <class P, class Less>
class Sorter {
  public:
    Sorter(const std::string& beside, Less less) : beside_(beside), less_(less) {}

    // The texts lie end to end in one string and an item holds just start and length, so a record
    // costs no allocation of its own. Both arrays count toward the budget. The spill follows the
    // add, so one very long text exceeds the budget for a moment and then goes to disk with
    // whatever was held.
    void add(const P& p, std::string_view text) {
        items_.push_back({p, static_cast<std::uint32_t>(texts_.size()),
                          static_cast<std::uint32_t>(text.size())});
        texts_.append(text);
        ++count_;
        if (items_.size() * sizeof(Item) + texts_.size() >= kSortBudget)
            spill();
    }
    std::uint64_t count() const { return count_; }

    // Has to be called once, after the last add() and before the first read(). If nothing was
    // spilled, the items are sorted where they are and no scratch file is ever made. Otherwise the
    // rest is spilled as a last run; a single run is the result as it stands, and several are
    // merged into a new one.
    void finish() {
        if (runs_.empty()) {
            sortItems();
            return;
        }
        spill();
        items_ = {};
        texts_ = {};
        if (runs_.size() == 1) {
            final_ = runs_.front();
            return;
        }
        // Every run merged into one.
        const std::size_t each = std::clamp<std::size_t>(kSortBudget / runs_.size(), 4 << 10, 64 << 10);
        // One cursor for each run, with a buffer of its share of the budget held between 4 and 64
        // KiB: 10 runs get 26,214 bytes each, 100 runs get 4,096. Past 64 runs the buffers
        // together therefore take more than kSortBudget.
        std::vector<Cursor> cursors;
        cursors.reserve(runs_.size());
        for (const auto& r : runs_) {
            cursors.emplace_back(ScratchReader(*scratch_, r.first, r.second, each));
            cursors.back().advance();
        }
        // The standard heap keeps its greatest element in front, so "comes later" as the order
        // puts the earliest record there. Among equal records the lower run wins; it was filled
        // first, so records that compare equal keep the order in which they were added.
        auto later = [&](std::size_t a, std::size_t b) {
            return less_(cursors[b].p, cursors[b].text, cursors[a].p, cursors[a].text) ||
                   (!less_(cursors[a].p, cursors[a].text, cursors[b].p, cursors[b].text) && b < a);
        };
        std::vector<std::size_t> heap;
        for (std::size_t i = 0; i < cursors.size(); ++i)
            if (cursors[i].live)
                heap.push_back(i);
        std::make_heap(heap.begin(), heap.end(), later);
        const std::uint64_t from = scratch_->size();
        // pop_heap moves the cursor with the earliest record to the back, outside the heap. It is
        // advanced just there: the order looks at the cursors' current records, and changing one
        // while it is inside would break the heap. A cursor with more to give is pushed in again,
        // one that has run out is dropped.
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            Cursor& c = cursors[heap.back()];
            put(c.p, c.text);
            if (c.advance())
                std::push_heap(heap.begin(), heap.end(), later);
            else
                heap.pop_back();
        }
        // The merged run is appended to the same scratch file behind the runs it was made from,
        // which stay there unused until the file goes.
        final_ = {from, scratch_->size()};
    }

    // One pass over the sorted records, from memory or from the final run. Each reader keeps its
    // own position, so several may be open on one Sorter; the Sorter has to outlive them and must
    // not be moved.
    class Reader {
      public:
        bool next(P& p, std::string& text) {
            if (sorter_->runs_.empty()) {
                if (at_ >= sorter_->items_.size())
                    return false;
                const Item& it = sorter_->items_[at_++];
                p = it.p;
                text.assign(sorter_->texts_, it.textAt, it.textSize);
                return true;
            }
            return ReadRecord(in_, p, text);
        }

      private:
        friend class Sorter;
        const Sorter* sorter_ = nullptr;
        std::size_t at_ = 0;
        ScratchReader in_;
    };
    Reader read() {
        Reader r;
        r.sorter_ = this;
        if (!runs_.empty())
            r.in_ = ScratchReader(*scratch_, final_.first, final_.second, kScratchBuffer);
        return r;
    }

  private:
    struct Item {
        P p;
        std::uint32_t textAt, textSize;
    };
    // The front record of one run during the merge. `live` turns false when the run is used up,
    // and p and text are then no longer meaningful.
    struct Cursor {
        explicit Cursor(ScratchReader r) : in(std::move(r)) {}
        ScratchReader in;
        P p{};
        std::string text;
        bool live = false;
        bool advance() {
            live = ReadRecord(in, p, text);
            return live;
        }
    };
    // A stable sort, in step with the rule for ties in the merge: equal records keep the order of
    // add() whether or not anything was spilled.
    void sortItems() {
        std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
            return less_(a.p, std::string_view(texts_).substr(a.textAt, a.textSize), b.p,
                         std::string_view(texts_).substr(b.textAt, b.textSize));
        });
    }
    void put(const P& p, std::string_view text) { AppendRecord(*scratch_, p, text); }
    // Writes what is held as one sorted run and starts over. The scratch file is made at the first
    // spill. Nothing held means no run, as when the last add() had just spilled before finish()
    // asks again.
    void spill() {
        if (items_.empty())
            return;
        if (!scratch_)
            scratch_ = std::make_unique<Scratch>(beside_);
        sortItems();
        const std::uint64_t from = scratch_->size();
        for (const Item& it : items_)
            put(it.p, std::string_view(texts_).substr(it.textAt, it.textSize));
        runs_.emplace_back(from, scratch_->size());
        items_.clear();
        texts_.clear();
    }

    std::string beside_;
    Less less_;
    std::vector<Item> items_;
    std::string texts_;
    std::uint64_t count_ = 0;
    std::unique_ptr<Scratch> scratch_;
    // Each run is [from, to) in the scratch file. An empty list means that nothing was spilled,
    // and finish(), read() and Reader::next() all branch on that.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
    std::pair<std::uint64_t, std::uint64_t> final_{};
};

// Lets the type of the order be taken from the argument, so that a caller names just the record:
// MakeSorter<PlacedRec>(beside, ByOffset{}).
template <class P, class Less>
Sorter<P, Less> MakeSorter(const std::string& beside, Less less) {
    return Sorter<P, Less>(beside, less);
}

// --- The original's directory, read in order without holding it -----------------------------

struct OriginalHead {
    std::string path;
    std::unique_ptr<platform::InputFile> file;
    std::string magic;
    std::array<std::uint8_t, 8> first{}; // magic and length field as stored
    std::uint64_t size = 0;
    std::uint32_t headerEnd = 0;
    std::uint64_t count = 0;
    std::uint64_t dirEnd = 0; // just past the last name's NUL (known after one full read)
};

// Reads no more than the fixed part. The entries are checked later, as DirectoryStream comes to
// them.
OriginalHead OpenOriginal(const std::string& path) {
    OriginalHead o;
    o.path = path;
    o.file = std::make_unique<platform::InputFile>(path);
    o.size = static_cast<std::uint64_t>(o.file->size());
    std::uint8_t first[kHeaderFixed] = {};
    const std::size_t got = o.file->readAt(0, first, sizeof first);
    try {
        o.headerEnd =
            impbig::BigHeaderSizeOf(std::span<const std::uint8_t>(first, got), o.size);
    } catch (const impbig::BigFormatError& e) {
        throw BigArchiveError(path, static_cast<std::int64_t>(e.offset()), e.what());
    }
    o.magic.assign(reinterpret_cast<const char*>(first), 4);
    std::copy(first, first + 8, o.first.begin());
    o.count = BE32(first + 8);
    // An entry takes at least 9 bytes: offset, size and the NUL of an empty name. A header that
    // ends at 34 has room for (34 - 16) / 9 = 2, so a count of 3 is refused here, at offset 8
    // where the count is stored, before anything loops over it.
    if (o.count > (o.headerEnd - kHeaderFixed) / 9)
        throw BigArchiveError(path, 8,
                              std::to_string(o.count) + " entries cannot fit in a header of " +
                                  std::to_string(o.headerEnd) + " bytes");
    return o;
}

// The entries of the directory one after the other, checked as they come as a reader of the
// whole directory checks them.
class DirectoryStream {
  public:
    // Each stream starts at the first entry with a buffer of its own and reads the file again.
    // PackLike goes through the directory a second time this way when it writes the new one.
    explicit DirectoryStream(OriginalHead& o) : o_(o), buffer_(kScratchBuffer) {}
    struct Entry {
        std::uint32_t offset = 0, size = 0;
        std::string name;
    };
    // Returns false after the last entry, and only then sets o.dirEnd. A loop that stops early
    // leaves it unset, and PackLike needs it to find the bytes between the last name and the
    // header end.
    bool next(Entry& e) {
        if (index_ >= o_.count) {
            o_.dirEnd = pos_;
            return false;
        }
        const std::uint64_t entryAt = pos_;
        if (o_.headerEnd - pos_ < 8)
            fail(entryAt, "entry " + std::to_string(index_ + 1) + " runs past the end of the header");
        std::uint8_t fixed[8];
        take(fixed, 8);
        e.offset = BE32(fixed);
        e.size = BE32(fixed + 4);
        e.name.clear();
        const std::uint64_t nameAt = pos_;
        // A name may be cut by the end of the buffer, so it is gathered in parts: up to the NUL if
        // the buffer holds one, else all that is left, followed by a refill and another round.
        for (;;) {
            if (pos_ >= o_.headerEnd)
                fail(nameAt, "the name of entry " + std::to_string(index_ + 1) +
                                 " is not terminated inside the header");
            if (at_ == have_)
                refill();
            const auto* start = buffer_.data() + at_;
            const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, have_ - at_));
            const std::size_t n = nul ? static_cast<std::size_t>(nul - start) : have_ - at_;
            const std::size_t room = static_cast<std::size_t>(o_.headerEnd - pos_);
            // refill() does not read past the header, so this is reached when the rest of the
            // header has been searched without finding a NUL.
            if (n >= room) {
                e.name.append(reinterpret_cast<const char*>(start), room);
                pos_ += room;
                at_ += room;
                continue; // past the header: the check above fails
            }
            e.name.append(reinterpret_cast<const char*>(start), n);
            pos_ += n;
            at_ += n;
            if (nul) {
                ++pos_;
                ++at_;
                break;
            }
        }
        // Added in 64 bits: an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10 in 32
        // bits and pass the test.
        if (std::uint64_t(e.offset) + e.size > o_.size)
            fail(entryAt, "member \"" + ShowControls(e.name) + "\" (offset " +
                              std::to_string(e.offset) + ", " + std::to_string(e.size) +
                              " bytes) runs past the end of the file (" + std::to_string(o_.size) +
                              " bytes)");
        ++index_;
        return true;
    }

  private:
    [[noreturn]] void fail(std::uint64_t at, const std::string& what) {
        throw BigArchiveError(o_.path, static_cast<std::int64_t>(at), what);
    }
    // Called with the buffer used up and pos_ still before the header end, so at least one byte is
    // wanted. pos_ is the place in the file of the next byte to take, and each step that moves at_
    // has to move pos_ by as much.
    void refill() {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size(), o_.headerEnd - pos_));
        have_ = o_.file->readAt(static_cast<std::int64_t>(pos_), buffer_.data(), want);
        if (have_ != want)
            throw FileAccessError(o_.path, static_cast<std::int64_t>(pos_ + have_),
                                  "ended while its header was read");
        at_ = 0;
    }
    // Goes byte by byte so that the eight fixed bytes may lie across two buffers. next() has made
    // sure that the header holds them.
    void take(std::uint8_t* dst, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (at_ == have_)
                refill();
            dst[i] = buffer_[at_++];
            ++pos_;
        }
    }
    OriginalHead& o_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, have_ = 0;
    std::uint64_t pos_ = kHeaderFixed;
    std::uint64_t index_ = 0;
};

// Whether [offset, offset + size) of the original holds the bytes of a file (or of another
// place in the original).
bool SameBytesAs(const std::string& path, bool inOriginal, std::uint64_t at, std::uint64_t fileSize,
                 platform::InputFile& original, std::uint64_t offset, std::uint64_t size) {
    // Builds a FileItem for the length of this call; its path is a view of the argument and must
    // not be kept. The name is left empty, since SameBytes does not look at it.
    FileItem f;
    f.path = path;
    f.size = fileSize;
    f.at = at;
    f.inOriginal = inOriginal;
    return SameBytes(f, original, offset, size);
}

// --- Packed like an original ------------------------------------------------------------------

// A file offered to the planner; the text is its name and then its path.
struct FileRec {
    std::uint64_t size = 0;
    std::uint64_t at = 0; // inOriginal: where its bytes lie in the original
    // The order in which the files were offered. It makes the sort order total, and it decides
    // which of several files of one spelling comes first and is kept when duplicates are dropped.
    std::uint64_t seq = 0;
    // Where the name ends and the path begins in the record's text.
    std::uint32_t nameSize = 0;
    std::uint8_t inOriginal = 0;
};
struct FileOrder {
    // First the folded name, to bring together what could match the same member; then the
    // spelling, so that duplicates are neighbours; then the order of arrival.
    bool operator()(const FileRec& a, std::string_view ta, const FileRec& b,
                    std::string_view tb) const {
        const std::string_view na = ta.substr(0, a.nameSize), nb = tb.substr(0, b.nameSize);
        if (const int c = CompareFolded(na, nb); c != 0)
            return c < 0;
        if (const int c = CompareSeparated(na, nb); c != 0)
            return c < 0;
        return a.seq < b.seq;
    }
};
using FileSorter = Sorter<FileRec, FileOrder>;

// Where the files go once matched: each file once, in the order above, found again by the
// position of its record (a FileRec and its text).
struct FileRef {
    FileRec rec;
    std::string name, path;
};
// `at` has to be the exact start of a record written by AppendRecord. The steps follow its layout:
// fixed part, text length, text. They read straight from the scratch file and not through a
// ScratchReader, because records are fetched here in no particular order.
FileRef ReadFileRef(Scratch& s, std::uint64_t at) {
    FileRef f;
    std::uint32_t n = 0;
    s.read(at, &f.rec, sizeof f.rec);
    s.read(at + sizeof f.rec, &n, sizeof n);
    std::string text(n, '\0');
    s.read(at + sizeof f.rec + sizeof n, text.data(), n);
    f.name = text.substr(0, f.rec.nameSize);
    f.path = text.substr(f.rec.nameSize);
    return f;
}

// `index` is the member's place in the original's directory. It ties the results of the sorts by
// name and by offset back to the entry they belong to.
struct MemberRec {
    std::uint64_t index = 0;
    std::uint32_t offset = 0, size = 0;
};
struct MemberOrder {
    bool operator()(const MemberRec& a, std::string_view ta, const MemberRec& b,
                    std::string_view tb) const {
        if (const int c = CompareFolded(ta, tb); c != 0)
            return c < 0;
        return a.index < b.index;
    }
};

// kFromOriginal means the bytes at the member's own offset in the original, kFromFile those of the
// matched file. kDecideLater is given to a member that has its file to itself; the layout loop
// settles it once it knows whether the member shares bytes with others.
enum : std::uint8_t { kDecideLater = 0, kFromOriginal = 1, kFromFile = 2 };

// A member of the original after matching; the text is its name.
struct PlacedRec {
    // `fileRef` is the position of the file's record in fileStore and has a meaning only with
    // `kept`. Members with bytes are recorded even when they are left out, because the layout pass
    // needs to know where the original's data lay.
    std::uint64_t index = 0;
    std::uint64_t newSize = 0;
    std::uint64_t fileRef = 0;
    std::uint32_t offset = 0, size = 0;
    std::uint8_t kept = 0;
    std::uint8_t src = kFromFile;
};
struct ByOffset {
    // Members that start at the same place are ordered by their end and then by index, so the
    // order is total. The sort by offset is what lets runs of overlapping members be found in a
    // single pass.
    bool operator()(const PlacedRec& a, std::string_view, const PlacedRec& b,
                    std::string_view) const {
        const auto ea = std::uint64_t(a.offset) + a.size, eb = std::uint64_t(b.offset) + b.size;
        return std::tie(a.offset, ea, a.index) < std::tie(b.offset, eb, b.index);
    }
};

struct AddedRec {
    std::uint64_t fileRef = 0;
    std::uint64_t size = 0;
    std::uint32_t nameSize = 0;
};
struct AddedOrder {
    // New members are placed and listed in the order of BigNameBefore, the same as in PackNew.
    bool operator()(const AddedRec& a, std::string_view ta, const AddedRec& b,
                    std::string_view tb) const {
        return BigNameBefore(ta.substr(0, a.nameSize), tb.substr(0, b.nameSize));
    }
};

// Where a member of the original ends up.
struct ResultRec {
    std::uint64_t index = 0;
    std::uint64_t offset = 0, size = 0;
    // Set for empty members whose place was derived from their neighbours. Such an offset may come
    // to lie past the end of a shorter archive, so the writer takes the smaller of it and the
    // total.
    std::uint8_t clampToTotal = 0;
};
struct ByIndex {
    bool operator()(const ResultRec& a, std::string_view, const ResultRec& b,
                    std::string_view) const {
        return a.index < b.index;
    }
};

// A piece of what follows the header, in file order; the text is the member's name for
// progress.
struct PieceRec {
    std::uint64_t length = 0;
    std::uint64_t at = 0; // Original: offset in the original; File: its FileRef
    std::uint8_t from = 0;
    std::uint8_t member = 0;
};

// A member added from the folder, where it was placed; the text is its name.
struct AddedEntry {
    std::uint64_t offset = 0, size = 0;
};

using MemberSorter = Sorter<MemberRec, MemberOrder>;

// The original opened and its members sorted by their folded names: the first step of every
// pack like it, taken before the folder is read so that a broken original is the first error.
struct LikeStart {
    OriginalHead o;
    MemberSorter members;
};
// The first pass over the directory does three jobs: it checks every entry, feeds the sort by name
// and, by running to the end, sets o.dirEnd. The result lives on the heap so that its address
// stays the same while streams and readers refer to it.
std::unique_ptr<LikeStart> StartLike(const std::string& path, const std::string& beside) {
    auto s = std::unique_ptr<LikeStart>(
        new LikeStart{OpenOriginal(path), MemberSorter(beside, MemberOrder{})});
    DirectoryStream d(s->o);
    DirectoryStream::Entry e;
    for (std::uint64_t i = 0; d.next(e); ++i)
        s->members.add({i, e.offset, e.size}, e.name);
    s->members.finish();
    return s;
}

FileSorter MakeFileSorter(const std::string& beside) {
    return FileSorter(beside, FileOrder{});
}

void AddFile(FileSorter& files, std::string_view name, std::string_view path, std::uint64_t size,
             std::uint64_t seq, bool inOriginal = false, std::uint64_t at = 0) {
    // Copies name and path into the sorter, so the caller's strings may go right after the call.
    // `at` counts only with inOriginal; `path` is then a text for messages and is not opened.
    FileRec r;
    r.size = size;
    r.at = at;
    r.seq = seq;
    r.nameSize = static_cast<std::uint32_t>(name.size());
    r.inOriginal = inOriginal ? 1 : 0;
    std::string text;
    text.reserve(name.size() + path.size());
    text.append(name).append(path);
    files.add(r, text);
}

// The pack like an original (see PackBIG). `dedupe`: files of the same name (with "/" and
// "\\" alike) after the first are dropped, as an unpack writes one file for them.
BigPackReport PackLike(LikeStart& start, FileSorter& fileSorter, bool dedupe,
                       const std::string& folder, const std::string& output,
                       const BigPackOptions& options, ProgressSink& progress,
                       std::vector<std::string> warnings) {
    OriginalHead& o = start.o;
    const std::string& beside = output;
    const std::uint64_t headerEnd = o.headerEnd;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    fileSorter.finish();

    // Members to files, name by name in the folded order: the same spelling first (as on a
    // system that tells case apart, where an unpack of "a.ssh" and "A.ssh" gives two files),
    // else the one file of that name without case.
    Scratch fileStore(beside);
    auto placed = MakeSorter<PlacedRec>(beside, ByOffset{}); // members that held bytes
    auto grown = MakeSorter<PlacedRec>(beside, ByOffset{});  // empty ones given bytes
    auto empties = MakeSorter<PlacedRec>(beside, ByOffset{}); // empty ones that stay empty
    auto added = MakeSorter<AddedRec>(beside, AddedOrder{});
    std::vector<std::pair<std::uint64_t, std::string>> missing;
    std::optional<std::pair<std::uint64_t, std::string>> ambiguity;
    std::optional<std::string> twin;
    std::optional<std::pair<std::string, std::uint64_t>> tooLarge;
    std::uint64_t keptCount = 0, dirEnd = kHeaderFixed;
    {
        // Groups of one folded name. `ref` is the position that the file's record will have in
        // fileStore, `members` how many members took the file, and `same` whether the file holds
        // the bytes of one of them.
        struct GroupFile {
            FileRec rec;
            std::string name, path;
            std::uint64_t ref = 0;
            std::size_t members = 0;
            bool same = false;
        };
        struct GroupMember {
            MemberRec rec;
            std::string name;
            std::size_t file = kNone;
        };
        std::vector<GroupFile> gf;
        std::vector<GroupMember> gm;
        auto fr = fileSorter.read();
        auto mr = start.members.read();
        FileRec f;
        MemberRec m;
        std::string ft, mt;
        bool fLive = fr.next(f, ft), mLive = mr.next(m, mt);
        std::string key;
        // A merge of two streams sorted by folded name. Each round takes the smaller of the two
        // front names as the key and collects every file and member that folds to it, so only one
        // name's worth of records is held. The key is a copy, since the strings it comes from are
        // overwritten by the next reads.
        while (fLive || mLive) {
            const std::string_view fName = std::string_view(ft).substr(0, fLive ? f.nameSize : 0);
            key = !mLive ? std::string(fName)
                  : !fLive ? mt
                           : std::string(CompareFolded(fName, mt) <= 0 ? fName : std::string_view(mt));
            gf.clear();
            gm.clear();
            while (fLive && CompareFolded(std::string_view(ft).substr(0, f.nameSize), key) == 0) {
                GroupFile g{f, ft.substr(0, f.nameSize), ft.substr(f.nameSize)};
                // Files of one spelling arrive together in the order of their `seq`, so a look at
                // the last one kept is enough, and the first one offered is the one that stays.
                if (!(dedupe && !gf.empty() && CompareSeparated(gf.back().name, g.name) == 0))
                    gf.push_back(std::move(g));
                fLive = fr.next(f, ft);
            }
            while (mLive && CompareFolded(mt, key) == 0) {
                gm.push_back({m, mt});
                mLive = mr.next(m, mt);
            }
            // A file of the same spelling wins; failing that, a single candidate is taken whatever
            // its case. Two or more candidates with none spelt alike cannot be decided. The groups
            // come in the order of names, so of several such errors the one with the lowest member
            // index is kept, for a message that follows the directory.
            for (auto& mm : gm) {
                for (std::size_t k = 0; k < gf.size() && mm.file == kNone; ++k)
                    if (CompareSeparated(gf[k].name, mm.name) == 0)
                        mm.file = k;
                if (mm.file == kNone && gf.size() > 1 &&
                    (!ambiguity || mm.rec.index < ambiguity->first))
                    ambiguity.emplace(mm.rec.index, "member " + Quoted(mm.name) + " matches both " +
                                                        gf[0].path + " and " + gf[1].path +
                                                        "; nothing written");
                if (mm.file == kNone && gf.size() == 1)
                    mm.file = 0;
                if (mm.file != kNone)
                    ++gf[mm.file].members;
            }
            // A file that the original lacks must not be another spelling of a member that
            // stays, nor of another file that the original lacks.
            const bool anyKept =
                std::any_of(gm.begin(), gm.end(), [](const auto& x) { return x.file != kNone; });
            // Files that no member took would be added. Beside a member that stays, even one is
            // too many; without such a member the first may be added and the second is the twin.
            // Member "a.ssh" with files "a.ssh" and "A.ssh" fails on the latter, and files "b" and
            // "B" without a member fail on the second one read.
            std::size_t unused = 0;
            std::uint64_t ref = fileStore.size();
            for (auto& g : gf) {
                g.ref = ref;
                // Foretells where the records appended at the end of this group will lie: fixed
                // part, 4 bytes of text length, name and path. The placed records need the
                // positions before the files are written, so the two loops over gf have to run in
                // the same order.
                ref += sizeof(FileRec) + sizeof(std::uint32_t) + g.name.size() + g.path.size();
                if (g.members == 0 && ++unused > (anyKept ? 0 : 1) && !twin)
                    twin = g.path;
                if (g.rec.size > kU32Max && !tooLarge)
                    tooLarge.emplace(g.path, g.rec.size);
            }
            // Members that share one file (a name held more than once, or spelt in two cases
            // on a system that does not tell them apart) keep what they held when the file
            // holds the bytes of one of them, the one the unpack wrote.
            for (std::size_t k = 0; k < gf.size(); ++k) {
                GroupFile& g = gf[k];
                if (g.members < 2)
                    continue;
                for (const auto& mm : gm)
                    if (mm.file == k && SameBytesAs(g.path, g.rec.inOriginal, g.rec.at, g.rec.size,
                                                    *o.file, mm.rec.offset, mm.rec.size)) {
                        g.same = true;
                        break;
                    }
            }
            for (const auto& mm : gm) {
                PlacedRec p;
                p.index = mm.rec.index;
                p.offset = mm.rec.offset;
                p.size = mm.rec.size;
                if (mm.file != kNone) {
                    const GroupFile& g = gf[mm.file];
                    p.kept = 1;
                    p.fileRef = g.ref;
                    // A file shared by several members is settled here: all of them keep their own
                    // old bytes, or all take the file's. newSize follows the choice; with
                    // kDecideLater it is the file's size for now and is put right later if the old
                    // bytes are kept.
                    p.src = g.members > 1 ? (g.same ? kFromOriginal : kFromFile) : kDecideLater;
                    p.newSize = p.src == kFromOriginal ? mm.rec.size : g.rec.size;
                    ++keptCount;
                    dirEnd += 9 + mm.name.size();
                } else {
                    missing.emplace_back(mm.rec.index, mm.name);
                }
                // Three ways out. A member that had bytes goes to `placed`, kept or not, as its
                // place shapes the layout; an empty one that gets bytes goes to `grown`; one that
                // stays empty goes to `empties`. An empty member without a file is dropped, since
                // it leaves no trace in the data.
                if (p.size > 0)
                    placed.add(p, mm.name);
                else if (p.kept && p.newSize > 0)
                    grown.add(p, mm.name);
                else if (p.kept)
                    empties.add(p, {});
            }
            for (auto& g : gf) {
                if (g.members == 0) {
                    AddedRec a{g.ref, g.rec.size, static_cast<std::uint32_t>(g.name.size())};
                    added.add(a, g.name + g.path);
                    dirEnd += 9 + g.name.size();
                }
                FileRec rec = g.rec;
                rec.nameSize = static_cast<std::uint32_t>(g.name.size());
                AppendRecord(fileStore, rec, g.name + g.path);
            }
        }
    }
    // Raised after all names have been matched and not at the first sight of trouble, so that the
    // lowest member is reported. An ambiguous match goes before a twin, as the same group of files
    // can cause both.
    if (ambiguity)
        throw BigArchiveError(o.path, std::nullopt, ambiguity->second);
    if (twin)
        throw BigArchiveError(*twin, std::nullopt,
                              "differs from another member only in case, and an archive's "
                              "readers find only one of them; nothing written");
    added.finish();
    // Found in the order of names, reported in the order of the directory.
    std::sort(missing.begin(), missing.end());
    if (options.exact && (added.count() > 0 || !missing.empty())) {
        std::string what;
        if (!missing.empty()) {
            what = "member " + Quoted(missing.front().second) + " has no file in " + folder;
        } else {
            auto r = added.read();
            AddedRec a;
            std::string text;
            r.next(a, text);
            what = text.substr(a.nameSize) + " is not a member of it";
        }
        // The rest besides the one that is named. With 2 missing and 1 added, the first missing
        // member is named, `more` is 2 and the totals are appended; with a single difference they
        // would add nothing.
        const std::uint64_t more = missing.size() + added.count() - 1;
        if (more > 0)
            what += " (" + std::to_string(missing.size()) + " missing, " +
                    std::to_string(added.count()) + " added in all)";
        throw BigArchiveError(o.path, std::nullopt,
                              what + "; an exact copy of its layout was asked for, nothing written");
    }
    for (const auto& [index, name] : missing)
        warnings.push_back(o.path + ": member " + Quoted(name) + " has no file in " + folder +
                           "; left out");
    missing = {};
    {
        auto r = added.read();
        AddedRec a;
        std::string text;
        while (r.next(a, text))
            warnings.push_back(text.substr(a.nameSize) + ": not a member of " + o.path +
                               "; added as " + Quoted(text.substr(0, a.nameSize)));
    }
    placed.finish();
    grown.finish();
    empties.finish();

    // Where the original's members lie: runs of members whose data overlap. Padding of the
    // original: every run on a multiple of A, every gap shorter than A.
    std::uint64_t alignment = 0;
    {
        // The second pass below must split the runs in the same way: a member that starts where
        // the run ends begins a new run, one that starts before that belongs to it. `bits` gathers
        // the starts of all runs and `widest` the longest gap before one, counted from the header
        // end for the first.
        std::uint64_t bits = 0, widest = 0, prev = headerEnd, cStart = 0, cEnd = 0;
        bool open = false;
        auto close = [&] {
            bits |= cStart;
            widest = std::max(widest, cStart - prev);
            prev = cEnd;
        };
        auto r = placed.read();
        PlacedRec p;
        std::string name;
        while (r.next(p, name)) {
            const std::uint64_t s = p.offset, e = s + p.size;
            if (s < headerEnd)
                throw BigArchiveError(o.path, std::nullopt,
                                      "member " + Quoted(name) + " starts at " + std::to_string(s) +
                                          ", inside the header (which ends at " +
                                          std::to_string(headerEnd) +
                                          "); a layout like that cannot be followed");
            if (!open || s >= cEnd) {
                if (open)
                    close();
                cStart = s;
                cEnd = e;
                open = true;
            } else {
                cEnd = std::max(cEnd, e);
            }
        }
        if (open)
            close();
        // The lowest set bit of all starts joined by OR is the largest power of two that divides
        // each of them: starts of 256 and 640 give 896, whose lowest bit is 128. It counts as an
        // alignment only if there are gaps and all of them are shorter than it. Without gaps the
        // common factor is chance, and a longer gap is not what rounding up would leave.
        const std::uint64_t a = bits & (~bits + 1);
        alignment = std::min(a, kMaxAlignment);
        if (alignment < 2 || widest == 0 || widest >= alignment)
            alignment = 0;
    }

    // The header: the bytes after the last name are kept; where the original padded its
    // header to A, so is this one.
    const std::uint64_t padding = headerEnd - o.dirEnd;
    // Without an alignment the same number of bytes follows the last name as before. With one,
    // zeros at the end of that stretch are taken for filler: a directory that ended at 300 with
    // the header at 384, alignment 128 and nothing but zeros between, gives 384 again for a new
    // directory end of 330 and 512 for one of 390.
    std::uint64_t newHeaderEnd = dirEnd + padding;
    if (alignment && headerEnd % alignment == 0 && padding < alignment) {
        std::vector<std::uint8_t> pad(static_cast<std::size_t>(padding));
        if (o.file->readAt(static_cast<std::int64_t>(o.dirEnd), pad.data(), pad.size()) != pad.size())
            throw FileAccessError(o.path, std::nullopt, "ended while its header was read");
        std::size_t used = pad.size();
        while (used > 0 && pad[used - 1] == 0)
            --used;
        newHeaderEnd = RoundUp(dirEnd + used, alignment);
    }
    // As much of the old stretch as fits is copied and zeros fill the rest. In the second case
    // above, 84 bytes are copied and 38 zeros follow.
    const std::uint64_t paddingKept = std::min(padding, newHeaderEnd - dirEnd);

    // Through the original in file order. What follows the header goes to `pieces`, where
    // each member of the original ends up to `results`.
    Scratch pieces(beside), addedOut(beside);
    auto results = MakeSorter<ResultRec>(beside, ByIndex{});
    std::uint64_t memberPieces = 0;
    // A label marks member data and is shown as progress. Gaps and filler have none, so they are
    // neither counted nor shown.
    auto piece = [&](std::uint8_t from, std::uint64_t length, std::uint64_t at,
                     const std::string* label) {
        PieceRec r{length, at, from, static_cast<std::uint8_t>(label ? 1 : 0)};
        AppendRecord(pieces, r, label ? std::string_view(*label) : std::string_view());
        memberPieces += label ? 1 : 0;
    };
    enum : std::uint8_t { kZeros = 0, kOriginal = 1, kFile = 2 };
    // Fills `length` bytes where the original had `originalLength` at `at`: its own bytes as far
    // as they go, then zeros. A shorter new gap cuts the old one off at its end.
    auto gap = [&](std::uint64_t at, std::uint64_t originalLength, std::uint64_t length) {
        const std::uint64_t copied = std::min(originalLength, length);
        if (copied > 0)
            piece(kOriginal, copied, at, nullptr);
        if (length > copied)
            piece(kZeros, length - copied, 0, nullptr);
    };
    std::uint64_t pos = newHeaderEnd, prevEnd = headerEnd;
    // Puts a file at the next free aligned place, with zeros before it where needed, and returns
    // its offset. It serves members that have no old bytes to follow: those that were empty and
    // those that are new.
    auto place = [&](std::uint64_t length, std::uint64_t fileRef, const std::string& label) {
        const std::uint64_t at = RoundUp(pos, alignment);
        gap(0, 0, at - pos);
        piece(kFile, length, fileRef, &label);
        pos = at + length;
        return at;
    };

    // Empty members stay beside what they stood beside: mapped through the points where the
    // original's runs begin and end and where they went.
    auto er = empties.read();
    PlacedRec e;
    std::string et;
    bool eLive = er.next(e, et);
    // Empty members that pointed into the header, offset 0 for instance, keep that offset; there
    // is no data beside them to follow.
    for (; eLive && e.offset < headerEnd; eLive = er.next(e, et))
        results.add({e.index, e.offset, 0, 0}, {});
    // The last pair of an offset in the original and where it went. Between two points an empty
    // member keeps its distance from the first and is held back at the second. Say 1000 went to
    // 900 and 1200 to 1050: one at 1100 goes to 1000, and one at 1190 would go to 1090 but is held
    // at 1050. Calls to point() have to come in rising order, since the reader of the empties does
    // not go back.
    std::pair<std::uint64_t, std::uint64_t> last{headerEnd, newHeaderEnd};
    auto point = [&](std::uint64_t from, std::uint64_t to) {
        for (; eLive && e.offset < from; eLive = er.next(e, et))
            results.add({e.index, std::min(last.second + (e.offset - last.first), to), 0, 1}, {});
        last = {from, to};
    };
    // Members that were empty and have bytes now go where they stood.
    auto gr = grown.read();
    PlacedRec g;
    std::string gt;
    bool gLive = gr.next(g, gt);
    // Called with the start of the next run, before that run is placed, so a grown member ends up
    // in front of the data it stood before. It moves `pos`, which is why the gap before the run is
    // worked out afterwards.
    auto placeGrown = [&](std::uint64_t upTo) {
        for (; gLive && g.offset <= upTo; gLive = gr.next(g, gt))
            results.add({g.index, place(g.newSize, g.fileRef, gt), g.newSize, 0}, {});
    };

    {
        auto pr = placed.read();
        PlacedRec r;
        std::string rt;
        bool rLive = pr.next(r, rt);
        std::vector<std::pair<PlacedRec, std::string>> run;
        std::vector<std::size_t> kept;
        while (rLive) {
            run.clear();
            const std::uint64_t cStart = r.offset;
            // Takes in every member that starts before the end of what has been gathered so far.
            // The end can move out with each one: [100, 200), [150, 400) and [300, 350) form one
            // run that ends at 400.
            std::uint64_t cEnd = cStart;
            do {
                cEnd = std::max(cEnd, std::uint64_t(r.offset) + r.size);
                run.emplace_back(r, rt);
                rLive = pr.next(r, rt);
            } while (rLive && r.offset < cEnd);
            placeGrown(cStart);
            kept.clear();
            for (std::size_t k = 0; k < run.size(); ++k)
                if (run[k].first.kept)
                    kept.push_back(k);
            // Both ends of the run map to the same new offset, so empty members that stood inside
            // it gather there. Moving prevEnd past the run drops the gap before it together with
            // the data.
            if (kept.empty()) {
                // Left out whole, with the gap before it.
                point(cStart, pos);
                point(cEnd, pos);
                prevEnd = cEnd;
                continue;
            }
            const std::uint64_t gapLength = cStart - prevEnd;
            // With an alignment the gap is made anew by rounding up; without one it keeps its old
            // length. With alignment 128 and pos 900 the run goes to 1024; an old gap of 60 bytes
            // is copied and 64 zeros follow it.
            const std::uint64_t at = alignment ? RoundUp(pos, alignment) : pos + gapLength;
            gap(prevEnd, gapLength, at - pos);
            pos = at;
            // A member that shares bytes with others keeps them when its file holds them.
            for (std::size_t k : kept) {
                PlacedRec& p = run[k].first;
                if (p.src != kDecideLater)
                    continue;
                bool same = false;
                // Members that overlap are compared with their files, because writing each from
                // its file would store the shared bytes more than once. A member alone in its run
                // needs no comparison: its file is written either way.
                if (run.size() > 1) {
                    const FileRef f = ReadFileRef(fileStore, p.fileRef);
                    same = SameBytesAs(f.path, f.rec.inOriginal, f.rec.at, f.rec.size, *o.file,
                                       p.offset, p.size);
                }
                p.src = same ? kFromOriginal : kFromFile;
                if (same)
                    p.newSize = p.size;
            }
            // The run can go out as one block if no member was left out and each keeps its old
            // bytes. A member on its own may also have new bytes, as long as the size is the same;
            // no other member then has a claim on them.
            bool intact = kept.size() == run.size();
            for (std::size_t k : kept) {
                const PlacedRec& p = run[k].first;
                intact = intact &&
                         (p.src == kFromOriginal || (run.size() == 1 && p.newSize == p.size));
            }
            // One piece covers the whole run and carries the name of its first member, so a run of
            // several members counts once in the progress. The members keep their distances from
            // the start of the run.
            if (intact) {
                const PlacedRec& p = run[kept.front()].first;
                if (run.size() == 1 && p.src == kFromFile)
                    piece(kFile, cEnd - cStart, p.fileRef, &run[kept.front()].second);
                else
                    piece(kOriginal, cEnd - cStart, cStart, &run[kept.front()].second);
                for (std::size_t k : kept) {
                    const PlacedRec& q = run[k].first;
                    results.add({q.index, at + (q.offset - cStart), q.newSize, 0}, {});
                }
                pos = at + (cEnd - cStart);
            } else {
                // Each source once, one after the other.
                std::map<std::tuple<int, std::uint64_t, std::uint64_t>, std::uint64_t> placedAt;
                for (std::size_t k : kept) {
                    const PlacedRec& q = run[k].first;
                    const auto key = q.src == kFromFile
                                         ? std::make_tuple(0, q.fileRef, std::uint64_t(0))
                                         : std::make_tuple(1, std::uint64_t(q.offset),
                                                           std::uint64_t(q.size));
                    if (auto it = placedAt.find(key); it != placedAt.end()) {
                        results.add({q.index, it->second, q.newSize, 0}, {});
                        continue;
                    }
                    placedAt.emplace(key, pos);
                    results.add({q.index, pos, q.newSize, 0}, {});
                    if (q.src == kFromFile)
                        piece(kFile, q.newSize, q.fileRef, &run[k].second);
                    else
                        piece(kOriginal, q.size, q.offset, &run[k].second);
                    pos += q.newSize;
                }
            }
            // Both points are needed, start and end, so that an empty member inside the run moves
            // with the run's start and one behind it with the run's end.
            point(cStart, at);
            point(cEnd, pos);
            prevEnd = cEnd;
        }
    }
    // What is left stood behind the start of the last run, or there were no runs at all. The
    // greatest possible offset lets all of them through.
    placeGrown(~std::uint64_t(0));
    {
        auto r = added.read();
        AddedRec a;
        std::string text;
        while (r.next(a, text)) {
            const std::string name = text.substr(0, a.nameSize);
            const std::uint64_t at = place(a.size, a.fileRef, name);
            AppendRecord(addedOut, AddedEntry{at, a.size}, name);
        }
    }
    // The bytes after the last member.
    const std::uint64_t tail = o.size - std::max(prevEnd, headerEnd);
    // An original that was filled up to a multiple of the alignment gets that again, otherwise the
    // tail keeps its length. With alignment 128, a tail of 30 bytes and pos 900, the new tail is
    // 124 bytes: the 30 old ones and 94 zeros.
    const std::uint64_t newTail = alignment && o.size % alignment == 0 && tail < alignment
                                      ? RoundUp(pos, alignment) - pos
                                      : tail;
    gap(std::max(prevEnd, headerEnd), tail, newTail);
    pos += newTail;
    const std::uint64_t total = pos;
    // Empty members behind the last point have no upper bound yet, so the flag for clamping makes
    // the writer hold them at the total.
    for (; eLive; eLive = er.next(e, et))
        results.add({e.index, last.second + (e.offset - last.first), 0, 1}, {});
    results.finish();

    // The limits are tested once the layout is complete and before the output is opened. A single
    // file that is too large goes first, since its error names the file.
    if (tooLarge)
        MemberTooLarge(tooLarge->first, tooLarge->second);
    const std::uint64_t count = keptCount + added.count();
    if (total > kU32Max || newHeaderEnd > kU32Max || count > kU32Max)
        ArchiveTooLarge(output, total);

    // The length field, in the byte order that reads as the original's length; one that
    // reads as neither is kept as it was.
    std::array<std::uint8_t, 4> lengthField{};
    std::copy(o.first.begin() + 4, o.first.end(), lengthField.begin());
    // Little-endian is tried first, so it wins for a length that reads the same both ways.
    if (LE32(o.first.data() + 4) == o.size)
        PutLE32(lengthField.data(), total);
    else if (BE32(o.first.data() + 4) == o.size)
        PutBE32(lengthField.data(), total);

    // --- Writing ---
    BigPackReport report;
    report.members = count;
    report.archiveSize = total;
    report.warnings = std::move(warnings);
    progress.setMaximum(ProgressBar::Files, static_cast<int>(memberPieces));
    progress.setValue(ProgressBar::Files, 0);
    progress.show();

    platform::OutputFile out(output);
    if (!out.isOpen())
        throw FileAccessError(output, std::nullopt, out.error());
    out.reserve(total);
    std::vector<std::uint8_t> buffer(o.magic.begin(), o.magic.end());
    buffer.insert(buffer.end(), lengthField.begin(), lengthField.end());
    PutBE32(buffer, count);
    PutBE32(buffer, newHeaderEnd);
    auto flush = [&](bool always) {
        if (always || buffer.size() >= kScratchBuffer) {
            out.write(buffer.data(), buffer.size());
            buffer.clear();
        }
    };
    // Collects the entries and hands them on when the buffer is full, so a long directory is not
    // held whole. The final flush(true) writes the rest; without it the end of the directory would
    // be lost.
    auto entry = [&](std::uint64_t offset, std::uint64_t size, std::string_view name) {
        PutBE32(buffer, offset);
        PutBE32(buffer, size);
        buffer.insert(buffer.end(), name.begin(), name.end());
        buffer.push_back(0);
        flush(false);
    };
    {
        DirectoryStream d(o);
        DirectoryStream::Entry de;
        auto rr = results.read();
        ResultRec res;
        std::string unused;
        bool rLive = rr.next(res, unused);
        // Goes through the old directory and the results together, both in the order of the index.
        // An entry without a result was left out and is skipped. The name is taken from the
        // original and not from the file, so its spelling, case and separators stay as they were.
        for (std::uint64_t i = 0; d.next(de); ++i) {
            if (!rLive || res.index != i)
                continue;
            const std::uint64_t offset = res.clampToTotal ? std::min(res.offset, total) : res.offset;
            entry(offset, res.size, de.name);
            // Counts the members that have the offset and the size they had before; whether their
            // bytes changed does not matter here.
            if (offset == de.offset && res.size == de.size)
                ++report.inPlace;
            rLive = rr.next(res, unused);
        }
        // The added members follow those of the original, in the same order in which their data
        // was placed. Each addition to dirEnd during the matching must have its entry here or
        // above, or the header would not end at newHeaderEnd.
        ScratchReader ar(addedOut, 0, addedOut.size(), kScratchBuffer);
        AddedEntry a{};
        std::string name;
        while (ReadRecord(ar, a, name))
            entry(a.offset, a.size, name);
    }
    flush(true);
    buffer = {};
    if (paddingKept > 0)
        out.copyFrom(*o.file, static_cast<std::int64_t>(o.dirEnd), paddingKept);
    static const std::vector<char> zeros(64 * 1024, 0);
    auto writeZeros = [&](std::uint64_t left) {
        while (left > 0 && out.ok()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            out.write(zeros.data(), n);
            left -= n;
        }
    };
    writeZeros(newHeaderEnd - dirEnd - paddingKept);

    std::uint64_t done = 0;
    auto stop = [&] {
        if (!progress.cancelled())
            return false;
        out.discard();
        report.cancelled = true;
        return true;
    };
    // Gives false on a cancel alone. A failed write ends the loop with true, and the caller then
    // sees it through out.ok().
    auto copy = [&](platform::InputFile& from, std::uint64_t at, std::uint64_t length) {
        for (std::uint64_t k = 0; k < length && out.ok(); k += kCopyChunk) {
            if (k > 0 && stop())
                return false;
            out.copyFrom(from, static_cast<std::int64_t>(at + k), std::min(kCopyChunk, length - k));
        }
        return true;
    };
    ScratchReader pr(pieces, 0, pieces.size(), kScratchBuffer);
    PieceRec pc;
    std::string label;
    while (out.ok() && ReadRecord(pr, pc, label)) {
        if (pc.member) {
            if (stop())
                return report;
            progress.setLabel(ProgressBar::Files, label);
        }
        bool going = true;
        if (pc.from == kZeros) {
            writeZeros(pc.length);
        } else if (pc.from == kOriginal) {
            going = copy(*o.file, pc.at, pc.length);
        } else {
            // During the layout `at` held the position of the file's record, so the path is
            // fetched only now, for one file at a time. In a repack an unchanged member is such a
            // "file" too, with its bytes in the original.
            const FileRef f = ReadFileRef(fileStore, pc.at);
            if (f.rec.inOriginal) {
                going = copy(*o.file, f.rec.at, pc.length);
            } else {
                platform::InputFile in(f.path);
                // The offsets in the directory, already written, rest on the old size. A file of
                // another size would move all that follows it.
                if (static_cast<std::uint64_t>(in.size()) != f.rec.size)
                    throw BigArchiveError(f.path, std::nullopt,
                                          "changed while the archive was written (" +
                                              std::to_string(f.rec.size) +
                                              " bytes when the folder was read, " +
                                              std::to_string(in.size()) + " now); nothing written");
                going = copy(in, 0, pc.length);
            }
        }
        if (!going)
            return report;
        if (pc.member)
            progress.setValue(ProgressBar::Files, static_cast<int>(++done));
    }
    // The original is let go first: on some systems a file that is open cannot be replaced.
    o.file.reset();
    if (!out.close())
        throw FileAccessError(output, std::nullopt, out.error());
    return report;
}

// What a walk handed out, to tell that a later walk of the same folder found the same.
struct WalkSum {
    std::uint64_t count = 0, nameBytes = 0, dataBytes = 0, hash = 14695981039346656037ull;
    // Names, sizes and their order all enter the hash; the contents of the files do not. The 0
    // closes the name, so that its last characters and the first bytes of the size cannot be
    // mistaken for each other. The size goes in low byte first, whatever the byte order of the
    // machine.
    void add(const std::string& name, std::uint64_t size) {
        ++count;
        nameBytes += name.size();
        dataBytes += size;
        auto mix = [this](std::uint8_t b) {
            hash ^= b;
            hash *= 1099511628211ull;
        };
        for (char c : name)
            mix(static_cast<std::uint8_t>(c));
        mix(0);
        for (int i = 0; i < 8; ++i)
            mix(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    bool operator==(const WalkSum&) const = default;
};

// Thrown out of a visitor to leave all levels of Walk at once, as the visitor has no return value
// to stop it with. The stack of folders in Scan is not unwound then, which is harmless because no
// walk follows.
struct Cancelled {};

// A new archive from a folder, in three walks: one to count and check everything, one that
// writes the directory, one that copies the members. Nothing but the walk's own folders is
// held, whatever the number of members; a folder that changes between the walks is an error.
BigPackReport PackNewFromFolder(Scan& s, const std::string& folder, const std::string& output,
                                const std::string& magic, ProgressSink& progress) {
    // The first walk writes nothing. All problems with names and sizes come up here, before the
    // output is opened, and the sums it makes are what the header is worked out from.
    WalkSum first;
    Walk(
        s, folder, "",
        [&](const std::string& name, const std::string& path, std::uint64_t size) {
            if (std::string why = BigNameProblem(name); !why.empty())
                throw BigArchiveError(path, std::nullopt,
                                      "cannot be stored as " + Quoted(name) + ": " + why +
                                          "; nothing written");
            if (size > kU32Max)
                MemberTooLarge(path, size);
            first.add(name, size);
        },
        true);
    // The same sum as DirectoryEnd, made from totals: 16 + 9 for each member + all name bytes. The
    // second walk must write exactly this many bytes, as `at` starts from here.
    const std::uint64_t headerEnd = kHeaderFixed + 9 * first.count + first.nameBytes;
    const std::uint64_t total = headerEnd + first.dataBytes;
    if (total > kU32Max || first.count > kU32Max)
        ArchiveTooLarge(output, total);
    const auto changed = [&] {
        return BigArchiveError(folder, std::nullopt,
                               "changed while the archive was written (files came, went or "
                               "changed size); nothing written");
    };

    BigPackReport report;
    report.members = first.count;
    report.archiveSize = total;
    // The warnings are complete after the first walk; the other two run with `warn` off.
    report.warnings = std::move(s.warnings);
    progress.setMaximum(ProgressBar::Files, static_cast<int>(first.count));
    progress.setValue(ProgressBar::Files, 0);
    progress.show();

    platform::OutputFile out(output);
    if (!out.isOpen())
        throw FileAccessError(output, std::nullopt, out.error());
    out.reserve(total);
    std::vector<std::uint8_t> buffer(magic.begin(), magic.end());
    // Makes room for the length field behind the four bytes of the magic. PutLE32 writes into
    // existing bytes, so the resize has to come first.
    buffer.resize(8);
    PutLE32(buffer.data() + 4, total);
    PutBE32(buffer, first.count);
    PutBE32(buffer, headerEnd);
    WalkSum second;
    std::uint64_t at = headerEnd;
    // Offsets are a running sum in the order of the walk. The third walk copies in the same order,
    // and only that makes the sums come true.
    Walk(
        s, folder, "",
        [&](const std::string& name, const std::string&, std::uint64_t size) {
            second.add(name, size);
            PutBE32(buffer, at);
            PutBE32(buffer, size);
            buffer.insert(buffer.end(), name.begin(), name.end());
            buffer.push_back(0);
            at += size;
            if (buffer.size() >= (64u << 10)) {
                out.write(buffer.data(), buffer.size());
                buffer.clear();
            }
        },
        false);
    out.write(buffer.data(), buffer.size());
    buffer = {};
    // Compared before any member is copied: if the folder has changed, the header just written is
    // wrong, and the long copy can be spared.
    if (!(second == first))
        throw changed();

    WalkSum third;
    int done = 0;
    try {
        Walk(
            s, folder, "",
            [&](const std::string& name, const std::string& path, std::uint64_t size) {
                if (progress.cancelled())
                    throw Cancelled{};
                progress.setLabel(ProgressBar::Files, name);
                third.add(name, size);
                platform::InputFile in(path);
                // Catches a file that changed between being listed by this walk and being opened.
                // Changes from one walk to the next are caught by comparing the sums at the end.
                if (static_cast<std::uint64_t>(in.size()) != size)
                    throw changed();
                for (std::uint64_t from = 0; from < size && out.ok(); from += kCopyChunk) {
                    if (from > 0 && progress.cancelled())
                        throw Cancelled{};
                    out.copyFrom(in, static_cast<std::int64_t>(from),
                                 std::min(kCopyChunk, size - from));
                }
                progress.setValue(ProgressBar::Files, ++done);
            },
            false);
    } catch (const Cancelled&) {
        out.discard();
        report.cancelled = true;
        return report;
    }
    // After a failed write the error of the output is the one to report, so the folder is compared
    // only while the output is in order.
    if (out.ok() && !(third == first))
        throw changed();
    if (!out.close())
        throw FileAccessError(output, std::nullopt, out.error());
    return report;
}

// Runs before any file is read or written. A folder is refused even with `replace`, and an output
// that exists needs `replace`; RepackBIG sets that itself when it saves over the original. The
// format is held against the two known ones here, and CheckLikeInputs later compares it with the
// original's.
void CheckOutput(const std::string& output, const BigPackOptions& options) {
    if (output.empty())
        throw BigArchiveError(output, std::nullopt, "no archive name given");
    if (platform::IsFolder(output))
        throw BigArchiveError(output, std::nullopt, "is a folder; nothing written");
    if (!options.replace && platform::KindOfPath(output) != platform::PathKind::Missing)
        throw BigArchiveError(output, std::nullopt, "already exists; not replaced");
    if (!options.format.empty() && options.format != "BIGF" && options.format != "BIG4")
        throw BigArchiveError(output, std::nullopt,
                              "the format " + Quoted(options.format) +
                                  " is not one of BIGF and BIG4");
}

// A new archive from a list of files.
BigPackReport PackNew(std::vector<FileItem> files, const std::string& folder,
                      const std::string& output, const BigPackOptions& options,
                      ProgressSink& progress) {
    // Names are checked before the sort, so the first bad one in the order the caller gave is
    // reported.
    for (const auto& f : files)
        if (std::string why = BigNameProblem(f.name); !why.empty())
            throw BigArchiveError(std::string(f.path), std::nullopt,
                                  "cannot be stored as " + Quoted(f.name) + ": " + why +
                                      "; nothing written");
    std::sort(files.begin(), files.end(),
              [](const FileItem& a, const FileItem& b) { return BigNameBefore(a.name, b.name); });
    for (std::size_t i = 1; i < files.size(); ++i)
        if (Fold(files[i - 1].name) == Fold(files[i].name))
            throw BigArchiveError(folder, std::nullopt,
                                  Quoted(files[i - 1].name) + " and " + Quoted(files[i].name) +
                                      " differ only in case or separators, and an archive's "
                                      "readers find only one of them; nothing written");
    Plan plan = PlanNew(files, options.format.empty() ? "BIGF" : options.format);
    CheckLimits(plan, files, output);
    // There is no original to hand over, as a plan from PlanNew takes all its bytes from files.
    return Write(plan, files, nullptr, output, progress);
}

// Checks made of the files and the original before the plan: names that cannot be stored (the
// first of them in the order given) and a format other than the original's.
void CheckLikeInputs(const LikeStart& start, const BigPackOptions& options,
                     const std::optional<std::pair<std::string, std::string>>& badName) {
    // Comes after StartLike and the reading of the files, which gives the order of errors: a
    // broken original, then a bad name, then a format that does not fit.
    if (badName)
        throw BigArchiveError(badName->first, std::nullopt, badName->second);
    if (!options.format.empty() && options.format != start.o.magic)
        throw BigArchiveError(start.o.path, std::nullopt,
                              "is a " + start.o.magic + " archive; it cannot be followed into " +
                                  options.format + "; nothing written");
}

std::optional<std::pair<std::string, std::string>> NameProblemOf(std::string_view name,
                                                                  std::string_view path) {
    // Gives the error as a pair of path and text and does not throw. The callers go on collecting
    // files and leave it to CheckLikeInputs to raise the first one.
    if (std::string why = BigNameProblem(name); !why.empty())
        return std::make_pair(std::string(path), "cannot be stored as " + Quoted(name) + ": " +
                                                     why + "; nothing written");
    return std::nullopt;
}

} // namespace

std::string BigNameProblem(std::string_view name) {
    // Gives the reason as text, or an empty string if the name can be stored. The empty name is
    // dealt with first because front() below needs at least one character.
    if (name.empty())
        return "the name is empty";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Asked before the general test for control characters, which would catch it too, to give
        // the more precise reason: names are stored up to a NUL, so one inside would cut the name
        // short.
        if (u == 0)
            return "it holds a NUL, which would end the name";
        if (u < 0x20 || u == 0x7F)
            return "it holds a control character";
    }
    if (name.front() == '\\' || name.front() == '/')
        return "it is an absolute path";
    if (name.find(':') != std::string_view::npos)
        return "it holds \":\" (a drive letter or a stream name)";
    for (const auto& part : impbig::PathParts(name)) {
        if (part.empty())
            return "it holds an empty part (two separators together, or one at the end)";
        if (part == ".")
            return "it holds a \".\" part";
        if (part == "..")
            return "it holds \"..\", which leads out of the folder";
    }
    return {};
}

std::string BigMemberName(std::string_view relative) {
    std::string out(relative);
    for (char& c : out)
        if (c == '/' || c == platform::kSeparator)
            c = '\\';
    return out;
}

bool BigNameBefore(std::string_view a, std::string_view b) {
    // Names equal without case are ordered by their own bytes, so two different names never count
    // as equal and the order of an archive does not depend on the order of the input. Separators
    // are compared as they are, not folded together as in CompareFolded.
    const std::string fa = AsciiLower(std::string(a)), fb = AsciiLower(std::string(b));
    return fa != fb ? fa < fb : a < b;
}

BigPackReport PackBIG(const std::string& folder, const std::string& output,
                      const BigPackOptions& options, ProgressSink& progress) {
    // The order of the steps is the order of the errors: output and options, then the folder, then
    // the original, then what the folder holds.
    CheckOutput(output, options);
    if (std::string why = platform::FolderProblem(folder); !why.empty())
        throw FileAccessError(folder, std::nullopt, why);
    std::unique_ptr<LikeStart> like;
    if (!options.like.empty())
        like = StartLike(options.like, output);

    Scan s;
    s.root = folder;
    s.rootResolved = platform::ResolvedPath(folder);
    // An older output and the original may lie in the folder being packed and must not become
    // members. A path without an identity, such as an output that does not exist yet, is passed
    // over.
    for (const std::string* path : {&output, &options.like})
        if (!path->empty())
            if (auto id = platform::FolderIdentity(*path))
                s.skip.push_back(*id);
    s.outFolderResolved = platform::ResolvedPath(FolderOf(output));
    s.outTempPrefix = "." + FileNameOf(output) + ".";
    // The root goes on the stack first, so that a link back to it from below is seen as a cycle as
    // well.
    if (auto id = platform::FolderIdentity(folder))
        s.walking.push_back(*id);
    if (!like)
        return PackNewFromFolder(s, folder, output, options.format.empty() ? "BIGF" : options.format,
                                 progress);
    // The original may itself hold names that differ only in case, and the folder then has files
    // for them. PackLike judges such files by the members they match.
    s.caseTwinsRefused = false;
    FileSorter files = MakeFileSorter(output);
    std::optional<std::pair<std::string, std::string>> badName;
    std::uint64_t seq = 0;
    Walk(
        s, folder, "",
        [&](const std::string& name, const std::string& path, std::uint64_t size) {
            // Only the first problem is kept. The walk goes on to its end, and the file is added
            // all the same; CheckLikeInputs throws before the planner sees it.
            if (!badName)
                badName = NameProblemOf(name, path);
            AddFile(files, name, path, size, seq++);
        },
        true);
    CheckLikeInputs(*like, options, badName);
    return PackLike(*like, files, false, folder, output, options, progress, std::move(s.warnings));
}

BigPackReport PackBIGFiles(std::vector<BigSource> sources, const std::string& output,
                           const BigPackOptions& options, ProgressSink& progress) {
    CheckOutput(output, options);
    std::unique_ptr<LikeStart> like;
    if (!options.like.empty())
        like = StartLike(options.like, output);
    std::vector<FileItem> files;
    files.reserve(sources.size());
    for (auto& s : sources) {
        const std::int64_t size = platform::FileSize(s.path);
        if (size < 0 || platform::IsFolder(s.path))
            throw FileAccessError(s.path, std::nullopt, "not a file that can be read; nothing written");
        // Name and path are views into `sources`, which this function owns and leaves unchanged
        // until it returns.
        files.push_back({s.name, s.path, static_cast<std::uint64_t>(size)});
    }
    if (!like)
        return PackNew(std::move(files), "the list of files", output, options, progress);
    FileSorter sorter = MakeFileSorter(output);
    std::optional<std::pair<std::string, std::string>> badName;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!badName)
            badName = NameProblemOf(files[i].name, files[i].path);
        // The position in the list serves as `seq`, so among files of one spelling the earlier one
        // comes first. `dedupe` is off: two such files are not dropped but lead to an error or
        // stay unmatched, as the matching decides.
        AddFile(sorter, files[i].name, files[i].path, files[i].size, i);
    }
    files = {};
    CheckLikeInputs(*like, options, badName);
    return PackLike(*like, sorter, false, "the list of files", output, options, progress, {});
}

BigPackReport RepackBIG(const std::string& originalPath,
                        const std::vector<BigReplacement>& replacements, const std::string& output,
                        const BigPackOptions& options, ProgressSink& progress) {
    BigPackOptions opts = options;
    opts.like = originalPath;
    // An identity is needed on the output's side, so two paths that both have none do not count as
    // the same file.
    const auto outputId = platform::FolderIdentity(output);
    if (outputId && outputId == platform::FolderIdentity(originalPath))
        opts.replace = true; // saved over itself
    CheckOutput(output, opts);
    std::unique_ptr<LikeStart> like = StartLike(originalPath, output);
    // One file of an unpack for each name, with "/" and "\\" alike, and without case where
    // the system's file names are (there "a.ssh" and "A.SSH" are one file).
    auto normalName = [](std::string name) {
        if (platform::kNamesIgnoreCase)
            return Fold(name);
        std::replace(name.begin(), name.end(), '/', '\\');
        return name;
    };

    // The names of the members given new bytes, then the files that hold those bytes, by name.
    std::map<std::uint64_t, std::string> replacedNames;
    for (const auto& r : replacements)
        if (r.member < like->o.count)
            replacedNames.emplace(r.member, std::string());
    if (!replacedNames.empty()) {
        DirectoryStream d(like->o);
        DirectoryStream::Entry e;
        for (std::uint64_t i = 0; d.next(e); ++i)
            if (auto it = replacedNames.find(i); it != replacedNames.end())
                it->second = normalName(e.name);
    }
    struct NewBytes {
        std::string path;
        std::uint64_t size = 0;
        bool given = false;
    };
    std::map<std::string, NewBytes> byName;
    for (const auto& r : replacements) {
        if (r.member >= like->o.count)
            throw BigArchiveError(originalPath, std::nullopt,
                                  "has no member " + std::to_string(r.member) + " (it holds " +
                                      std::to_string(like->o.count) + "); nothing written");
        const std::string& name = replacedNames.at(r.member);
        // The key is the normal name and not the number, so two members that an unpack would write
        // to one file cannot be given different bytes either.
        if (byName.count(name))
            throw BigArchiveError(originalPath, std::nullopt,
                                  "member " + Quoted(name) + " is given new bytes twice; nothing written");
        const std::int64_t size = platform::FileSize(r.path);
        if (size < 0 || platform::IsFolder(r.path))
            throw FileAccessError(r.path, std::nullopt,
                                  "not a file that can be read; nothing written");
        byName[name] = {r.path, static_cast<std::uint64_t>(size)};
    }

    // The folder that an unpack gives, without writing it: one file for each name (with "/"
    // and "\\" alike) holding the bytes of the first member of that name, with the new bytes
    // put in. Later members of a name are dropped by the planner.
    FileSorter files = MakeFileSorter(output);
    {
        DirectoryStream d(like->o);
        DirectoryStream::Entry e;
        for (std::uint64_t i = 0; d.next(e); ++i) {
            const std::string name = normalName(e.name);
            auto it = byName.find(name);
            // New bytes are offered once, at the first member of the name; later members of that
            // name add nothing. All of them then match this one file in PackLike, which lets them
            // share it, unless it holds the old bytes of one of them, in which case each keeps its
            // own.
            if (it != byName.end() && !it->second.given) {
                it->second.given = true;
                AddFile(files, name, it->second.path, it->second.size, i);
            } else if (it == byName.end()) {
                // An unchanged member is offered as a file whose bytes lie in the original at its
                // offset. The path serves messages alone. The name may be in lower case here,
                // which does not reach the archive, as PackLike writes the names of the original.
                AddFile(files, name, originalPath + ": member " + Quoted(e.name), e.size, i, true,
                        e.offset);
            }
        }
    }
    CheckLikeInputs(*like, opts, std::nullopt);
    return PackLike(*like, files, true, originalPath, output, opts, progress, {});
}

BigArchiveInfo ReadBigArchive(const std::string& path) {
    Original o = ReadOriginal(path);
    BigArchiveInfo info;
    info.magic = o.dir.magic;
    info.headerEnd = o.dir.headerSize;
    info.fileSize = o.size;
    // Which reading of the stored length gives the size of the file. Little-endian is tried first,
    // the same order in which PackLike decides how to write the field.
    info.lengthField = LE32(o.first.data() + 4) == o.size   ? "little-endian"
                       : BE32(o.first.data() + 4) == o.size ? "big-endian"
                                                           : "neither";
    info.members.reserve(o.dir.entries.size());
    for (auto& e : o.dir.entries)
        info.members.push_back({std::move(e.name), e.offset, e.size});
    return info;
}

} // namespace morvane
