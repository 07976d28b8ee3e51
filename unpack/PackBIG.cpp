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

constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;
constexpr std::uint64_t kHeaderFixed = 16;
constexpr std::uint64_t kMaxAlignment = 1 << 20;
// Copies go in pieces of this size, so that a cancel is seen within one of them.
constexpr std::uint64_t kCopyChunk = 64 << 20;
constexpr std::size_t kCompareChunk = 1 << 20;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// A member name as a reader that ignores case and the kind of separator looks it up.
std::string Fold(std::string_view name) {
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
int CompareFolded(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(FoldedChar(a[i]));
        const auto y = static_cast<unsigned char>(FoldedChar(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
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

std::string Quoted(std::string_view name) {
    return "\"" + ShowControls(name) + "\"";
}

std::string Thousands(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t to) {
    return to <= 1 ? value : (value + to - 1) / to * to;
}

std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
std::uint32_t LE32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) |
           std::uint32_t(p[0]);
}
void PutBE32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void PutLE32(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutBE32(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// A file to pack. Its name and path are held by a TextStore (or by the caller's list), which
// outlives every FileItem.
struct FileItem {
    std::string_view name;
    std::string_view path; // with inOriginal: how to name it in messages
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
    std::string rootResolved;
    std::vector<Identity> skip; // the output and the original
    std::string outFolderResolved;
    std::string outTempPrefix; // ".NAME." of the output's temporary files
    std::vector<Identity> walking;
    std::vector<std::string> warnings;
    // Two entries of a folder that differ only in case are an error (a new archive; packed
    // like an original, the matching decides).
    bool caseTwinsRefused = true;
};

bool Inside(const std::string& resolved, std::string root) {
    if (resolved == root)
        return true;
    if (root.empty() || !IsPathSeparator(root.back()))
        root += platform::kSeparator;
    return resolved.starts_with(root);
}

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
    std::vector<platform::DirEntry> entries;
    std::string problem;
    if (!platform::ListFolder(folder, entries, &problem))
        throw FileAccessError(folder, std::nullopt,
                              "cannot read the folder: " + problem + "; nothing written");
    struct Found {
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
        std::string key = AsciiLower(e.name);
        if (kind == platform::PathKind::Folder)
            key += '\\';
        found.push_back({std::move(e.name), std::move(path), std::move(key), kind});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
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
        if (!s.outTempPrefix.empty() && IsOutputLeftover(s, folder, f.name))
            continue;
        if (!s.skip.empty()) {
            const auto id = platform::FolderIdentity(f.path);
            if (id && std::find(s.skip.begin(), s.skip.end(), *id) != s.skip.end())
                continue;
        }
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

Original ReadOriginal(const std::string& path) {
    Original o;
    o.path = path;
    o.file = std::make_unique<platform::InputFile>(path);
    o.size = static_cast<std::uint64_t>(o.file->size());
    try {
        std::uint8_t first[kHeaderFixed] = {};
        const std::size_t got = o.file->readAt(0, first, sizeof first);
        const std::uint32_t headerEnd =
            impbig::BigHeaderSizeOf(std::span<const std::uint8_t>(first, got), o.size);
        std::vector<std::uint8_t> head(headerEnd);
        if (o.file->readAt(0, head.data(), head.size()) != head.size())
            throw FileAccessError(path, std::nullopt, "ended while its header was read");
        o.dir = impbig::ParseBigDirectory(head, o.size);
        std::copy(head.begin(), head.begin() + 8, o.first.begin());
        o.dirEnd = kHeaderFixed;
        for (const auto& e : o.dir.entries)
            o.dirEnd += 8 + e.name.size() + 1;
        o.padding.assign(head.begin() + static_cast<std::ptrdiff_t>(o.dirEnd), head.end());
    } catch (const impbig::BigFormatError& e) {
        throw BigArchiveError(path, static_cast<std::int64_t>(e.offset()), e.what());
    }
    return o;
}

// Whether the file holds exactly the bytes of the original at [offset, offset + size).
bool SameBytes(const FileItem& f, platform::InputFile& original, std::uint64_t offset,
               std::uint64_t size) {
    if (f.size != size)
        return false;
    if (f.inOriginal && f.at == offset)
        return true;
    std::optional<platform::InputFile> file;
    if (!f.inOriginal) {
        file.emplace(std::string(f.path));
        if (static_cast<std::uint64_t>(file->size()) != size)
            return false;
    }
    platform::InputFile& in = f.inOriginal ? original : *file;
    const std::uint64_t from = f.inOriginal ? f.at : 0;
    std::vector<char> a(std::min<std::uint64_t>(size, kCompareChunk)),
        b(std::min<std::uint64_t>(size, kCompareChunk));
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

struct Plan {
    std::string magic;
    std::array<std::uint8_t, 4> lengthField{};
    std::vector<OutEntry> entries;
    std::vector<std::uint8_t> padding; // between the last name and the header end
    std::vector<Piece> pieces;         // everything after the header, in file order
    std::uint64_t headerEnd = 0;
    std::uint64_t total = 0;
    std::size_t inPlace = 0;
};

std::uint64_t DirectoryEnd(const std::vector<OutEntry>& entries) {
    std::uint64_t end = kHeaderFixed;
    for (const auto& e : entries)
        end += 8 + e.name.size() + 1;
    return end;
}

// The bytes of a gap: those of the original as far as they go, then zeros.
void AddGap(std::vector<Piece>& pieces, std::uint64_t at, std::uint64_t originalLength,
            std::uint64_t length) {
    const std::uint64_t copied = std::min(originalLength, length);
    if (copied > 0)
        pieces.push_back({Piece::From::Original, copied, at, 0, 0, false});
    if (length > copied)
        pieces.push_back({Piece::From::Zeros, length - copied, 0, 0, 0, false});
}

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
    PutLE32(p.lengthField.data(), p.total);
    return p;
}

// A run of members whose data overlap: byOffset[first, first + count), in order of offset.
// No list of its own, so that an archive of many members costs no allocation per member.
struct Cluster {
    std::uint64_t start = 0, end = 0;
    std::uint32_t first = 0, count = 0;
};

Plan PlanLike(const Original& o, const std::vector<FileItem>& files, const std::string& folder,
              const BigPackOptions& options, std::vector<std::string>& warnings) {
    const auto& orig = o.dir.entries;
    const std::uint64_t headerEnd = o.dir.headerSize;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Members to files: the same spelling first (as on a system that tells case apart, where
    // an unpack of "a.ssh" and "A.ssh" gives two files), else the one file of that name
    // without case.
    // The files in order of their folded names, the same spelling next to each other.
    std::vector<std::uint32_t> byFolded(files.size());
    for (std::size_t f = 0; f < files.size(); ++f)
        byFolded[f] = static_cast<std::uint32_t>(f);
    std::sort(byFolded.begin(), byFolded.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = CompareFolded(files[a].name, files[b].name);
        return c != 0 ? c < 0 : CompareSeparated(files[a].name, files[b].name) < 0;
    });
    auto foldedRange = [&](std::string_view name) {
        return std::equal_range(byFolded.begin(), byFolded.end(), name,
                                FoldedLess{[&](std::uint32_t f) -> std::string_view {
                                    return files[f].name;
                                }});
    };
    std::vector<std::size_t> fileOf(orig.size(), kNone);
    std::vector<bool> used(files.size(), false);
    for (std::size_t i = 0; i < orig.size(); ++i) {
        const auto [from, to] = foldedRange(orig[i].name);
        for (auto it = from; it != to && fileOf[i] == kNone; ++it)
            if (CompareSeparated(files[*it].name, orig[i].name) == 0)
                fileOf[i] = *it;
        if (fileOf[i] == kNone && to - from > 1)
            throw BigArchiveError(o.path, std::nullopt,
                                  "member " + Quoted(orig[i].name) + " matches both " +
                                      std::string(files[*from].path) + " and " +
                                      std::string(files[*(from + 1)].path) +
                                      "; nothing written");
        if (fileOf[i] == kNone && to - from == 1)
            fileOf[i] = *from;
        if (fileOf[i] != kNone)
            used[fileOf[i]] = true;
    }
    // A file that the original lacks must not be another spelling of a member that stays.
    std::vector<std::uint32_t> keptFolded;
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone)
            keptFolded.push_back(static_cast<std::uint32_t>(i));
    const FoldedLess byOrigName{
        [&](std::uint32_t i) -> std::string_view { return orig[i].name; }};
    std::sort(keptFolded.begin(), keptFolded.end(), byOrigName);
    std::vector<std::size_t> added;
    for (std::uint32_t f : byFolded) {
        if (used[f])
            continue;
        const bool twin =
            std::binary_search(keptFolded.begin(), keptFolded.end(), files[f].name, byOrigName) ||
            (!added.empty() && CompareFolded(files[added.back()].name, files[f].name) == 0);
        if (twin)
            throw BigArchiveError(std::string(files[f].path), std::nullopt,
                                  "differs from another member only in case, and an archive's "
                                  "readers find only one of them; nothing written");
        added.push_back(f);
    }
    // Appended in name order.
    std::sort(added.begin(), added.end(), [&](std::size_t a, std::size_t b) {
        return BigNameBefore(files[a].name, files[b].name);
    });
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] == kNone)
            missing.push_back(orig[i].name);
    if (options.exact && (!added.empty() || !missing.empty())) {
        std::string what = !missing.empty()
                               ? "member " + Quoted(missing.front()) + " has no file in " + folder
                               : std::string(files[added.front()].path) + " is not a member of it";
        const std::size_t more = missing.size() + added.size() - 1;
        if (more > 0)
            what += " (" + std::to_string(missing.size()) + " missing, " +
                    std::to_string(added.size()) + " added in all)";
        throw BigArchiveError(o.path, std::nullopt,
                              what + "; an exact copy of its layout was asked for, nothing written");
    }
    for (const auto& name : missing)
        warnings.push_back(o.path + ": member " + Quoted(name) + " has no file in " + folder +
                           "; left out");
    for (std::size_t f : added)
        warnings.push_back(std::string(files[f].path) + ": not a member of " + o.path + "; added as " +
                           Quoted(files[f].name));

    // Where the original's members lie: runs of members whose data overlap.
    std::vector<std::size_t> byOffset;
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (orig[i].size > 0)
            byOffset.push_back(i);
    std::sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
        const auto ka = std::make_tuple(orig[a].offset, orig[a].offset + std::uint64_t(orig[a].size), a);
        const auto kb = std::make_tuple(orig[b].offset, orig[b].offset + std::uint64_t(orig[b].size), b);
        return ka < kb;
    });
    std::vector<Cluster> clusters;
    std::vector<std::size_t> clusterOf(orig.size(), kNone);
    for (std::size_t k = 0; k < byOffset.size(); ++k) {
        const std::size_t i = byOffset[k];
        const std::uint64_t start = orig[i].offset, end = start + orig[i].size;
        if (start < headerEnd)
            throw BigArchiveError(o.path, std::nullopt,
                                  "member " + Quoted(orig[i].name) + " starts at " +
                                      std::to_string(start) + ", inside the header (which ends at " +
                                      std::to_string(headerEnd) +
                                      "); a layout like that cannot be followed");
        if (clusters.empty() || start >= clusters.back().end)
            clusters.push_back({start, end, static_cast<std::uint32_t>(k), 0});
        clusters.back().end = std::max(clusters.back().end, end);
        ++clusters.back().count;
        clusterOf[i] = clusters.size() - 1;
    }

    // Where each member's bytes come from. Members that share one file (a name held more than
    // once, or spelt in two cases on a system that does not tell them apart) keep what they
    // held when the file holds the bytes of one of them, the one the unpack wrote; a member
    // that shares bytes with others keeps them when its file holds them.
    enum class Src { File, Original };
    std::vector<Src> src(orig.size(), Src::File);
    std::vector<std::pair<std::size_t, std::size_t>> byFile; // file, member
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone)
            byFile.emplace_back(fileOf[i], i);
    std::sort(byFile.begin(), byFile.end());
    std::vector<std::size_t> group;
    for (std::size_t k = 0; k < byFile.size();) {
        const std::size_t f = byFile[k].first;
        group.clear();
        for (; k < byFile.size() && byFile[k].first == f; ++k)
            group.push_back(byFile[k].second);
        if (group.size() > 1) {
            bool same = false;
            for (std::size_t i : group)
                same = same || SameBytes(files[f], *o.file, orig[i].offset, orig[i].size);
            for (std::size_t i : group)
                src[i] = same ? Src::Original : Src::File;
        } else {
            const std::size_t i = group.front();
            if (clusterOf[i] != kNone && clusters[clusterOf[i]].count > 1 &&
                SameBytes(files[f], *o.file, orig[i].offset, orig[i].size))
                src[i] = Src::Original;
        }
    }
    auto newSize = [&](std::size_t i) -> std::uint64_t {
        return src[i] == Src::Original ? orig[i].size : files[fileOf[i]].size;
    };

    // Padding of the original: every member on a multiple of A, every gap shorter than A.
    std::uint64_t alignment = 0;
    {
        std::uint64_t bits = 0, widest = 0, prev = headerEnd;
        for (const auto& c : clusters) {
            bits |= c.start;
            widest = std::max(widest, c.start - prev);
            prev = c.end;
        }
        const std::uint64_t a = bits & (~bits + 1);
        alignment = std::min(a, kMaxAlignment);
        if (alignment < 2 || widest == 0 || widest >= alignment)
            alignment = 0;
    }

    Plan p;
    p.magic = o.dir.magic;
    // Sized once: vectors grown step by step leave the heap with holes as large as they are.
    p.entries.reserve(orig.size() - missing.size() + added.size());
    p.pieces.reserve(orig.size() - missing.size() + added.size() + 16);
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone)
            p.entries.push_back({orig[i].name, 0, newSize(i)});
    for (std::size_t f : added)
        p.entries.push_back({files[f].name, 0, files[f].size});
    std::vector<std::size_t> outIndex(orig.size(), kNone);
    for (std::size_t i = 0, k = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone)
            outIndex[i] = k++;

    // The header: the bytes after the last name are kept; where the original padded its
    // header to A, so is this one.
    const std::uint64_t dirEnd = DirectoryEnd(p.entries);
    const std::vector<std::uint8_t>& padding = o.padding;
    if (alignment && headerEnd % alignment == 0 && headerEnd - o.dirEnd < alignment) {
        std::size_t used = padding.size();
        while (used > 0 && padding[used - 1] == 0)
            --used;
        p.headerEnd = RoundUp(dirEnd + used, alignment);
    } else {
        p.headerEnd = dirEnd + padding.size();
    }
    p.padding = padding;
    p.padding.resize(p.headerEnd - dirEnd, 0);

    // Through the original in file order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> points{{headerEnd, p.headerEnd}};
    points.reserve(2 * clusters.size() + 1);
    std::uint64_t pos = p.headerEnd, prevEnd = headerEnd;
    auto place = [&](std::size_t outI, Piece piece) {
        const std::uint64_t at = RoundUp(pos, alignment);
        AddGap(p.pieces, 0, 0, at - pos);
        p.entries[outI].offset = at;
        p.pieces.push_back(piece);
        pos = at + piece.length;
    };
    // Members that were empty and have bytes now go where they stood.
    std::vector<std::size_t> grown;
    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone && orig[i].size == 0 && newSize(i) > 0)
            grown.push_back(i);
    std::stable_sort(grown.begin(), grown.end(),
                     [&](std::size_t a, std::size_t b) { return orig[a].offset < orig[b].offset; });
    std::size_t nextGrown = 0;
    auto placeGrown = [&](std::uint64_t upTo) {
        for (; nextGrown < grown.size() && orig[grown[nextGrown]].offset <= upTo; ++nextGrown) {
            const std::size_t i = grown[nextGrown];
            place(outIndex[i],
                  {Piece::From::File, newSize(i), 0, fileOf[i], outIndex[i], true});
        }
    };

    std::vector<std::size_t> kept; // of the cluster at hand, reused
    for (const auto& c : clusters) {
        placeGrown(c.start);
        kept.clear();
        for (std::size_t k = c.first; k < c.first + c.count; ++k)
            if (fileOf[byOffset[k]] != kNone)
                kept.push_back(byOffset[k]);
        if (kept.empty()) {
            // Left out whole, with the gap before it.
            points.emplace_back(c.start, pos);
            points.emplace_back(c.end, pos);
            prevEnd = c.end;
            continue;
        }
        const std::uint64_t gap = c.start - prevEnd;
        const std::uint64_t start = alignment ? RoundUp(pos, alignment) : pos + gap;
        AddGap(p.pieces, prevEnd, gap, start - pos);
        pos = start;
        bool intact = kept.size() == c.count;
        for (std::size_t i : kept)
            intact = intact && (src[i] == Src::Original ||
                                (c.count == 1 && newSize(i) == orig[i].size));
        if (intact) {
            if (c.count == 1 && src[kept.front()] == Src::File) {
                const std::size_t i = kept.front();
                p.pieces.push_back({Piece::From::File, c.end - c.start, 0, fileOf[i], outIndex[i], true});
            } else {
                p.pieces.push_back({Piece::From::Original, c.end - c.start, c.start, 0,
                                    outIndex[kept.front()], true});
            }
            for (std::size_t i : kept)
                p.entries[outIndex[i]].offset = start + (orig[i].offset - c.start);
            pos = start + (c.end - c.start);
        } else {
            // Each source once, one after the other.
            std::map<std::tuple<int, std::uint64_t, std::uint64_t>, std::uint64_t> placed;
            for (std::size_t i : kept) {
                const auto key = src[i] == Src::File
                                     ? std::make_tuple(0, std::uint64_t(fileOf[i]), std::uint64_t(0))
                                     : std::make_tuple(1, std::uint64_t(orig[i].offset),
                                                       std::uint64_t(orig[i].size));
                if (auto it = placed.find(key); it != placed.end()) {
                    p.entries[outIndex[i]].offset = it->second;
                    continue;
                }
                placed.emplace(key, pos);
                p.entries[outIndex[i]].offset = pos;
                if (src[i] == Src::File)
                    p.pieces.push_back({Piece::From::File, newSize(i), 0, fileOf[i], outIndex[i], true});
                else
                    p.pieces.push_back({Piece::From::Original, orig[i].size, orig[i].offset, 0,
                                        outIndex[i], true});
                pos += newSize(i);
            }
        }
        points.emplace_back(c.start, start);
        points.emplace_back(c.end, pos);
        prevEnd = c.end;
    }
    placeGrown(~std::uint64_t(0));
    for (std::size_t k = 0; k < added.size(); ++k) {
        const std::size_t f = added[k];
        const std::size_t outI = p.entries.size() - added.size() + k;
        place(outI, {Piece::From::File, files[f].size, 0, f, outI, true});
    }
    // The bytes after the last member.
    const std::uint64_t tail = o.size - std::max(prevEnd, headerEnd);
    const std::uint64_t newTail = alignment && o.size % alignment == 0 && tail < alignment
                                      ? RoundUp(pos, alignment) - pos
                                      : tail;
    AddGap(p.pieces, std::max(prevEnd, headerEnd), tail, newTail);
    pos += newTail;
    p.total = pos;

    // Empty members stay beside what they stood beside.
    for (std::size_t i = 0; i < orig.size(); ++i) {
        if (fileOf[i] == kNone || newSize(i) != 0 || orig[i].size != 0)
            continue;
        std::uint64_t at = orig[i].offset;
        if (at >= headerEnd) {
            auto next = std::upper_bound(points.begin(), points.end(), at,
                                         [](std::uint64_t v, const auto& pt) { return v < pt.first; });
            const auto& base = *(next - 1);
            at = base.second + (at - base.first);
            if (next != points.end())
                at = std::min(at, next->second);
            at = std::min(at, p.total);
        }
        p.entries[outIndex[i]].offset = at;
    }

    // The length field, in the byte order that reads as the original's length.
    std::copy(o.first.begin() + 4, o.first.end(), p.lengthField.begin());
    // One that reads as neither is kept as it was.
    if (LE32(o.first.data() + 4) == o.size)
        PutLE32(p.lengthField.data(), p.total);
    else if (BE32(o.first.data() + 4) == o.size)
        PutBE32(p.lengthField.data(), p.total);

    for (std::size_t i = 0; i < orig.size(); ++i)
        if (fileOf[i] != kNone && p.entries[outIndex[i]].offset == orig[i].offset &&
            p.entries[outIndex[i]].size == orig[i].size)
            ++p.inPlace;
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

