// The general reader: record chains bounded by their slot's span, size-0 last records, long
// names, palettes found anywhere in a chain or in a "!pal" slot, compressed files, and the
// names and files that extraction gives. Files are built in memory and read from memory.

#include "RecordingProgress.h"
#include "fixtures/FolderContents.h"
#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/ImageWriters.h"
#include "ssh/PixelFormats.h"
#include "ssh/Extract.h"
#include "ssh/SlotExport.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "unpack/UnpackSSH.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

SSHContainer Read(const ByteBuffer& bytes, const std::string& name = "t.ssh") {
    MemorySource source(bytes, name);
    SSHContainer c;
    ReadSSHGeneral(source, c);
    return c;
}

TEST(GeneralReader, ChainsEndAtTheNextSlotOrTheEndOfTheFile) {
    RecordFile f;
    // Slot 1: picture and palette, the palette's size reaching exactly the next slot.
    f.slots.push_back({"aaaa", {Ps2Image8(2, 2, BytesOf({0, 1, 2, 3})), Ps2Palette(4, false)}});
    // Slot 2: picture, then a palette of size 0 whose data runs to the end of the file.
    f.slots.push_back({"bbbb", {Ps2Image8(2, 1, BytesOf({1, 0})), Ps2Palette(2, false, true)}});
    const ByteBuffer bytes = f.bytes();
    const SSHContainer c = Read(bytes);

    EXPECT_EQ(c.layout, SSHLayout::General);
    ASSERT_EQ(c.count, 2);
    ASSERT_EQ(c.chains.size(), 2u);
    for (std::size_t k = 0; k < c.chains.size(); ++k) {
        const SSHChain* chain = c.chains[k];
        ASSERT_EQ(chain->records.size(), 2u);
        EXPECT_EQ(chain->image, 0);
        EXPECT_EQ(chain->palette, 1);
        EXPECT_FALSE(chain->hasProblem());
    }
    EXPECT_EQ(c.chains[0]->records[1].data.size(), 16u);
    EXPECT_EQ(c.chains[1]->records[1].data.size(), 8u);
    EXPECT_EQ(c.chains[1]->records[1].offset + 16 + 8, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(c.slots.empty()); // the chains are the slots
    EXPECT_EQ(SlotPictureSize(c, 2), (std::pair<std::int16_t, std::int16_t>{2, 1}));
    EXPECT_EQ(c.chains[1]->records[0].id, 0x02);

    const DecodedImage img = DecodeSlot(c, 2);
    ASSERT_TRUE(img.indexed);
    EXPECT_EQ(img.at(0, 0), (Rgba{1, 254, 7, 255})); // PS2 alpha 0x80 is opaque
    EXPECT_EQ(img.at(1, 0), (Rgba{0, 255, 7, 255}));
}

// A directory whose offsets are not in file order, a last record with a real size that ends
// at the end of the file, and a swizzled picture with two smaller levels after it.
TEST(GeneralReader, UnsortedOffsetsSwizzleAndMipmapsThroughTheReader) {
    constexpr int kW = 32, kH = 16;
    ByteBuffer levels;
    for (int i = 0; i < kW * kH + (kW / 2) * (kH / 2) + (kW / 4) * (kH / 4); ++i)
        levels.push_back(static_cast<std::uint8_t>(i * 37 % 32));
    Record image = Ps2Image8(kW, kH, levels);
    image.words[2] = 0x2000; // swizzled
    image.words[3] = 0x2000; // two smaller levels
    RecordFile f;
    f.slots.push_back({"aaaa", {image, Ps2Palette(32, false)}});
    f.slots.push_back({"bbbb", {Ps2Image8(2, 1, BytesOf({1, 0})), Ps2Palette(2, false)}});
    ByteBuffer bytes = f.bytes();
    // The directory lists "bbbb" (the later one in the file) first.
    std::swap_ranges(bytes.begin() + 16, bytes.begin() + 24, bytes.begin() + 24);
    const SSHContainer c = Read(bytes);

    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(SlotNameText(c.entries[0].name), "bbbb");
    // "aaaa", the second entry, ends where "bbbb" starts: at the next higher offset.
    const SSHChain& a = *c.chains[1];
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_FALSE(a.hasProblem());
    EXPECT_EQ(a.records[1].offset + 16 + 32 * 4, c.entries[0].offset);
    // "bbbb" ends with a palette record whose size field is real and reaches the end.
    const SSHChain& b = *c.chains[0];
    ASSERT_EQ(b.records.size(), 2u);
    EXPECT_EQ(b.records[1].size, 16u + 8u);
    EXPECT_EQ(b.records[1].offset + 16 + 8, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(DecodeSlot(c, 1).at(0, 0), (Rgba{1, 254, 7, 255}));

    EXPECT_EQ(DescribeSlot(c, 2).mipmaps, 2);
    const DecodedImage first = DecodeSlot(c, 2);
    EXPECT_EQ(first.width, kW);
    EXPECT_EQ(first.height, kH);
    // The reader hands the swizzle flag to the decoder: the picture is the first level with the
    // swizzle undone, not the stored order.
    std::vector<Rgba> palette;
    for (int e = 0; e < 32; ++e)
        palette.push_back(
            {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e), 7, 255});
    const ByteBuffer stored(levels.begin(), levels.begin() + kW * kH);
    EXPECT_EQ(first.pixels,
              DecodePixels(ContainerFamily::PS2, 0x02, kW, kH, stored, palette, true).pixels);
    EXPECT_NE(first.pixels,
              DecodePixels(ContainerFamily::PS2, 0x02, kW, kH, stored, palette, false).pixels);
}

TEST(GeneralReader, LongNameOfSizeZeroAndOtherRecordsAreKept) {
    RecordFile f;
    Record text{.id = 0x6F, .data = BytesOf({'h', 'i', 0, 0})};
    f.slots.push_back({"Char",
                       {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false), text,
                        LongName("sky_left", true)}});
    const SSHContainer c = Read(f.bytes());
    const SSHChain& chain = *c.chains[0];
    ASSERT_EQ(chain.records.size(), 4u);
    EXPECT_EQ(chain.name, 3);
    EXPECT_EQ(chain.records[2].id, 0x6F);
    const SlotInfo info = DescribeSlot(c, 1);
    EXPECT_EQ(info.longName, "sky_left");
    EXPECT_EQ(info.pixelType, "8-bit");
    EXPECT_EQ(info.paletteColours, 1);
    EXPECT_TRUE(info.hasImage);
}

