#pragma once

// The members of a BIG archive as the archive window lists them: each member's name, place
// and size from the archive's directory (ReadBigArchive), and what it holds, told from its
// first bytes: a shape file (SSH/FSH), one compressed with RefPack, another archive, or
// something else. Nothing here knows of Qt.

#include "unpack/PackBIG.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class ByteSource;

enum class MemberKind : std::uint8_t {
    Shape,           // starts with a shape file's magic: SHPS, SHPI, SHPP, SHPX, SHPM
    CompressedShape, // RefPack whose first literals are a shape file's magic
    Compressed,      // another EA compression, or RefPack that does not tell what it holds
    Archive,         // BIGF or BIG4: an archive inside the archive
    Empty,           // no bytes
    Other,
};

struct ListedMember {
    std::string name; // as stored, folders separated by "\"
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    MemberKind kind = MemberKind::Other;
    std::string type; // what the list says: "shape (SHPI)", "RefPack (10 FB), shape (SHPS)", ...
};

struct ArchiveListing {
    std::string path;
    std::string magic;
    std::uint64_t fileSize = 0;
    std::vector<ListedMember> members; // in directory order
};

// The kind and the type text of a member from its first bytes (up to 32 are looked at).
MemberKind SniffMember(std::span<const std::uint8_t> first, std::string& type);

// Reads the archive's directory and the first bytes of every member. Throws BigArchiveError
// for a file that is not an archive or whose directory the file cannot hold (a member past
// its end among them), FileAccessError for one that cannot be read.
ArchiveListing ListArchive(const std::string& path);
// The same for the archive that `source` holds (a file, or a member of another archive): the
// directory is read by the archive tool's own reader, and its faults name source.name().
ArchiveListing ListArchive(ByteSource& source);

// A member inside an archive, or inside an archive inside it: the archive file opened, then
// each member of `chain` (0-based; the first in the file's directory, each next one in the
// archive that the one before holds) read in place as a span of the one before. Throws what
// ListArchive throws for any archive of the chain, and BigArchiveError for an index that its
// archive does not hold.
class MemberSource {
  public:
    MemberSource(const std::string& archive, const std::vector<int>& chain);
    ~MemberSource();
    MemberSource(const MemberSource&) = delete;
    MemberSource& operator=(const MemberSource&) = delete;
    // The last member's bytes.
    ByteSource& bytes();
    // Its entry in the archive that holds it (name, offset and size there).
    const ListedMember& entry() const { return entry_; }
    // The names of the members of the chain, as stored.
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::unique_ptr<ByteSource>> sources_; // the file, then each span
    ListedMember entry_;
    std::vector<std::string> names_;
};

// "ARCHIVE > MEMBER", with one "> NAME" for each member of a chain: how messages name it.
std::string MemberLabel(const std::string& archive, const std::vector<std::string>& names);

// Writes every byte of `from` to a new file at path (in one step, as platform::OutputFile
// does); throws FileAccessError when it cannot.
void WriteSourceTo(ByteSource& from, const std::string& path);

// Whether a shape file may be read from a member of this kind (the viewer tries compressed
// members too: their first bytes do not always tell).
inline bool OpensAsShape(MemberKind kind) {
    return kind == MemberKind::Shape || kind == MemberKind::CompressedShape ||
           kind == MemberKind::Compressed;
}

// The last part of a member's name, after its last "\" or "/": the file name that exports
// and saved copies take.
std::string MemberFileName(std::string_view name);

} // namespace morvane
