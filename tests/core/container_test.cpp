// The model of a file (header, directory, slots as chains of records, gaps) for both layouts.

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "ssh/Container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// Reads the model from memory. content is filled with the unpacked file when the input is
// compressed and stays empty otherwise, so offsets in the model refer to content in the first case
// and to bytes in the second.
Container Model(const ByteBuffer& bytes, ByteBuffer& content) {
    MemorySource source(bytes, "test.ssh");
    return ReadContainer(source, content);
}

// Header and directory, every record and every gap: together they cover the content once,
// in order, with nothing left over.
void ExpectTiles(const Container& m) {
    // Pieces are pairs of start and end, the end being one past the last byte. The first covers
    // the header and the directory.
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces{{0, m.directoryEnd()}};
    for (const auto& s : m.slots)
        for (const auto& r : s.records)
            pieces.emplace_back(r.offset, r.end());
    for (const auto& g : m.gaps)
        pieces.emplace_back(g.offset, g.offset + g.bytes);
    // Pairs sort by start and then by end, so an empty piece comes before a longer one at the same
    // offset and does not break the chain.
    std::sort(pieces.begin(), pieces.end());
    std::int64_t at = 0;
    for (const auto& [from, to] : pieces) {
        // Fails both for a hole and for an overlap, as a piece must start exactly where the one
        // before it ended.
        EXPECT_EQ(from, at) << "a piece starts at " << from;
        at = to;
    }
    EXPECT_EQ(at, m.contentBytes);
}

