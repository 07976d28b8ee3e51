// libFuzzer target for the BIG directory reader of impbig.exe, from memory. Any bytes give a
// directory or a BigFormatError; nothing else may escape. A directory that comes back must
// be exactly what the bytes hold: magic, count and header size as stored, entries laid one
// after the other from offset 16 with their offset, size and NUL-terminated name as stored,
// all inside the header, every member inside the file. The name checks run on every name:
// a printed name holds no control character, and a name that passes the member check has no
// part that could leave its folder.

#include "BigArchive.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

using namespace impbig;

namespace {

std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void CheckName(const std::string& name) {
    for (char c : Printable(name))
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                   "a printed name holds no control character");
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? '\'' : c;
    const std::string listed = ListedName(name);
    FUZZ_CHECK(listed == name || listed == quoted,
               "a listed name is the name, or the name quoted without its double quotes");
    if (MemberPathProblem(name).empty()) {
        FUZZ_CHECK(!name.empty() && name.front() != '\\' && name.front() != '/',
                   "an accepted member name is relative");
        FUZZ_CHECK(name.find(':') == std::string::npos, "an accepted member name has no drive");
        for (const auto& part : PathParts(name))
            FUZZ_CHECK(!part.empty() && part != "." && part != "..",
                       "an accepted member name stays in its folder");
    }
    const std::string temp = TemporaryMemberName(name, "AbC123");
    FUZZ_CHECK(temp.size() <= 255 && IsTemporaryMemberName(temp),
               "a temporary name fits one folder entry and is recognised");
}

} // namespace

// The reader that reads the header bit by bit, as far as its entries go, gives what the
// reader of the whole header gives: the same directory, or a fault at the same offset.
void CheckReadByParts(std::span<const std::uint8_t> file, const BigDirectory* whole,
                      std::uint64_t faultAt) {
    const BigReadAt readAt = [&](std::uint64_t offset, void* dst, std::size_t n) {
        const std::size_t k =
            offset >= file.size() ? 0 : std::min<std::size_t>(n, file.size() - offset);
        if (k > 0)
            std::memcpy(dst, file.data() + offset, k);
        return k;
    };
    try {
        const BigDirectory parts = ReadBigDirectory(file.size(), readAt);
        FUZZ_CHECK(whole != nullptr, "read by parts only what the whole header gives");
        FUZZ_CHECK(parts.magic == whole->magic && parts.headerSize == whole->headerSize &&
                       parts.entries.size() == whole->entries.size(),
                   "the same directory read by parts");
        for (std::size_t i = 0; i < parts.entries.size(); ++i)
            FUZZ_CHECK(parts.entries[i].offset == whole->entries[i].offset &&
                           parts.entries[i].size == whole->entries[i].size &&
                           parts.entries[i].name == whole->entries[i].name,
                       "the same entries read by parts");
    } catch (const BigFormatError& e) {
        FUZZ_CHECK(whole == nullptr && e.offset() == faultAt, "the same fault read by parts");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    BigDirectory d;
    try {
        d = ParseBigDirectory(file);
    } catch (const BigFormatError& e) {
        FUZZ_CHECK(e.offset() <= size, "a fault lies inside the file");
        CheckReadByParts(file, nullptr, e.offset());
        return 0;
    }
    CheckReadByParts(file, &d, 0);
    FUZZ_CHECK(size >= 16, "a directory that was read has a header");
    FUZZ_CHECK(std::memcmp(d.magic.data(), data, 4) == 0 && d.magic.size() == 4, "magic as stored");
    FUZZ_CHECK(d.magic == "BIGF" || d.magic == "BIG4", "only the two magics are read");
    FUZZ_CHECK(d.headerSize == BE32(data + 12) && d.headerSize >= 16 && d.headerSize <= size,
               "header size as stored, inside the file");
    FUZZ_CHECK(d.entries.size() == BE32(data + 8), "one entry per counted entry");
    std::size_t at = 16;
    for (const auto& e : d.entries) {
        FUZZ_CHECK(at + 8 + e.name.size() + 1 <= d.headerSize, "an entry lies inside the header");
        FUZZ_CHECK(e.offset == BE32(data + at) && e.size == BE32(data + at + 4),
                   "offset and size as stored");
        FUZZ_CHECK(std::memcmp(e.name.data(), data + at + 8, e.name.size()) == 0 &&
                       data[at + 8 + e.name.size()] == 0,
                   "name as stored, up to its NUL");
        FUZZ_CHECK(std::uint64_t(e.offset) + e.size <= size, "a member lies inside the file");
        at += 8 + e.name.size() + 1;
        CheckName(e.name);
    }
    // The reader from a prefix holding only the header gives the same directory.
    const BigDirectory again = ParseBigDirectory(file.first(d.headerSize), size);
    FUZZ_CHECK(again.entries.size() == d.entries.size(), "the header alone is enough");
    return 0;
}