// Games store a long name as id 0x70 and a size, then the text: `70 00 00 00 "CharsOnline01\0"`.
// Its text is read from +4, whether it is the last record (size 0) or another follows it, and
// also when fewer than 16 bytes are left in its slot.
TEST(GeneralReader, LongNameTextStartsAfterItsIdAndSize) {
    struct Case {
        const char* text;
        bool last;
        bool recordAfter;
    };
    for (const Case k : {Case{"CharsOnline01", true, false}, Case{"FE three", false, true},
                         Case{"ab", false, false}, Case{"", true, false}}) {
        SCOPED_TRACE(k.text);
        RecordFile f;
        std::vector<Record> chain = {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false),
                                     LongName(k.text, k.last)};
        if (k.recordAfter)
            chain.push_back({.id = 0x6F, .data = BytesOf({'h', 'i', 0, 0}), .last = true});
        f.slots.push_back({"Char", chain});
        const ByteBuffer bytes = f.bytes();
        // The record as the builder lays it out: 0x70, the 24-bit size, the text at +4.
        const std::size_t at = 16 + 8 + 16 + 4 + 16 + 4;
        const std::string text = k.text;
        const std::size_t padded = (text.size() / 4 + 1) * 4;
        ASSERT_GE(bytes.size(), at + 4 + padded);
        EXPECT_EQ(bytes[at], 0x70);
        const std::uint32_t size = bytes[at + 1] | (bytes[at + 2] << 8) | (bytes[at + 3] << 16);
        EXPECT_EQ(size, k.last ? 0u : 4 + padded);
        EXPECT_EQ(std::string(bytes.begin() + at + 4, bytes.begin() + at + 4 + text.size()), text);

        const SSHContainer c = Read(bytes);
        const SSHChain& read = *c.chains[0];
        ASSERT_EQ(read.records.size(), k.recordAfter ? 4u : 3u);
        EXPECT_FALSE(read.hasProblem());
        ASSERT_EQ(read.name, 2);
        const SSHRecord& name = read.records[2];
        EXPECT_EQ(name.offset, static_cast<std::int64_t>(at));
        EXPECT_EQ(name.dataBytes, static_cast<std::int64_t>(padded));
        EXPECT_EQ(name.width, 0);
        EXPECT_EQ(name.height, 0);
        EXPECT_EQ(DescribeSlot(c, 1).longName, text);
        if (k.recordAfter) {
            EXPECT_EQ(read.records[3].id, 0x6F);
        }
    }
}

