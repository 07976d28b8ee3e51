/*
 * Reads the directory of a BIG archive into a listing, tells what a member holds from its leading
 * bytes, and opens or copies members in place. Both ListArchive overloads and MemberSource go
 * through ReadListing; the listings ask for sniffing, while MemberSource needs just names and
 * places and skips those reads. MemberSource repeats the step from directory to span once for each
 * index of its chain, so a nested archive is read through the sources before it. WriteSourceTo can
 * then copy any such source to a file.
 */
#include "BigMembers.h"

#include "ssh/Compression.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/Platform.h"
#include "tools/impbig/BigArchive.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane {

namespace {

// Both the size of the read buffer in ReadListing and the limit SniffMember puts on its input, so
// a result does not depend on how many bytes a caller passes.
constexpr std::size_t kSniffBytes = 32;

// The size test must come first: it covers the memcmp and the look at b[3]. "SHPI" passes, "SHPA"
// does not.
bool IsShapeMagic(std::span<const std::uint8_t> b) {
    if (b.size() < 4 || std::memcmp(b.data(), "SHP", 3) != 0)
        return false;
    return std::string_view("SIPXM").find(static_cast<char>(b[3])) != std::string_view::npos;
}

// Takes four bytes unchecked, so call it after a test that has proved they are there, as
// IsShapeMagic does.
std::string MagicText(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), 4);
}

} // namespace

MemberKind SniffMember(std::span<const std::uint8_t> first, std::string& type) {
    first = first.first(std::min(first.size(), kSniffBytes));
    if (first.empty()) {
        type = "empty";
        return MemberKind::Empty;
    }
    // Plain magics are tried before the compression header, so a member that starts with one is
    // never reported as compressed.
    if (IsShapeMagic(first)) {
        type = "shape (" + MagicText(first) + ")";
        return MemberKind::Shape;
    }
    if (first.size() >= 4 &&
        (std::memcmp(first.data(), "BIGF", 4) == 0 || std::memcmp(first.data(), "BIG4", 4) == 0)) {
        type = "BIG archive (" + MagicText(first) + ")";
        return MemberKind::Archive;
    }
    const CompressionHeader header = ReadCompressionHeader(first);
    if (header.compressed) {
        type = header.method;
        // The first command of a RefPack stream has nothing to copy from yet: an encoder
        // opens with a run of literals (E0 to FB: 4 to 112 bytes), which then starts with the
        // magic of what was packed.
        const bool refPack = (header.signature & 0xFF) == 0xFB &&
                             ((header.signature >> 8) & 0x7E) == 0x10;
        // The mask 0x7E leaves out the top and bottom bits of the second signature byte, so 10,
        // 11, 90 and 91 before FB all count as RefPack. The 5 is one command byte and four bytes
        // of magic: with a header of 5 bytes, at least 10 must be at hand. A shorter input stays
        // Compressed.
        if (refPack && header.headerSize > 0 && header.headerSize + 5 <= first.size()) {
            const std::uint8_t command = first[header.headerSize];
            const auto literals = first.subspan(header.headerSize + 1);
            if (command >= 0xE0 && command <= 0xFB && IsShapeMagic(literals)) {
                type += ", shape (" + MagicText(literals) + ")";
                return MemberKind::CompressedShape;
            }
        }
        return MemberKind::Compressed;
    }
    type = "other";
    return MemberKind::Other;
}

ArchiveListing ListArchive(const std::string& path) {
    FileSource file(path);
    return ListArchive(file);
}