void CheckLimits(const Plan& p, const std::vector<FileItem>& files, const std::string& output) {
    for (const auto& f : files)
        if (f.size > kU32Max)
            MemberTooLarge(std::string(f.path), f.size);
    if (p.total > kU32Max || p.headerEnd > kU32Max || p.entries.size() > kU32Max)
        ArchiveTooLarge(output, p.total);
}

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
    auto stop = [&] {
        if (!progress.cancelled())
            return false;
        out.discard();
        report.cancelled = true;
        return true;
    };
    for (const auto& piece : p.pieces) {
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
            if (f.inOriginal) {
                for (std::uint64_t at = 0; at < piece.length && out.ok(); at += kCopyChunk) {
                    if (at > 0 && stop())
                        return report;
                    out.copyFrom(*original->file, static_cast<std::int64_t>(f.at + at),
                                 std::min(kCopyChunk, piece.length - at));
                }
                break;
            }
            platform::InputFile in{std::string(f.path)};
            if (static_cast<std::uint64_t>(in.size()) != f.size)
                throw BigArchiveError(std::string(f.path), std::nullopt,
                                      "changed while the archive was written (" +
                                          std::to_string(f.size) + " bytes when the folder was read, " +
                                          std::to_string(in.size()) + " now); nothing written");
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

// What a walk handed out, to tell that a later walk of the same folder found the same.
struct WalkSum {
    std::uint64_t count = 0, nameBytes = 0, dataBytes = 0, hash = 14695981039346656037ull;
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

struct Cancelled {};

// A new archive from a folder, in three walks: one to count and check everything, one that
// writes the directory, one that copies the members. Nothing but the walk's own folders is
// held, whatever the number of members; a folder that changes between the walks is an error.
BigPackReport PackNewFromFolder(Scan& s, const std::string& folder, const std::string& output,
                                const std::string& magic, ProgressSink& progress) {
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
    report.warnings = std::move(s.warnings);
    progress.setMaximum(ProgressBar::Files, static_cast<int>(first.count));
    progress.setValue(ProgressBar::Files, 0);
    progress.show();

    platform::OutputFile out(output);
    if (!out.isOpen())
        throw FileAccessError(output, std::nullopt, out.error());
    out.reserve(total);
    std::vector<std::uint8_t> buffer(magic.begin(), magic.end());
    buffer.resize(8);
    PutLE32(buffer.data() + 4, total);
    PutBE32(buffer, first.count);
    PutBE32(buffer, headerEnd);
    WalkSum second;
    std::uint64_t at = headerEnd;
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
    if (out.ok() && !(third == first))
        throw changed();
    if (!out.close())
        throw FileAccessError(output, std::nullopt, out.error());
    return report;
}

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

BigPackReport Pack(std::vector<FileItem> files, const std::string& folder,
                   const std::string& output, const BigPackOptions& options,
                   ProgressSink& progress, std::vector<std::string> warnings,
                   std::unique_ptr<Original> original) {
    for (const auto& f : files)
        if (std::string why = f.inOriginal ? std::string() : BigNameProblem(f.name); !why.empty())
            throw BigArchiveError(std::string(f.path), std::nullopt,
                                  "cannot be stored as " + Quoted(f.name) + ": " + why +
                                      "; nothing written");
    std::sort(files.begin(), files.end(),
              [](const FileItem& a, const FileItem& b) { return BigNameBefore(a.name, b.name); });
    for (std::size_t i = 1; i < files.size() && !original; ++i)
        if (Fold(files[i - 1].name) == Fold(files[i].name))
            throw BigArchiveError(folder, std::nullopt,
                                  Quoted(files[i - 1].name) + " and " + Quoted(files[i].name) +
                                      " differ only in case or separators, and an archive's "
                                      "readers find only one of them; nothing written");
    Plan plan;
    if (original) {
        if (!options.format.empty() && options.format != original->dir.magic)
            throw BigArchiveError(original->path, std::nullopt,
                                  "is a " + original->dir.magic + " archive; it cannot be followed into " +
                                      options.format + "; nothing written");
        plan = PlanLike(*original, files, folder, options, warnings);
    } else {
        plan = PlanNew(files, options.format.empty() ? "BIGF" : options.format);
    }
    CheckLimits(plan, files, output);
    BigPackReport report = Write(plan, files, original.get(), output, progress);
    report.warnings = std::move(warnings);
    return report;
}

} // namespace

std::string BigNameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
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
    const std::string fa = AsciiLower(std::string(a)), fb = AsciiLower(std::string(b));
    return fa != fb ? fa < fb : a < b;
}