TEST(GeneralReader, PcSlotsUseTheirOwnPaletteOrTheFilesPalSlot) {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    // "!pal": a palette-only slot, 32-bit entries stored B, G, R, A.
    Record pal{
        .id = 0x2A,
        .width = 2,
        .height = 1,
        .last = true,
    };
    pal.data = BytesOf({0x30, 0x20, 0x10, 0xFF, 0x03, 0x02, 0x01, 0x40});
    f.slots.push_back({"!pal", {pal}});
    // One-record slot: 8-bit picture without a palette of its own.
    f.slots.push_back(
        {"img ", {{.id = 0x7B, .width = 2, .height = 1, .data = BytesOf({1, 0}), .last = true}}});
    // One-record slot: 32-bit picture stored B, G, R, A.
    f.slots.push_back({"rgba",
                       {{.id = 0x7D,
                         .width = 1,
                         .height = 1,
                         .data = BytesOf({0xC0, 0xB0, 0xA0, 0x7F}),
                         .last = true}}});
    const SSHContainer c = Read(f.bytes(), "t.fsh");

    EXPECT_FALSE(DescribeSlot(c, 1).hasImage);
    EXPECT_EQ(DescribeSlot(c, 1).paletteColours, 2);
    EXPECT_THROW(DecodeSlot(c, 1), SlotImageError);

    const DecodedImage img = DecodeSlot(c, 2);
    EXPECT_EQ(DescribeSlot(c, 2).paletteColours, 2);
    EXPECT_EQ(img.at(0, 0), (Rgba{0x01, 0x02, 0x03, 0x40})); // PC alpha as stored
    EXPECT_EQ(img.at(1, 0), (Rgba{0x10, 0x20, 0x30, 0xFF}));

    const DecodedImage rgba = DecodeSlot(c, 3);
    EXPECT_FALSE(rgba.indexed);
    EXPECT_EQ(rgba.at(0, 0), (Rgba{0xA0, 0xB0, 0xC0, 0x7F}));
    EXPECT_EQ(DescribeSlot(c, 3).pixelType, "32-bit");
    EXPECT_EQ(DescribeSlot(c, 3).paletteColours, -1);
}

// An 8-bit picture without a palette of its own takes the "!pal" slot's, else that of the
// file's first slot whose first record is a palette (PC textures keep theirs in "0000"),
// wherever that slot lies in the directory.
TEST(GeneralReader, PicturesWithoutAPaletteTakeTheFilesPaletteSlot) {
    const Rgba red{200, 0, 0, 255}, green{0, 200, 0, 255}, blue{0, 0, 200, 255};
    const Record redPal = PcPalette({{0, 0, 0, 255}, {200, 0, 0, 255}});
    const Record greenPal = PcPalette({{0, 0, 0, 255}, {0, 200, 0, 255}});
    const Record bluePal = PcPalette({{0, 0, 0, 255}, {0, 0, 200, 255}});
    const Record picture = PcImage8(1, 1, BytesOf({1}), false);
    struct Case {
        const char* name;
        std::vector<RecordSlot> slots;
        int pictureSlot;
        Rgba colour;
    };
    const Case cases[] = {
        {"palette slot 0000 first", {{"0000", {redPal}}, {"tex ", {picture}}}, 2, red},
        {"palette slot after the picture", {{"tex ", {picture}}, {"0000", {greenPal}}}, 1, green},
        {"!pal before another palette slot",
         {{"0000", {redPal}}, {"tex ", {picture}}, {"!pal", {bluePal}}},
         2,
         blue},
        {"a slot with a palette after its picture is no palette slot",
         {{"own ", {picture, greenPal}}, {"tex ", {picture}}, {"0000", {redPal}}},
         2,
         red},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordFile f;
        f.magic = "SHPI";
        f.directoryId = "GIMX";
        f.slots = k.slots;
        const SSHContainer c = Read(f.bytes(), "t.fsh");
        EXPECT_EQ(DecodeSlot(c, k.pictureSlot).at(0, 0), k.colour);
        const SlotInfo info = DescribeSlot(c, k.pictureSlot);
        EXPECT_EQ(info.paletteColours, 2);
        EXPECT_FALSE(info.noPalette);
    }
}