namespace {

// The directory of the archive in `source`; with `sniff`, each member's type from its first
// bytes (a read for each member), otherwise none.
ArchiveListing ReadListing(ByteSource& source, bool sniff) {
    impbig::BigDirectory directory;
    // The directory reader knows offsets but not which source it reads. Its format errors are
    // rethrown with the source's name, which for a nested archive is the label of the whole chain;
    // other exceptions pass through as they are.
    try {
        directory = impbig::ReadBigDirectory(
            static_cast<std::uint64_t>(source.size()),
            [&source](std::uint64_t offset, void* dst, std::size_t n) {
                return source.readAt(static_cast<std::int64_t>(offset), dst, n);
            });
    } catch (const impbig::BigFormatError& e) {
        throw BigArchiveError(source.name(), static_cast<std::int64_t>(e.offset()), e.what());
    }
    ArchiveListing listing;
    listing.path = source.name();
    listing.magic = directory.magic;
    listing.fileSize = static_cast<std::uint64_t>(source.size());
    listing.members.reserve(directory.entries.size());
    std::array<std::uint8_t, kSniffBytes> first{};
    for (impbig::BigEntry& e : directory.entries) {
        ListedMember listed;
        listed.name = std::move(e.name);
        listed.offset = e.offset;
        listed.size = e.size;
        if (sniff) {
            // An empty member costs no read. The buffer is shared by all members, so the span
            // handed on ends at `got`: after a short read, bytes left from the member before are
            // not looked at.
            const std::size_t want = std::min<std::size_t>(e.size, first.size());
            const std::size_t got = want == 0 ? 0 : source.readAt(e.offset, first.data(), want);
            listed.kind =
                SniffMember(std::span<const std::uint8_t>(first.data(), got), listed.type);
        }
        listing.members.push_back(std::move(listed));
    }
    return listing;
}

} // namespace

ArchiveListing ListArchive(ByteSource& source) {
    return ReadListing(source, true);
}

// With an empty chain, bytes() is the archive file itself and entry() stays at its defaults. Since
// nothing is sniffed here, the entry's kind stays Other and its type empty, whatever the member
// holds.
MemberSource::MemberSource(const std::string& archive, const std::vector<int>& chain) {
    sources_.push_back(std::make_unique<FileSource>(archive));
    for (const int member : chain) {
        // This reference outlasts the push_back below: the vector may move its pointers, but the
        // source they point to stays where it is.
        ByteSource& holder = *sources_.back();
        ArchiveListing listing = ReadListing(holder, false);
        // Indexes count from 0 and the message from 1: index 3 in an archive of three members
        // gives "holds 3 members, not a member number 4".
        if (member < 0 || static_cast<std::size_t>(member) >= listing.members.size())
            throw BigArchiveError(holder.name(), std::nullopt,
                                  "holds " + std::to_string(listing.members.size()) +
                                      " members, not a member number " + std::to_string(member + 1));
        entry_ = std::move(listing.members[static_cast<std::size_t>(member)]);
        // The name goes in before the span is made, so that the span's label ends with this
        // member.
        names_.push_back(entry_.name);
        sources_.push_back(std::make_unique<SpanSource>(holder, entry_.offset, entry_.size,
                                                        MemberLabel(archive, names_)));
    }
}

MemberSource::~MemberSource() {
    // Each span reads through the source before it: the last goes first.
    while (!sources_.empty())
        sources_.pop_back();
}

ByteSource& MemberSource::bytes() {
    return *sources_.back();
}

std::string MemberLabel(const std::string& archive, const std::vector<std::string>& names) {
    std::string label = archive;
    for (const std::string& name : names)
        label += " > " + name;
    return label;
}

// Copies in blocks of 1 MiB: 2.5 MiB take two full reads and one of half a block. A source of no
// bytes skips the loop and still opens and closes the output. A failed write ends the loop through
// ok(), and the result of close() decides whether to throw.
void WriteSourceTo(ByteSource& from, const std::string& path) {
    platform::OutputFile out(path);
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    const std::int64_t size = from.size();
    for (std::int64_t at = 0; at < size && out.ok();) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size())));
        const std::size_t got = from.readAt(at, buffer.data(), want);
        if (got != want)
            throw FileAccessError(from.name(), at + static_cast<std::int64_t>(got),
                                  "ended before its " + std::to_string(size) + " bytes");
        out.write(buffer.data(), got);
        at += static_cast<std::int64_t>(got);
    }
    if (!out.close())
        throw FileAccessError(path, std::nullopt, out.error());
}

// Either separator counts, whichever comes last: "art\hud.ssh" gives "hud.ssh". A name that ends
// in a separator gives an empty string.
std::string MemberFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

} // namespace morvane
