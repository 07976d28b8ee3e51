#pragma once

// The BIG archive directory and the checks impbig.exe makes on names, kept apart from the
// program so that tests and fuzzers can run them from memory.
//
// BIG layout: magic "BIGF" or "BIG4"; the archive size (u32, written little-endian by some
// tools and big-endian by others; it is not needed and not trusted: every check is made
// against the real length of the file); the entry count and the header size (u32
// big-endian); then per entry the member's offset and size (u32 big-endian) and its name,
// NUL-terminated, with folders separated by backslashes. The directory lies inside the
// header, and every member inside the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace impbig {

inline constexpr std::uint64_t kBigHeaderSize = 16;

struct BigEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string name;
};

struct BigDirectory {
    std::string magic;
    std::uint32_t headerSize = 0;
    std::vector<BigEntry> entries;
};

// A directory that the file cannot hold. offset is where in the file the fault lies.
class BigFormatError : public std::runtime_error {
  public:
    BigFormatError(std::uint64_t offset, const std::string& what)
        : std::runtime_error(what), offset_(offset) {}
    std::uint64_t offset() const noexcept { return offset_; }

  private:
    std::uint64_t offset_;
};

// The header size the directory claims, from the first 16 bytes of a file of fileSize bytes,
// checked against the file. Throws BigFormatError for a file too short, a wrong magic, or a
// header size below 16 or past the end of the file.
std::uint32_t BigHeaderSizeOf(std::span<const std::uint8_t> first16, std::uint64_t fileSize);

// Parses the directory from the bytes at the start of a file of fileSize bytes. `head` must
// hold at least the header (BigHeaderSizeOf); more is ignored. Every field is checked before
// it is used: entries that the header cannot hold, a name not terminated inside it, and a
// member that runs past fileSize are a BigFormatError. Nothing is allocated beyond what the
// header holds.
BigDirectory ParseBigDirectory(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// The same for an archive held whole in memory.
inline BigDirectory ParseBigDirectory(std::span<const std::uint8_t> file) {
    return ParseBigDirectory(file, file.size());
}

// Reads bytes of the archive: up to n bytes at offset into dst, the number read (fewer only at
// the end of the file). It throws for a read error.
using BigReadAt = std::function<std::size_t(std::uint64_t offset, void* dst, std::size_t n)>;

// The directory of an archive of fileSize bytes, read through readAt as far as its entries
// go and no further: the header size bounds the read, but a header that declares more bytes
// than its entries take (up to 4 GiB) costs no more than those entries. The checks and
// errors are those of ParseBigDirectory.
BigDirectory ReadBigDirectory(std::uint64_t fileSize, const BigReadAt& readAt);

// One line of an extraction list, "MEMBER PATH", resolved against the archive's directory.
// MEMBER is the text before the first blank, unless a longer text before a later blank is
// the name of a member and PATH then ends with that name (folders "\" or "/" alike): so a
// member whose name holds blanks is found whole. A line may start with a tab, the member's
// number in the directory (1 for the first) and a tab: that picks one of several members of
// the same name, and MEMBER must then be that member's name.
struct ListRequest {
    std::size_t member = 0; // index into the directory's entries, when problem is empty
    std::string name;       // MEMBER as the line gives it
    std::string target;     // PATH
    std::string problem;    // why the line names no member; empty when it does
    bool noSuchMember = false; // the problem is "holds no member ...", said of the archive
};
// The members of a directory by name (the first of equal names), for ResolveListLine. It
// refers to the directory's names, so the directory must outlive it.
class BigNameIndex {
  public:
    explicit BigNameIndex(const BigDirectory& directory);
    // The index of the first member of that name, or nullptr.
    const std::size_t* find(std::string_view name) const;

  private:
    std::unordered_map<std::string_view, std::size_t> first_;
};
ListRequest ResolveListLine(std::string_view line, const BigDirectory& directory,
                            const BigNameIndex& index);

// A name or path as it may be printed in a message: control characters (below 0x20, and
// 0x7F) appear as \xHH.
std::string Printable(std::string_view text);

// The name as one field of the listing. The listing is read back as comma-separated fields,
// so a name that the field rule would not give back whole (a comma, a line end, a leading
// blank or double quote, or an empty name) is written inside double quotes, and each double
// quote in such a name is listed as "'" (a quoted field cannot hold one).
std::string ListedName(std::string_view name);

// Why a member name (folders separated by "\" or "/") cannot be written below a folder, or
// empty when it can: an empty name or part, "." or "..", an absolute path, a drive letter or
// any ":", a control character, or a part that Windows reserves for a device (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, with or without an extension, in any case).
std::string MemberPathProblem(std::string_view name);

// The parts of a member name between its separators ("\" or "/").
std::vector<std::string> PathParts(std::string_view name);

// The name under which a member is written before it is put in place beside `name`:
// ".NAME.impbig-XXXXXX" with the six characters given. Leftovers of a run that was killed
// have this form and are never taken for members.
std::string TemporaryMemberName(std::string_view name, std::string_view random6);
bool IsTemporaryMemberName(std::string_view name);

} // namespace impbig