// With no palette anywhere in the file, an 8-bit picture is written in grey, and the outcome
// says so, naming the file and the slot; a 32-bit picture beside it needs none.
TEST(GeneralReader, APictureWithoutAnyPaletteIsWrittenInGreyAndSaysSo) {
    ByteBuffer bytes;
    for (const GeneralFile& g : GeneralFiles())
        if (std::string(g.name) == "no_palette.fsh")
            bytes = g.bytes;
    ASSERT_FALSE(bytes.empty());
    const SSHContainer c = Read(bytes, "dir/x.fsh");
    EXPECT_TRUE(DescribeSlot(c, 1).noPalette);
    EXPECT_EQ(DescribeSlot(c, 1).paletteColours, -1);
    EXPECT_FALSE(DescribeSlot(c, 2).noPalette);
    const DecodedImage img = DecodeSlot(c, 1);
    EXPECT_EQ(img.at(0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(img.at(1, 0), (Rgba{255, 255, 255, 255}));

    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    TempDir out;
    RecordingProgress progress;
    const ExtractResult r = ExtractAllSlots(c, out.str(), ImageFormat::Bmp, progress, {}, t);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.failed, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("dir/x.fsh: slot 1: ", 0), 0u) << r.notes[0];
    EXPECT_NE(r.notes[0].find("without a palette"), std::string::npos) << r.notes[0];
    EXPECT_EQ(FilesIn(out.str()), (std::vector<std::string>{"x.fsh_rgba.bmp", "x.fsh_road.bmp"}));
}

// A 32-bit picture of a PC file is written as its stored bytes behind the 32-bit BMP header:
// the file the encoder makes of the decoded picture, byte for byte. One whose record is cut
// short is refused as before.
TEST(GeneralReader, ThirtyTwoBitPicturesAreTheEncodersFile) {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    Bytes pixels;
    for (int i = 0; i < 3 * 2 * 4; ++i)
        pixels.push_back(static_cast<std::uint8_t>(i * 37 + 5)); // alpha too: 0x7C, 0x48, ...
    f.slots.push_back({"full", {{.id = 0x7D, .width = 3, .height = 2, .data = pixels, .last = true}}});
    f.slots.push_back({"cut ", {{.id = 0x7D, .width = 3, .height = 3, .data = pixels, .last = true}}});
    const Bytes bytes = f.bytes();
    const SSHContainer c = Read(ByteBuffer(bytes.begin(), bytes.end()), "x.fsh");
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    TempDir out;
    const std::string path = out / "full.bmp";
    const WriteOutcome w = SaveSlotImage(c, 1, path, ImageFormat::Bmp, t);
    ASSERT_TRUE(w.written) << w.error;
    const ByteBuffer expected = EncodeRgbaBMP(DecodeSlot(c, 1));
    const Bytes got = ReadFile(path);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()));

    const WriteOutcome cut = SaveSlotImage(c, 2, out / "cut.bmp", ImageFormat::Bmp, t);
    EXPECT_FALSE(cut.written);
    EXPECT_NE(cut.error.find("needs 36 bytes, the record holds 24"), std::string::npos) << cut.error;
    EXPECT_FALSE(std::filesystem::exists(out / "cut.bmp"));
}

// A slot that the caller has decoded (the viewer shows and writes it) is written from that
// picture, not decoded again; a strict file as BMP is still written from its data.
TEST(GeneralReader, APictureDecodedAlreadyIsWrittenAsGiven) {
    ByteBuffer bytes;
    for (const GeneralFile& g : GeneralFiles())
        if (std::string(g.name) == "no_palette.fsh")
            bytes = g.bytes;
    ASSERT_FALSE(bytes.empty());
    const SSHContainer c = Read(bytes, "x.fsh");
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    TempDir out;
    for (std::int32_t slot : {1, 2}) {
        DecodedImage given = DecodeSlot(c, slot);
        given.pixels[0] ^= 0x5A; // a picture the slot itself does not hold
        const std::string path = out / "given.bmp";
        const WriteOutcome w = SaveSlotImage(c, slot, path, ImageFormat::Bmp, t, &given);
        ASSERT_TRUE(w.written) << w.error;
        const ByteBuffer expected =
            given.indexed ? EncodeIndexedBMP(given, t) : EncodeRgbaBMP(given);
        const Bytes got = ReadFile(path);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), expected.end()))
            << "slot " << slot;
        // Slot 1 has no palette anywhere: the note says so whoever decoded it.
        EXPECT_EQ(w.note.empty(), slot != 1);
    }

    SshSpec spec;
    spec.slots.push_back(ImageSlot("0001", 4, 2));
    const Bytes strictBytes = spec.bytes();
    const ByteBuffer strictBuffer(strictBytes.begin(), strictBytes.end());
    MemorySource source(strictBuffer, "s.ssh");
    SSHContainer strict;
    ReadSSH(source, strict);
    DecodedImage given = DecodeSlot(strict, 1);
    given.pixels[0] ^= 0x5A;
    const std::string a = out / "a.bmp", b = out / "b.bmp";
    ASSERT_TRUE(SaveSlotImage(strict, 1, a, ImageFormat::Bmp, t, &given).written);
    ASSERT_TRUE(SaveSlotBMP(strict, 1, b, t).written);
    EXPECT_EQ(ReadFile(a), ReadFile(b));
}

TEST(GeneralReader, Ps2PaletteOrderFollowsTheRecordsFlag) {
    // Pixels 8 and 16 of a 32-entry palette: in console order entries 8-15 and 16-23 trade
    // places, so pixel 8 shows stored entry 16 and pixel 16 stored entry 8.
    for (bool console : {true, false}) {
        RecordFile f;
        f.slots.push_back(
            {"pal ", {Ps2Image8(2, 1, BytesOf({8, 16})), Ps2Palette(32, console, true)}});
        const DecodedImage img = DecodeSlot(Read(f.bytes()), 1);
        EXPECT_EQ(img.at(0, 0).r, console ? 16 : 8) << console;
        EXPECT_EQ(img.at(1, 0).r, console ? 8 : 16) << console;
    }
}