BigPackReport PackBIG(const std::string& folder, const std::string& output,
                      const BigPackOptions& options, ProgressSink& progress) {
    CheckOutput(output, options);
    if (std::string why = platform::FolderProblem(folder); !why.empty())
        throw FileAccessError(folder, std::nullopt, why);
    std::unique_ptr<Original> original;
    if (!options.like.empty())
        original = std::make_unique<Original>(ReadOriginal(options.like));

    Scan s;
    s.root = folder;
    s.rootResolved = platform::ResolvedPath(folder);
    for (const std::string* path : {&output, &options.like})
        if (!path->empty())
            if (auto id = platform::FolderIdentity(*path))
                s.skip.push_back(*id);
    s.outFolderResolved = platform::ResolvedPath(FolderOf(output));
    s.outTempPrefix = "." + FileNameOf(output) + ".";
    if (auto id = platform::FolderIdentity(folder))
        s.walking.push_back(*id);
    if (!original)
        return PackNewFromFolder(s, folder, output, options.format.empty() ? "BIGF" : options.format,
                                 progress);
    s.caseTwinsRefused = false;
    TextStore texts;
    std::vector<FileItem> files;
    Walk(
        s, folder, "",
        [&](const std::string& name, const std::string& path, std::uint64_t size) {
            files.push_back({texts.add(name), texts.add(path), size});
        },
        true);
    files.shrink_to_fit();
    return Pack(std::move(files), folder, output, options, progress, std::move(s.warnings),
                std::move(original));
}