void ExpectHeaderAsStored(const ContainerRecord& r, const ByteBuffer& bytes) {
    // Guards the comparison below, which would read past the buffer if a record claimed more bytes
    // than there are. It leaves this helper, not the calling test.
    ASSERT_LE(r.offset + r.headerBytes, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(0, std::memcmp(r.header.data(), bytes.data() + r.offset, r.headerBytes))
        << "record at " << r.offset;
}

TEST(Container, GeneralLayoutWithGapsLongNameAndTail) {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    f.gap = BytesOf({'B', 'u', 'y', ' ', 'E', 'R', 'T', 'S'});
    Record picture{.id = 0x7D, .width = 2, .height = 1, .data = ByteBuffer(8, 0x11)};
    picture.words = {1, 2, 3, 0x1000};
    f.slots.push_back({"long", {picture, LongName("a_very_long_name", true)}});
    Record pal{.id = 0x2A, .width = 2, .height = 1, .data = ByteBuffer(8, 0x22), .last = true};
    f.slots.push_back({"!pal", {pal}});
    ByteBuffer bytes = f.bytes();
    // Taken before the tail is added, so it equals the length stated in the header and marks where
    // the second gap must start.
    const auto length = static_cast<std::int64_t>(bytes.size());
    // A tail after the length the header states, as some tools append.
    for (char ch : std::string("tail"))
        bytes.push_back(static_cast<std::uint8_t>(ch));

    ByteBuffer content;
    const Container m = Model(bytes, content);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(m.layout, SSHLayout::General);
    EXPECT_EQ(std::string(m.magic.begin(), m.magic.end()), "SHPI");
    EXPECT_EQ(m.length, length);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(std::string(m.directoryId.begin(), m.directoryId.end()), "GIMX");
    ASSERT_EQ(m.entries.size(), 2u);
    // File header, two directory entries of 8 bytes, then the 8-byte gap: the first slot starts at
    // 40.
    EXPECT_EQ(m.entries[0].offset, 16 + 16 + 8);
    EXPECT_EQ(m.entries[0].slot, 0);
    EXPECT_EQ(m.entries[1].slot, 1);

    ASSERT_EQ(m.slots.size(), 2u);
    const ContainerSlot& s = m.slots[0];
    ASSERT_EQ(s.records.size(), 2u);
    // picture and longName are indexes into the slot's records, not offsets.
    EXPECT_EQ(s.picture, 0);
    EXPECT_EQ(s.longName, 1);
    EXPECT_EQ(s.records[0].role, RecordRole::Picture);
    EXPECT_EQ(s.records[0].headerBytes, 16);
    EXPECT_EQ(s.records[0].dataBytes, 8);
    EXPECT_EQ(s.records[1].role, RecordRole::LongName);
    EXPECT_EQ(s.records[1].headerBytes, 4);
    // The picture before it takes a 16-byte header and 8 data bytes.
    EXPECT_EQ(s.records[1].offset, s.start + 24);
    EXPECT_EQ(s.records[1].end(), m.slots[1].start);
    EXPECT_EQ(m.slots[1].records[0].role, RecordRole::Palette);
    EXPECT_EQ(m.slots[1].end, length);
    for (const auto& slot : m.slots)
        for (const auto& r : slot.records)
            ExpectHeaderAsStored(r, bytes);

    // One gap lies between the directory and the first slot, the other is the tail beyond the
    // stated length. Both count as content, which is what lets the pieces add up to the whole.
    ASSERT_EQ(m.gaps.size(), 2u);
    EXPECT_EQ(m.gaps[0].offset, 32);
    EXPECT_EQ(m.gaps[0].bytes, 8);
    EXPECT_EQ(m.gaps[1].offset, length);
    EXPECT_EQ(m.gaps[1].bytes, 4);
    EXPECT_TRUE(m.tiled);
    ExpectTiles(m);
}

TEST(Container, StrictLayoutIsFiveRecordsASlot) {
    SshSpec spec;
    spec.slots.push_back(ImageSlot("ab  ", 4, 2));
    spec.slots.push_back(ImageSlot("cd  ", 2, 2));
    spec.slots[1].trailers[0] = 0x7C; // trailer ids are kept as stored
    spec.slots[1].trailers[16] = 0x6F;
    // A third entry on the second slot; the builder still lays out its body, after the
    // others, where no entry points: a gap.
    const ByteBuffer two = spec.bytes();
    SlotSpec same = spec.slots[1];
    same.name = "same";
    // 16 + 8 + 4 is where the second directory entry keeps its offset. The third entry makes the
    // directory 8 bytes longer and moves the slot bodies by as much, so 8 is added to the offset
    // read from the two-slot file.
    same.offsetOverride = ReadI32LE(two.data() + 16 + 8 + 4) + 8;
    spec.slots.push_back(same);
    const ByteBuffer bytes = spec.bytes();
    const auto slotBytes = static_cast<std::int64_t>(same.bytes().size());

    ByteBuffer content;
    const Container m = Model(bytes, content);
    EXPECT_EQ(m.layout, SSHLayout::Strict);
    ASSERT_EQ(m.entries.size(), 3u);
    // Entries with the same offset share one slot, which is why three entries give two slots.
    EXPECT_EQ(m.entries[1].slot, m.entries[2].slot);
    ASSERT_EQ(m.slots.size(), 2u);
    for (const auto& s : m.slots) {
        ASSERT_EQ(s.records.size(), 5u);
        EXPECT_EQ(s.records[0].role, RecordRole::Picture);
        EXPECT_EQ(s.records[1].role, RecordRole::Palette);
        EXPECT_EQ(s.records[2].role, RecordRole::Other);
        EXPECT_EQ(s.records[3].role, RecordRole::Trailer);
        // The second trailer has a header and no data, and follows 16 bytes after the first.
        EXPECT_EQ(s.records[4].dataBytes, 0);
        EXPECT_EQ(s.records[4].offset, s.records[3].offset + 16);
        for (const auto& r : s.records)
            ExpectHeaderAsStored(r, bytes);
    }
    // 4 by 2 pixels of one byte each; the palette below is 256 entries of 4 bytes.
    EXPECT_EQ(m.slots[0].records[0].dataBytes, 8);
    EXPECT_EQ(m.slots[0].records[1].dataBytes, 1024);
    EXPECT_EQ(m.slots[1].records[3].id, 0x7C);
    EXPECT_EQ(m.slots[1].records[4].id, 0x6F);
    ASSERT_EQ(m.gaps.size(), 1u);
    // The unreferenced body is the last thing in the file, so its start is found by counting back
    // from the end.
    EXPECT_EQ(m.gaps[0].offset, static_cast<std::int64_t>(bytes.size()) - slotBytes);
    EXPECT_EQ(m.gaps[0].bytes, slotBytes);
    ExpectTiles(m);
}

TEST(Container, StrictSlotsThatRunIntoEachOtherAreNotTiled) {
    SshSpec spec;
    spec.slots.push_back(ImageSlot("ab  ", 4, 2));
    spec.slots.push_back(ImageSlot("cd  ", 4, 2));
    // The first slot's third block says it is 64 bytes longer than it is: its trailers are
    // read from inside the second slot.
    spec.slots[0].third.sizeOverride = 20 + 64;
    const ByteBuffer bytes = spec.bytes();
    ByteBuffer content;
    const Container m = Model(bytes, content);
    EXPECT_EQ(m.layout, SSHLayout::Strict);
    // Overlapping slots do not make the read fail. The model still comes back, with tiled off and
    // a text in the problem field of the slot that overran.
    EXPECT_FALSE(m.tiled);
    EXPECT_FALSE(m.slots[0].problem.empty());
}

TEST(Container, CompressedFileDescribesItsContent) {
    RecordFile f;
    f.slots.push_back({"cmp ", {Ps2Image8(4, 4, PixelPattern(4, 4, 3)), Ps2Palette(16, false)}});
    // These four pixels are packed on their own inside a file that is packed again as a whole
    // below, so two levels of compression are told apart.
    Record img = Ps2Image8(2, 2, RefPackStored(BytesOf({1, 0, 0, 1})));
    img.id = 0x82;
    f.slots.push_back({"rec ", {img, Ps2Palette(2, false, true)}});
    const ByteBuffer inner = f.bytes();
    const ByteBuffer packed = RefPackStored(inner);

    ByteBuffer content;
    const Container m = Model(packed, content);
    EXPECT_TRUE(content == inner);
    EXPECT_EQ(m.compression.method, "RefPack (10 FB)");
    EXPECT_EQ(m.compression.signature, 0x10FB);
    // storedBytes is the size of the packed input, while contentBytes is the size after unpacking,
    // on which all record offsets are based.
    EXPECT_EQ(m.compression.storedBytes, static_cast<std::int64_t>(packed.size()));
    EXPECT_EQ(m.contentBytes, static_cast<std::int64_t>(inner.size()));
    ASSERT_EQ(m.slots.size(), 2u);
    EXPECT_EQ(m.slots[1].records[0].compression, "RefPack (10 FB)");
    EXPECT_TRUE(m.slots[0].records[0].compression.empty());
    // Headers are compared with the unpacked file, not with the packed input.
    for (const auto& s : m.slots)
        for (const auto& r : s.records)
            ExpectHeaderAsStored(r, inner);
    ExpectTiles(m);
}

TEST(Container, EntriesOutsideTheDataOwnNoSlotAndTheirBytesStay) {
    RecordFile f;
    f.slots.push_back({"good", {Ps2Image8(2, 1, BytesOf({1, 0})), Ps2Palette(2, false, true)}});
    // An entry pointing 1048576 bytes in, far past the end of this small file.
    f.slots.push_back({"away", {}, std::int32_t{1 << 20}});
    const ByteBuffer bytes = f.bytes();
    ByteBuffer content;
    const Container m = Model(bytes, content);
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].slot, 0);
    // -1 marks an entry without a slot. Its offset is kept as stored, and the remaining bytes must
    // still be covered in full.
    EXPECT_EQ(m.entries[1].slot, -1);
    EXPECT_EQ(m.entries[1].offset, 1 << 20);
    ExpectTiles(m);
}

} // namespace