// A console-order palette of 239 colours (entry e stored as (e, 255 - e, 7, 0x80)): index i
// shows the colour stored at i with bits 3 and 4 exchanged, and is valid when that stored
// place is below 239, whatever i itself is.
TEST(GeneralReader, ShortConsoleOrderPaletteIsLookedUpByStoredPlace) {
    constexpr Rgba kNone{0, 0, 0, 0};
    auto stored = [](int e) {
        return Rgba{static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e), 7, 255};
    };
    struct Case {
        int index;
        Rgba console; // with the order flag
        Rgba linear;  // without it
    };
    const Case cases[] = {
        {5, stored(5), stored(5)},
        {16, stored(8), stored(16)},
        {231, stored(231), stored(231)},
        {240, stored(232), kNone}, // above 239, stored at 232: it has a colour
        {232, kNone, stored(232)}, // below 239, stored at 240: it has none
        {238, kNone, stored(238)}, // stored at 246
        {247, kNone, kNone},       // stored at 239, one past the last colour
        {248, kNone, kNone},
    };
    ByteBuffer pixels;
    for (const Case& k : cases)
        pixels.push_back(static_cast<std::uint8_t>(k.index));
    for (bool console : {true, false}) {
        RecordFile f;
        f.slots.push_back({"fe  ",
                           {Ps2Image8(static_cast<std::int16_t>(pixels.size()), 1, pixels),
                            Ps2Palette(239, console, true)}});
        const SSHContainer c = Read(f.bytes());
        EXPECT_EQ(DescribeSlot(c, 1).paletteColours, 239);
        const DecodedImage img = DecodeSlot(c, 1);
        for (std::size_t x = 0; x < std::size(cases); ++x) {
            const Rgba want = console ? cases[x].console : cases[x].linear;
            EXPECT_EQ(img.at(static_cast<std::int32_t>(x), 0), want)
                << "index " << cases[x].index << (console ? " console order" : " linear");
        }
    }
}

TEST(GeneralReader, IndexPastThePaletteIsTransparentBlack) {
    RecordFile f;
    f.slots.push_back({"x   ", {Ps2Image8(2, 1, BytesOf({1, 200})), Ps2Palette(2, false, true)}});
    const DecodedImage img = DecodeSlot(Read(f.bytes()), 1);
    EXPECT_EQ(img.at(1, 0), (Rgba{0, 0, 0, 0}));
}

TEST(GeneralReader, CompressedFileIsUnpackedFirst) {
    RecordFile f;
    f.slots.push_back(
        {"cmp ", {Ps2Image8(2, 2, BytesOf({0, 1, 1, 0})), Ps2Palette(2, false, true)}});
    const ByteBuffer plain = f.bytes();
    const SSHContainer c = Read(RefPackStored(plain), "t.qfs");
    EXPECT_EQ(c.compression, "RefPack (10 FB)");
    EXPECT_EQ(DecodeSlot(c, 1).at(1, 0), (Rgba{1, 254, 7, 255}));
}

// A compressed copy of a file of the strict layout is the strict file: the same container,
// and every way of writing it out gives the stored file's bytes.
TEST(GeneralReader, CompressedStrictFileGivesTheFilesOfTheStoredOne) {
    SshSpec spec;
    spec.slots.push_back(ImageSlot("logo", 8, 4));
    spec.slots.push_back(ImageSlot("bgnd", 5, 3)); // rows padded in the BMP
    spec.slots.push_back(ImageSlot("logo", 4, 4)); // a shared name: the later one wins
    TempDir plainDir, packedDir;
    WriteFile(plainDir / "menu.ssh", spec.bytes());
    WriteFile(packedDir / "menu.ssh", RefPackStored(spec.bytes()));
    SSHContainer c;
    OpenSSH(packedDir / "menu.ssh", c, ReadDepth::Stream);
    EXPECT_EQ(c.layout, SSHLayout::Strict);
    EXPECT_EQ(c.compression, "RefPack (10 FB)");
    EXPECT_EQ(c.count, 3);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        TempDir a, b;
        RecordingProgress pa, pb;
        const ExtractResult ra =
            UnpackSingleSSH(plainDir / "menu.ssh", a.str(), pa, {}, ImageFormat::Bmp, threads);
        const ExtractResult rb =
            UnpackSingleSSH(packedDir / "menu.ssh", b.str(), pb, {}, ImageFormat::Bmp, threads);
        EXPECT_EQ(ra.written, 3);
        EXPECT_EQ(rb.written, ra.written);
        EXPECT_TRUE(FileContents(a.str()) == FileContents(b.str()));
    }
    // The folder unpack (each file's pictures beside it) and the exports.
    for (const TempDir* d : {&plainDir, &packedDir}) {
        RecordingProgress progress;
        EXPECT_EQ(UnpackAllSSH(d->str(), progress, {}, 2).slotsWritten, 3);
    }
    for (const char* name : {"menu.ssh_logo.bmp", "menu.ssh_bgnd.bmp"})
        EXPECT_EQ(ReadFile(packedDir / name), ReadFile(plainDir / name)) << name;
    SSHContainer plain;
    OpenSSH(plainDir / "menu.ssh", plain);
    TempDir a, b;
    ExportSlotsRaw(plain, a.str(), {1, 2, 3});
    ExportLoadingSlots(c, b.str(), {1, 2, 3},
                       [](const SSHContainer& from, const std::string& to,
                          const std::vector<std::int32_t>& part,
                          ProgressSink* shown) { return ExportSlotsRaw(from, to, part, shown); });
    EXPECT_EQ(FileContents(a.str()).size(), 4u);
    EXPECT_TRUE(FileContents(a.str()) == FileContents(b.str()));
}

