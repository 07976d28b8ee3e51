// libFuzzer target for the strict SSH reader, from memory. Any bytes give a container or an
// SshFormatError; nothing else may escape. A container that comes back must hold exactly
// the bytes the file has where its layout says (header, directory, three blocks and two
// trailers per slot, each block's data as long as its size field says), and reading into a
// container that still holds an earlier file must give the same as reading into a fresh one.

#include "FuzzCheck.h"
#include "ssh/SHPMod.h"
#include "support/ByteSource.h"
#include "support/Errors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

using namespace morvane;

namespace {

std::uint32_t U24(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}
std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}
std::int16_t I16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// The block at `at` must be the one the reader returned; gives the offset after it.
std::size_t CheckBlock(std::span<const std::uint8_t> file, std::size_t at, const SSHBlock& b) {
    FUZZ_CHECK(at + 16 <= file.size(), "a block header lies inside the file");
    const std::uint8_t* h = file.data() + at;
    const std::uint32_t size = U24(h + 1);
    FUZZ_CHECK(size > 16, "a block that was read has data");
    FUZZ_CHECK(at + size <= file.size(), "a block that was read lies inside the file");
    FUZZ_CHECK(b.id == h[0] && ReadUInt24(b.size) == static_cast<std::int32_t>(size),
               "block id and size as stored");
    FUZZ_CHECK(b.width == I16(h + 4) && b.height == I16(h + 6), "width and height as stored");
    FUZZ_CHECK(std::equal(b.extra.begin(), b.extra.end(), h + 8), "extra bytes as stored");
    FUZZ_CHECK(b.data.size() == size - 16, "block data as long as its size field says");
    FUZZ_CHECK(std::equal(b.data.begin(), b.data.end(), h + 16), "block data as stored");
    return at + size;
}

void CheckAgainstFile(std::span<const std::uint8_t> file, const SSHContainer& c) {
    FUZZ_CHECK(file.size() >= 16, "a file that was read has a header");
    FUZZ_CHECK(std::equal(c.magic.begin(), c.magic.end(), file.data()), "magic as stored");
    FUZZ_CHECK(c.fileLength == I32(file.data() + 4), "length field as stored");
    FUZZ_CHECK(c.count == I32(file.data() + 8), "count as stored");
    FUZZ_CHECK(c.count >= 1, "a container has a slot");
    const auto count = static_cast<std::size_t>(c.count);
    FUZZ_CHECK(c.entries.size() == count && c.slots.size() == count,
               "one entry and one slot per counted slot");
    FUZZ_CHECK(c.layout == SSHLayout::Strict && c.chains.empty() && c.compression.empty(),
               "the strict reader leaves a strict container");
    FUZZ_CHECK(16 + 8 * count <= file.size(), "the directory lies inside the file");
    std::size_t dataBytes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* e = file.data() + 16 + 8 * k;
        const SSHDirEntry& entry = c.entries[k];
        FUZZ_CHECK(std::equal(entry.name.begin(), entry.name.end(), e), "slot name as stored");
        FUZZ_CHECK(entry.offset == I32(e + 4) && entry.offset >= 0, "slot offset as stored");
        const SSHSlot& s = c.slots[k];
        std::size_t at = static_cast<std::size_t>(entry.offset);
        at = CheckBlock(file, at, s.image);
        at = CheckBlock(file, at, s.palette);
        at = CheckBlock(file, at, s.thirdBlock);
        FUZZ_CHECK(at + 32 <= file.size(), "the trailers lie inside the file");
        const std::uint8_t* t = file.data() + at;
        FUZZ_CHECK(s.trailerAId == t[0] && s.trailerBId == t[16], "trailer ids as stored");
        FUZZ_CHECK(std::equal(s.trailerASize.begin(), s.trailerASize.end(), t + 1) &&
                       std::equal(s.trailerBSize.begin(), s.trailerBSize.end(), t + 17),
                   "trailer sizes as stored");
        for (std::size_t v = 0; v < 3; ++v)
            FUZZ_CHECK(s.trailerAValues[v] == I32(t + 4 + 4 * v), "trailer values as stored");
        FUZZ_CHECK(std::equal(s.trailerBBytes.begin(), s.trailerBBytes.end(), t + 20),
                   "trailer bytes as stored");
        dataBytes += s.image.data.size() + s.palette.data.size() + s.thirdBlock.data.size();
    }
    // Overlapping slots may repeat bytes, but only within the reader's memory budget.
    FUZZ_CHECK(dataBytes <= 4 * file.size() + 64 * 1024 * 1024, "memory within the budget");
}

bool SameSlots(const SSHContainer& a, const SSHContainer& b) {
    auto sameBlock = [](const SSHBlock& x, const SSHBlock& y) {
        return x.id == y.id && x.size == y.size && x.width == y.width && x.height == y.height &&
               x.extra == y.extra && x.data == y.data;
    };
    if (a.count != b.count || a.slots.size() != b.slots.size() ||
        a.entries.size() != b.entries.size() || a.path != b.path || a.fileName != b.fileName)
        return false;
    for (std::size_t k = 0; k < a.slots.size(); ++k) {
        const SSHSlot& x = a.slots[k];
        const SSHSlot& y = b.slots[k];
        if (a.entries[k].name != b.entries[k].name || a.entries[k].offset != b.entries[k].offset ||
            !sameBlock(x.image, y.image) || !sameBlock(x.palette, y.palette) ||
            !sameBlock(x.thirdBlock, y.thirdBlock) || x.trailerAValues != y.trailerAValues ||
            x.trailerBBytes != y.trailerBBytes)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    MemorySource source(file, "fuzz.ssh");
    SSHContainer fresh;
    bool read = false;
    try {
        ReadSSH(source, fresh);
        read = true;
    } catch (const SshFormatError& e) {
        FUZZ_CHECK(e.file() == "fuzz.ssh", "a format error names the file");
    }
    // The container of the previous input, read again: nothing of it may survive a read.
    static SSHContainer reused;
    bool readAgain = false;
    try {
        ReadSSH(source, reused);
        readAgain = true;
    } catch (const SshFormatError&) {
    }
    FUZZ_CHECK(read == readAgain, "a reused container is read like a fresh one");
    if (!read)
        return 0;
    FUZZ_CHECK(fresh.path == "fuzz.ssh" && fresh.fileName == "fuzz.ssh", "the source's name");
    CheckAgainstFile(file, fresh);
    FUZZ_CHECK(SameSlots(fresh, reused), "a reused container holds only the new file");
    return 0;
}
