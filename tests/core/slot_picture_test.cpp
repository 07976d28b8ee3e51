// What the viewer reads out of a slot: each pixel's colour as stored beside the colour shown,
// the palette behind the indices, and every mipmap level at its own size. Files are built as
// the format lays them out and read from memory.

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "ssh/PaletteOrder.h"
#include "ssh/PixelFormats.h"
#include "ssh/SSHFile.h"
#include "support/ByteSource.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

SSHContainer Read(const ByteBuffer& bytes) {
    MemorySource source(bytes, "t.ssh");
    SSHContainer c;
    OpenSSH(source, c);
    return c;
}

using Channels = std::array<std::uint16_t, 4>;

TEST(StoredColour, EachTypeGivesItsChannelsBeforeWidening) {
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        ByteBuffer bytes; // element 1 is read; element 0 is filler
        Channels value, max;
    };
    const Case cases[] = {
        // PS2 32-bit R, G, B, A with alpha 0..0x80.
        {"PS2 32-bit", ContainerFamily::PS2, 0x05, BytesOf({0, 0, 0, 0, 10, 20, 30, 0x40}),
         {10, 20, 30, 0x40}, {255, 255, 255, 0x80}},
        // PC 32-bit stored B, G, R, A.
        {"PC 32-bit", ContainerFamily::PC, 0x7D, BytesOf({0, 0, 0, 0, 1, 2, 3, 4}),
         {3, 2, 1, 4}, {255, 255, 255, 255}},
        {"PC 24-bit", ContainerFamily::PC, 0x7F, BytesOf({0, 0, 0, 7, 8, 9}), {9, 8, 7, 0},
         {255, 255, 255, 0}},
        // 5:6:5, red in the top bits: the word 0xF81F is red 31, green 0, blue 31.
        {"5:6:5", ContainerFamily::PC, 0x78, BytesOf({0, 0, 0x1F, 0xF8}), {31, 0, 31, 0},
         {31, 63, 31, 0}},
        // 1:5:5:5 with red in bits 10-14: 0x8000 | 3 << 10 | 5.
        {"PC 1:5:5:5", ContainerFamily::PC, 0x7E, BytesOf({0, 0, 0x05, 0x8C}), {3, 0, 5, 1},
         {31, 31, 31, 1}},
        // PS2 16-bit with red in bits 0-4: 0x8000 | 5 << 10 | 3.
        {"PS2 1:5:5:5", ContainerFamily::PS2, 0x03, BytesOf({0, 0, 0x03, 0x94}), {3, 0, 5, 1},
         {31, 31, 31, 1}},
        // 4:4:4:4, alpha in the top nibble: 0x8F21.
        {"4:4:4:4", ContainerFamily::PC, 0x6D, BytesOf({0, 0, 0x21, 0x8F}), {15, 2, 1, 8},
         {15, 15, 15, 15}},
        // Palette entries: PS2 RGBA with alpha 0..0x80, 6-bit RGB, PC BGRA.
        {"PS2 palette", ContainerFamily::PS2, 0x21, BytesOf({0, 0, 0, 0, 200, 55, 7, 0x40}),
         {200, 55, 7, 0x40}, {255, 255, 255, 0x80}},
        {"6-bit palette", ContainerFamily::PC, 0x22, BytesOf({0, 0, 0, 63, 32, 1}),
         {63, 32, 1, 0}, {63, 63, 63, 0}},
        {"PC palette", ContainerFamily::PC, 0x2A, BytesOf({0, 0, 0, 0, 1, 2, 3, 0x40}),
         {3, 2, 1, 0x40}, {255, 255, 255, 255}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto s = StoredColourAt(k.family, k.id, k.bytes, 1);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->value, k.value);
        EXPECT_EQ(s->max, k.max);
        // The element past the data is none.
        EXPECT_FALSE(StoredColourAt(k.family, k.id, k.bytes, 2).has_value());
    }
    // Indices and DXT blocks hold no colour of their own.
    const ByteBuffer some(64, 0);
    EXPECT_FALSE(StoredColourAt(ContainerFamily::PS2, 0x02, some, 0).has_value());
    EXPECT_FALSE(StoredColourAt(ContainerFamily::PC, 0x60, some, 0).has_value());
}

// A PS2 8-bit picture whose palette is kept in the console's order: the index that the
// picture holds, its stored entry and its colour shown all name the same colour.
TEST(SlotPicture, IndexedPixelsReadOutTheirStoredPaletteEntry) {
    Record palette{.id = 0x21, .width = 256, .height = 1};
    palette.words[2] = 0x2000; // console order
    for (int e = 0; e < 256; ++e)
        for (int v : {e, 255 - e, 7, e % 0x81})
            palette.data.push_back(static_cast<std::uint8_t>(v));
    ByteBuffer pixels;
    for (int i = 0; i < 16; ++i)
        pixels.push_back(static_cast<std::uint8_t>(i));
    RecordFile f;
    f.slots.push_back({"aaaa", {Ps2Image8(4, 4, pixels), palette}});
    const SlotPicture p = DecodeSlotPicture(Read(f.bytes()), 1);

    ASSERT_EQ(p.levels.size(), 1u);
    ASSERT_EQ(p.storedPalette.size(), p.palette.size());
    EXPECT_FALSE(p.sharedPalette);
    // Pixel (3, 2) holds index 11, which the console's order keeps in stored place 19.
    const int stored = LinearPaletteIndex(11);
    EXPECT_EQ(stored, 19);
    const auto s = StoredPixel(p, 0, 3, 2);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->value, (Channels{19, 236, 7, 19}));
    EXPECT_EQ(s->max[3], 0x80);
    EXPECT_EQ(p.levels[0].at(3, 2), (Rgba{19, 236, 7, WidenPs2Alpha(19)}));
    for (std::size_t k = 0; k < p.palette.size(); ++k) {
        EXPECT_EQ(p.storedPalette[k].value[0], p.palette[k].r);
        EXPECT_EQ(WidenPs2Alpha(p.storedPalette[k].value[3]), p.palette[k].a);
    }
    EXPECT_FALSE(StoredPixel(p, 0, 4, 0).has_value()); // outside the picture
}