TEST(GeneralReader, CompressedRecordIsUnpackedWhenDecoded) {
    RecordFile f;
    Record img = Ps2Image8(2, 2, RefPackStored(BytesOf({1, 0, 0, 1})));
    img.id = 0x82;
    f.slots.push_back({"cmp ", {img, Ps2Palette(2, false, true)}});
    const SSHContainer c = Read(f.bytes());
    EXPECT_EQ(DescribeSlot(c, 1).pixelType, "8-bit");
    EXPECT_EQ(DecodeSlot(c, 1).at(0, 0), (Rgba{1, 254, 7, 255}));
}

TEST(GeneralReader, SlotsThatShareAnOffsetShareTheirData) {
    RecordFile f;
    f.slots.push_back(
        {"one ", {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false, true)}});
    f.slots.push_back({"two ", {}, std::int32_t{16 + 3 * 8}});
    f.slots.push_back({"thr ", {}, std::int32_t{16 + 3 * 8}});
    const SSHContainer c = Read(f.bytes());
    EXPECT_EQ(c.chains[0], c.chains[1]);
    EXPECT_EQ(c.chains[0], c.chains[2]);
}

// Why a chain ended is kept as numbers and told as text when asked for: each kind names the
// offsets and sizes of its own slot, also where entries outside the slot data share one chain.
TEST(GeneralReader, ProblemsNameTheirOwnSlot) {
    RecordFile f;
    f.slots.push_back(
        {"bad ", {{.id = 0x02, .width = 1, .height = 1, .data = BytesOf({0, 0, 0, 0}), .size = 4096}}});
    f.slots.push_back(
        {"good", {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false, true)}});
    f.slots.push_back({"out1", {}, std::int32_t{4}});
    f.slots.push_back({"out2", {}, std::int32_t{0x7FFFFFF0}});
    f.slots.push_back({"tiny", {}, std::int32_t{0}});
    ByteBuffer bytes = f.bytes();
    const std::int64_t dirEnd = 16 + 8 * 5, end = static_cast<std::int64_t>(bytes.size());
    // The last entry starts 2 bytes before the end: too little for any record header.
    const std::int32_t tiny = static_cast<std::int32_t>(end - 2);
    for (int b = 0; b < 4; ++b)
        bytes[16 + 8 * 4 + 4 + b] = static_cast<std::uint8_t>(tiny >> (8 * b));
    const SSHContainer c = Read(bytes);
    ASSERT_EQ(c.layout, SSHLayout::General);
    const std::string data = " (" + std::to_string(dirEnd) + " to " + std::to_string(end) + ")";
    // The first record claims 4096 bytes from the end of the directory; its slot ends where
    // "good" starts, 20 bytes further.
    EXPECT_EQ(SlotProblem(c, 1), "the record at offset " + std::to_string(dirEnd) +
                                     " (id 0x02) is cut short: it needs " +
                                     std::to_string(4096 - 20) +
                                     " bytes more than its slot holds");
    EXPECT_EQ(SlotProblem(c, 2), "");
    EXPECT_EQ(SlotProblem(c, 3), "the slot starts at offset 4, outside the slot data" + data);
    EXPECT_EQ(SlotProblem(c, 4),
              "the slot starts at offset 2147483632, outside the slot data" + data);
    EXPECT_EQ(SlotProblem(c, 5), "the slot at offset " + std::to_string(tiny) +
                                     " is too small to hold a record (2 bytes)");
    EXPECT_EQ(c.chains[2], c.chains[3]);
    EXPECT_EQ(SlotProblem(c, 6), "");
}