BigPackReport PackBIGFiles(std::vector<BigSource> sources, const std::string& output,
                           const BigPackOptions& options, ProgressSink& progress) {
    CheckOutput(output, options);
    std::unique_ptr<Original> original;
    if (!options.like.empty())
        original = std::make_unique<Original>(ReadOriginal(options.like));
    std::vector<FileItem> files;
    files.reserve(sources.size());
    for (auto& s : sources) {
        const std::int64_t size = platform::FileSize(s.path);
        if (size < 0 || platform::IsFolder(s.path))
            throw FileAccessError(s.path, std::nullopt, "not a file that can be read; nothing written");
        files.push_back({s.name, s.path, static_cast<std::uint64_t>(size)});
    }
    return Pack(std::move(files), "the list of files", output, options, progress, {},
                std::move(original));
}

BigPackReport RepackBIG(const std::string& originalPath,
                        const std::vector<BigReplacement>& replacements, const std::string& output,
                        const BigPackOptions& options, ProgressSink& progress) {
    BigPackOptions opts = options;
    opts.like = originalPath;
    const auto outputId = platform::FolderIdentity(output);
    if (outputId && outputId == platform::FolderIdentity(originalPath))
        opts.replace = true; // saved over itself
    CheckOutput(output, opts);
    auto original = std::make_unique<Original>(ReadOriginal(originalPath));
    const auto& entries = original->dir.entries;

    // The folder that an unpack gives, without writing it: one file for each name (with "/"
    // and "\" alike), holding the bytes of the first member of that name, then the
    // replacements put in.
    TextStore texts;
    std::vector<FileItem> files;
    std::unordered_map<std::string_view, std::size_t> fileOfName;
    std::vector<std::size_t> fileOfMember(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string name = entries[i].name;
        std::replace(name.begin(), name.end(), '/', '\\');
        auto it = fileOfName.find(name);
        if (it == fileOfName.end()) {
            const std::string_view stored = texts.add(name);
            const std::string_view shown =
                texts.add(originalPath + ": member " + Quoted(entries[i].name));
            files.push_back({stored, shown, entries[i].size, entries[i].offset, true});
            it = fileOfName.emplace(stored, files.size() - 1).first;
        }
        fileOfMember[i] = it->second;
    }
    std::vector<bool> replaced(files.size(), false);
    for (const auto& r : replacements) {
        if (r.member >= entries.size())
            throw BigArchiveError(originalPath, std::nullopt,
                                  "has no member " + std::to_string(r.member) + " (it holds " +
                                      std::to_string(entries.size()) + "); nothing written");
        const std::size_t f = fileOfMember[r.member];
        if (replaced[f])
            throw BigArchiveError(originalPath, std::nullopt,
                                  "member " + Quoted(entries[r.member].name) +
                                      " is given new bytes twice; nothing written");
        const std::int64_t size = platform::FileSize(r.path);
        if (size < 0 || platform::IsFolder(r.path))
            throw FileAccessError(r.path, std::nullopt,
                                  "not a file that can be read; nothing written");
        replaced[f] = true;
        files[f].path = texts.add(r.path);
        files[f].size = static_cast<std::uint64_t>(size);
        files[f].at = 0;
        files[f].inOriginal = false;
    }
    fileOfName = {};
    return Pack(std::move(files), originalPath, output, opts, progress, {}, std::move(original));
}

BigArchiveInfo ReadBigArchive(const std::string& path) {
    Original o = ReadOriginal(path);
    BigArchiveInfo info;
    info.magic = o.dir.magic;
    info.headerEnd = o.dir.headerSize;
    info.fileSize = o.size;
    info.lengthField = LE32(o.first.data() + 4) == o.size   ? "little-endian"
                       : BE32(o.first.data() + 4) == o.size ? "big-endian"
                                                           : "neither";
    info.members.reserve(o.dir.entries.size());
    for (auto& e : o.dir.entries)
        info.members.push_back({std::move(e.name), e.offset, e.size});
    return info;
}

} // namespace morvane
