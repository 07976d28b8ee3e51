#include "BigMembers.h"

#include "ssh/Compression.h"
#include "support/ByteSource.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvane {

namespace {

constexpr std::size_t kSniffBytes = 32;

bool IsShapeMagic(std::span<const std::uint8_t> b) {
    if (b.size() < 4 || std::memcmp(b.data(), "SHP", 3) != 0)
        return false;
    return std::string_view("SIPXM").find(static_cast<char>(b[3])) != std::string_view::npos;
}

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
    BigArchiveInfo info = ReadBigArchive(path);
    ArchiveListing listing;
    listing.path = path;
    listing.magic = info.magic;
    listing.fileSize = info.fileSize;
    listing.members.reserve(info.members.size());
    FileSource file(path);
    std::array<std::uint8_t, kSniffBytes> first{};
    for (BigMemberInfo& m : info.members) {
        ListedMember listed;
        listed.name = std::move(m.name);
        listed.offset = m.offset;
        listed.size = m.size;
        const std::size_t want = std::min<std::size_t>(m.size, first.size());
        const std::size_t got = want == 0 ? 0 : file.readAt(m.offset, first.data(), want);
        listed.kind = SniffMember(std::span<const std::uint8_t>(first.data(), got), listed.type);
        listing.members.push_back(std::move(listed));
    }
    return listing;
}

std::string MemberFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

} // namespace morvane