// A slot whose data is damaged fails on its own; the file and its other slots still read.
TEST(GeneralReader, DamagedSlotsFailAlone) {
    struct Case {
        const char* name;
        Record bad;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"UnknownType",
         {.id = 0x42, .width = 1, .height = 1, .data = BytesOf({1, 2, 3, 4})},
         "0x42"},
        {"PixelsCutShort", Ps2Image8(4, 4, BytesOf({1, 2, 3, 4})), "slot 1"},
        {"RecordRunsPastItsSlot",
         {.id = 0x02, .width = 1, .height = 1, .data = BytesOf({0, 0, 0, 0}), .size = 4096},
         "cut short"},
        {"SizeBelowItsHeader",
         {.id = 0x02, .width = 1, .height = 1, .data = BytesOf({0, 0, 0, 0}), .size = 9},
         "less than its 16-byte header"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordFile f;
        f.slots.push_back({"bad ", {k.bad}});
        f.slots.push_back(
            {"good", {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false, true)}});
        const SSHContainer c = Read(f.bytes());
        try {
            DecodeSlot(c, 1);
            ADD_FAILURE() << "decoded";
        } catch (const SlotImageError& e) {
            EXPECT_EQ(e.file(), "t.ssh");
            EXPECT_NE(std::string(e.what()).find("slot 1"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.reasonPart), std::string::npos) << e.what();
        }
        EXPECT_EQ(DecodeSlot(c, 2).at(0, 0), (Rgba{0, 255, 7, 255}));
    }
}

// Files that the general reader cannot make sense of at all.
TEST(GeneralReader, RefusesWhatIsNoImageContainer) {
    RecordFile good;
    good.slots.push_back(
        {"a   ", {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false, true)}});
    struct Case {
        const char* name;
        ByteBuffer bytes;
        const char* reasonPart;
    };
    auto with = [&](auto change) {
        RecordFile f = good;
        change(f);
        return f.bytes();
    };
    ByteBuffer shortFile = good.bytes();
    shortFile.resize(shortFile.size() - 3);
    const Case cases[] = {
        {"Empty", {}, "file header"},
        {"NotAnImageContainer", with([](RecordFile& f) { f.magic = "RIFF"; }), "not an SSH file"},
        {"BigEndianCousin", with([](RecordFile& f) { f.magic = "SHPG"; }), "\"SHPG\""},
        {"NoSlots", with([](RecordFile& f) { f.count = 0; }), "slot count is 0"},
        {"DirectoryPastTheEnd", with([](RecordFile& f) { f.count = 1000000; }), "directory"},
        {"EverySlotOutside", with([](RecordFile& f) { f.slots[0].offset = -5; }), "outside"},
        {"CutShort", shortFile, "cut short"},
        {"UnsupportedCompression",
         BytesOf({0x7A, 0xFB, 0, 0, 64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         "compressed with an unsupported method (7A FB)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            Read(k.bytes);
            ADD_FAILURE() << "read";
        } catch (const SshFormatError& e) {
            EXPECT_EQ(e.file(), "t.ssh");
            EXPECT_NE(e.reason().find(k.reasonPart), std::string::npos) << e.what();
        }
    }
}

TEST(GeneralReader, NamesNeverCollideWithinAFile) {
    RecordFile f;
    const Record pix = Ps2Image8(1, 1, BytesOf({0, 0, 0, 0}));
    Record pal = Ps2Palette(1, false);
    pal.last = true;
    f.slots.push_back({"Char", {pix, pal}});
    f.slots.push_back({"Char", {pal}}); // a palette alone: its raw export needs a name too
    f.slots.push_back({"Char", {pix, pal}});
    f.slots.push_back({"char", {pix, pal}});
    f.slots.push_back({"ab  ", {pix, pal}});
    const SSHContainer c = Read(f.bytes(), "x.ssh");
    const std::string sep(1, platform::kSeparator);
    const auto paths = SlotOutputPaths(c, "out", ".bmp", false);
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], "out" + sep + "x.ssh_Char.bmp");
    EXPECT_EQ(paths[1], "out" + sep + "x.ssh_Char_2.bmp");
    EXPECT_EQ(paths[2], "out" + sep + "x.ssh_Char_3.bmp");
    EXPECT_EQ(paths[3], "out" + sep + "x.ssh_char_4.bmp");
    EXPECT_EQ(paths[4], "out" + sep + "x.ssh_ab  .bmp");
    EXPECT_EQ(SlotOutputPaths(c, "out", ".png", true)[4], "out" + sep + "x.ssh_ab.png");
}