TEST(SlotPicture, StrictSlotsReadOutTheEntryBehindEachIndex) {
    SshSpec file;
    file.slots.push_back(ImageSlot("s01", 16, 2)); // pixel (x, y) = x + y
    const SlotPicture p = DecodeSlotPicture(Read(file.bytes()), 1);
    ASSERT_EQ(p.levels.size(), 1u);
    // Index 9 at (8, 1) shows stored entry 17 (e, 255 - e, e / 2, 0x80) of the 256.
    const auto s = StoredPixel(p, 0, 8, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->value, (Channels{17, 238, 8, 0x80}));
    EXPECT_EQ(s->max[3], 0x80);
    EXPECT_EQ(p.levels[0].at(8, 1), (Rgba{17, 238, 8, 255}));
}

// A PS2 32-bit picture of 8 x 4 with two smaller levels, each level's pixels of its own
// value: every level is decoded at its own size from its own bytes.
TEST(SlotPicture, MipmapLevelsAreDecodedAtTheirOwnSize) {
    auto level = [](int w, int h, std::uint8_t v) {
        ByteBuffer b;
        for (int i = 0; i < w * h; ++i)
            for (std::uint8_t c : {v, std::uint8_t(v + 1), std::uint8_t(v + 2), std::uint8_t(0x40)})
                b.push_back(c);
        return b;
    };
    ByteBuffer data = level(8, 4, 10);
    for (const ByteBuffer& b : {level(4, 2, 20), level(2, 1, 30)})
        data.insert(data.end(), b.begin(), b.end());
    Record image{.id = 0x05, .width = 8, .height = 4, .data = data};
    image.words[3] = 0x2000; // two smaller levels

    RecordFile f;
    f.slots.push_back({"aaaa", {image}});
    const SlotPicture p = DecodeSlotPicture(Read(f.bytes()), 1);
    ASSERT_EQ(p.levels.size(), 3u);
    EXPECT_EQ(p.missingLevels, 0);
    const std::pair<int, int> sizes[] = {{8, 4}, {4, 2}, {2, 1}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(p.levels[k].width, sizes[k].first);
        EXPECT_EQ(p.levels[k].height, sizes[k].second);
        const auto v = static_cast<std::uint8_t>(10 * (k + 1));
        const int x = sizes[k].first - 1, y = sizes[k].second - 1;
        EXPECT_EQ(p.levels[k].at(x, y), (Rgba{v, std::uint8_t(v + 1), std::uint8_t(v + 2), 128}));
        const auto s = StoredPixel(p, k, x, y);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->value, (Channels{v, std::uint16_t(v + 1), std::uint16_t(v + 2), 0x40}));
    }
    // The first level read through DecodeSlot is the same picture.
    EXPECT_EQ(DecodeSlot(Read(f.bytes()), 1).pixels, p.levels[0].pixels);

    // Cut inside the last level: the levels before it stay, and it is counted as missing.
    f.slots[0].records[0].data.resize(data.size() - 4);
    const SlotPicture cut = DecodeSlotPicture(Read(f.bytes()), 1);
    EXPECT_EQ(cut.levels.size(), 2u);
    EXPECT_EQ(cut.missingLevels, 1);
}

TEST(SlotPicture, PaletteSlotsGiveTheirPaletteAndPicturesTheSharedOne) {
    RecordFile f;
    f.magic = "SHPI";
    f.slots.push_back({"!pal", {PcPalette({{1, 2, 3, 255}, {4, 5, 6, 0x40}}, true)}});
    f.slots.push_back({"aaaa", {PcImage8(2, 1, BytesOf({1, 0}))}});
    f.slots.push_back({"bbbb", {}});
    const SSHContainer c = Read(f.bytes());

    const SlotPicture pal = DecodeSlotPicture(c, 1);
    EXPECT_TRUE(pal.levels.empty());
    ASSERT_EQ(pal.palette.size(), 2u);
    EXPECT_EQ(pal.palette[1], (Rgba{4, 5, 6, 0x40}));
    EXPECT_EQ(pal.storedPalette[1].value, (Channels{4, 5, 6, 0x40}));

    const SlotPicture picture = DecodeSlotPicture(c, 2);
    EXPECT_TRUE(picture.sharedPalette);
    EXPECT_EQ(picture.palette, pal.palette);
    ASSERT_TRUE(StoredPixel(picture, 0, 0, 0).has_value());
    EXPECT_EQ(StoredPixel(picture, 0, 0, 0)->value, (Channels{4, 5, 6, 0x40}));

    // A slot with neither fails as DecodeSlot does.
    EXPECT_THROW(DecodeSlotPicture(c, 3), SlotImageError);
}

} // namespace