TEST(GeneralReader, ExtractionWritesEveryPictureAndReportsTheRest) {
    RecordFile f;
    f.slots.push_back({"one ", {Ps2Image8(2, 1, BytesOf({0, 1})), Ps2Palette(2, false)}});
    f.slots.push_back({"!pal", {Ps2Palette(2, false)}});
    f.slots.push_back(
        {"bad ", {{.id = 0x42, .width = 1, .height = 1, .data = BytesOf({1, 2, 3, 4})}}});
    f.slots.push_back(
        {"rgba",
         {{.id = 0x05, .width = 1, .height = 1, .data = BytesOf({1, 2, 3, 0x40}), .last = true}}});
    const SSHContainer c = Read(f.bytes(), "x.ssh");
    const std::string bmpTemplatePath = BmpTemplatePath();
    const BmpTemplate t = LoadBmpTemplate(bmpTemplatePath);
    std::vector<ImageFormat> formats{ImageFormat::Bmp};
    if (MORVANE_HAVE_PNG) // a build without the PNG encoder writes BMP files only
        formats.push_back(ImageFormat::Png);
    for (ImageFormat format : formats) {
        TempDir out;
        RecordingProgress progress;
        const ExtractResult r = ExtractAllSlots(c, out.str(), format, progress, {}, t);
        EXPECT_EQ(r.written, 2);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.withoutPicture, 1);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].find("slot 3"), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find("0x42"), std::string::npos) << r.errors[0];
        const std::string ext = FormatExtension(format);
        EXPECT_EQ(FilesIn(out.str()),
                  (std::vector<std::string>{"x.ssh_one " + ext, "x.ssh_rgba" + ext}));
    }
}

// A slot whose chain breaks before its picture is a failure of every export, as of the
// unpack, never a slot skipped without a word; a palette-only slot is still no fault.
TEST(GeneralReader, ExportsReportSlotsWhoseChainBreaksBeforeThePicture) {
    RecordFile f;
    f.slots.push_back({"one ", {Ps2Image8(2, 1, BytesOf({0, 1})), Ps2Palette(2, false)}});
    f.slots.push_back(
        {"brok",
         {{.id = 0x02, .width = 1, .height = 1, .data = BytesOf({0, 0, 0, 0}), .size = 9}}});
    f.slots.push_back({"!pal", {Ps2Palette(2, false)}});
    const SSHContainer c = Read(f.bytes(), "x.ssh");
    std::vector<ImageFormat> formats{ImageFormat::Bmp};
    if (MORVANE_HAVE_PNG)
        formats.push_back(ImageFormat::Png);
    for (ImageFormat format : formats) {
        TempDir out;
        const ExportResult r = ExportSlotsImage(c, out.str(), {1, 2, 3}, format);
        EXPECT_EQ(r.filesWritten, 1);
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_NE(r.failures[0].find("x.ssh"), std::string::npos) << r.failures[0];
        EXPECT_NE(r.failures[0].find("slot 2: "), std::string::npos) << r.failures[0];
        EXPECT_NE(r.failures[0].find("less than its 16-byte header"), std::string::npos)
            << r.failures[0];
        EXPECT_EQ(FilesIn(out.str()),
                  std::vector<std::string>{"x.ssh_one" + std::string(FormatExtension(format))});
    }
    TempDir out;
    const ExportResult raw = ExportSlotsRaw(c, out.str(), {1, 2, 3});
    ASSERT_EQ(raw.failures.size(), 1u);
    EXPECT_NE(raw.failures[0].find("slot 2: "), std::string::npos) << raw.failures[0];
    for (const std::string& name : FilesIn(out.str()))
        EXPECT_EQ(name.find("brok"), std::string::npos) << name;
}

TEST(OpenSSH, StrictFilesKeepTheStrictReader) {
    TempDir dir;
    SshSpec spec;
    spec.slots.push_back(ImageSlot("0001", 4, 2));
    WriteFile(dir / "s.ssh", spec.bytes());
    SSHContainer opened, strict;
    OpenSSH(dir / "s.ssh", opened);
    ReadSSH(dir / "s.ssh", strict);
    EXPECT_EQ(opened.layout, SSHLayout::Strict);
    EXPECT_TRUE(opened.chains.empty());
    EXPECT_EQ(opened.slots[0].image.data, strict.slots[0].image.data);
    EXPECT_EQ(opened.slots[0].palette.data, strict.slots[0].palette.data);
    // The strict file as PNG: the same picture as its BMP, palette in linear order.
    const DecodedImage img = DecodeSlot(opened, 1);
    ASSERT_TRUE(img.indexed);
    ASSERT_EQ(img.palette.size(), 256u);
    const auto& p = strict.slots[0].palette.data;
    const auto e = static_cast<std::size_t>(LinearPaletteIndex(9));
    EXPECT_EQ(img.palette[9].r, p[4 * e]);
    EXPECT_EQ(img.palette[9].b, p[4 * e + 2]);
}

TEST(OpenSSH, FilesTheStrictReaderRefusesGoToTheGeneralOne) {
    RecordFile f;
    f.slots.push_back(
        {"a   ", {Ps2Image8(1, 1, BytesOf({0, 0, 0, 0})), Ps2Palette(1, false, true)}});
    const ByteBuffer bytes = f.bytes();
    MemorySource source(bytes, "g.ssh");
    SSHContainer c;
    OpenSSH(source, c);
    EXPECT_EQ(c.layout, SSHLayout::General);
    EXPECT_EQ(c.fileName, "g.ssh");
}

} // namespace
