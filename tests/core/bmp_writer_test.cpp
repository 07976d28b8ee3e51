/*
 * Checks palette reordering on plain byte vectors, then the BMP writer from end to end. The writer
 * tests build a spec, store it as an SSH file in a temporary folder, read it back into a container
 * and save slot 1, then look at what is on disk. The offsets used throughout follow from the
 * layout: 54 header bytes, 256 palette entries of 4 bytes, and pixels from 54 + 1024 = 1078.
 */
#include "fixtures/ProgramFolder.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/SHPMod.h"
#include "support/Errors.h"
#include "support/FileOps.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// Reads four bytes, lowest first, as a signed number: C0 FF FF FF gives -64. The top byte is
// widened to unsigned before the shift, since 0xFF << 24 does not fit an int. The caller must make
// sure that at + 3 lies inside b.
std::int32_t I32At(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

SSHContainer Load(const TempDir& dir, const SshSpec& spec, const std::string& name = "tex.ssh") {
    WriteFile(dir / name, spec.bytes());
    SSHContainer c;
    ReadSSH(dir / name, c);
    return c;
}

SshSpec OneSlot(std::int16_t w, std::int16_t h) {
    SshSpec s;
    s.slots.push_back(ImageSlot("0001", w, h));
    return s;
}

TEST(ReorderPalette, ExchangesRunsOfEightAndIsItsOwnInverse) {
    Bytes p(1100);
    // Entry e begins with 28e + 3 modulo 256, so equal entries are 64 places apart and a swap that
    // did not happen would show.
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes original = p;

    ReorderPalette(p, 0);
    // Entry 8 goes to place 16, 15 to 23, 16 to 8, 23 to 15; 7, 24, 31, 32, 255 stay.
    for (auto [from, to] : {std::pair{8, 16},
                            {15, 23},
                            {16, 8},
                            {23, 15},
                            {7, 7},
                            {24, 24},
                            {31, 31},
                            {32, 32},
                            {40, 48},
                            {255, 255},
                            {232, 240}})
        EXPECT_TRUE(
            std::equal(p.begin() + 4 * to, p.begin() + 4 * to + 4, original.begin() + 4 * from))
            << from << " -> " << to;
    EXPECT_TRUE(std::equal(p.begin() + 1024, p.end(), original.begin() + 1024)); // tail untouched
    ReorderPalette(p, 0);
    EXPECT_EQ(p, original);
    // With -1 the exchange of first and third bytes is undone by the second call as well.
    ReorderPalette(p, -1);
    ReorderPalette(p, -1);
    EXPECT_EQ(p, original);
}

TEST(ReorderPalette, SwapOnlyForExactlyMinusOne) {
    Bytes p(1024, 0);
    p[32] = 0x10, p[33] = 0x20, p[34] = 0x30, p[35] = 0x40; // entry 8
    Bytes q = p;
    ReorderPalette(p, -1);
    EXPECT_EQ((Bytes{p.begin() + 64, p.begin() + 68}), (Bytes{0x30, 0x20, 0x10, 0x40}));
    ReorderPalette(q, 1); // not -1: no exchange
    EXPECT_EQ((Bytes{q.begin() + 64, q.begin() + 68}), (Bytes{0x10, 0x20, 0x30, 0x40}));
}

TEST(ReorderPalette, ShortPaletteFailsUnchanged) {
    // 64 bytes are 16 entries, far short of 256.
    Bytes p(64, 0x5A);
    p[3] = 1;
    const Bytes before = p;
    EXPECT_THROW(ReorderPalette(p, -1), PaletteTooShortError);
    EXPECT_EQ(p, before);
}

TEST(SaveSlotBMP, WritesTheFileByteForByte) {
    TempDir dir;
    SshSpec spec = OneSlot(64, 64);
    spec.slots[0].palette.data[8 * 4 + 0] = 0x10; // entry 8: 10 20 30 80
    spec.slots[0].palette.data[8 * 4 + 1] = 0x20;
    spec.slots[0].palette.data[8 * 4 + 2] = 0x30;
    spec.slots[0].palette.data[8 * 4 + 3] = 0x80;
    SSHContainer c = Load(dir, spec);
    // Taken before saving, to show below that the writer reorders a copy and leaves the
    // container's palette alone.
    const Bytes paletteBefore(c.slots[0].palette.data.begin(), c.slots[0].palette.data.end());

    const std::string out = dir / "out.bmp";
    // Slot numbers passed to the writer count from 1, while c.slots counts from 0.
    ASSERT_TRUE(SaveSlotBMP(c, 1, out).written);
    const Bytes bmp = ReadFile(out);
    const Bytes tmpl = ReadFile(BmpTemplatePath());

    // 54 + 1024 + 64 * 64 = 5174.
    ASSERT_EQ(bmp.size(), 5174u);
    EXPECT_EQ(I32At(bmp, 2), 5174);
    EXPECT_EQ(I32At(bmp, 18), 64);
    // A negative height means rows stored from top to bottom, which is why the pixels can be
    // compared with the source in its own order below.
    EXPECT_EQ(I32At(bmp, 22), -64);
    EXPECT_EQ(I32At(bmp, 34), 4096);
    // Everything else of the header is the template's.
    for (std::size_t i = 0; i < 54; ++i) {
        if (!(i >= 2 && i < 6) && !(i >= 18 && i < 26) && !(i >= 34 && i < 38)) {
            EXPECT_EQ(bmp[i], tmpl[i]) << "header byte " << i;
        }
    }
    // The palette in linear order, B G R A: source entry 8 lands at place 16.
    EXPECT_EQ((Bytes{bmp.begin() + 54 + 64, bmp.begin() + 54 + 68}),
              (Bytes{0x30, 0x20, 0x10, 0x80}));
    for (int d = 0; d < 256; ++d) {
        // The source entry that belongs at place d; for d = 16 it is 8.
        const int e = LinearPaletteIndex(d);
        const auto* src = paletteBefore.data() + 4 * e;
        const auto* dst = bmp.data() + 54 + 4 * d;
        ASSERT_EQ((Bytes{dst, dst + 4}), (Bytes{src[2], src[1], src[0], src[3]})) << d;
    }
    EXPECT_TRUE(std::equal(bmp.begin() + 1078, bmp.end(), c.slots[0].image.data.begin()));
    EXPECT_EQ(c.slots[0].palette.data, paletteBefore);
    // Encoding in memory and saving to disk must give the same bytes.
    EXPECT_EQ(EncodeSlotBMP(c, 1, LoadBmpTemplate()), bmp);
}

TEST(SaveSlotBMP, ImageDataLongerThanTheImageIsWrittenInFull) {
    TempDir dir;
    SshSpec spec = OneSlot(8, 2);
    // An 8 by 2 image needs 16 bytes; the 24 extra ones must reach the file and be counted in both
    // size fields.
    spec.slots[0].image.data.resize(40, 9);
    SSHContainer c = Load(dir, spec);
    SaveSlotBMP(c, 1, dir / "o.bmp");
    const Bytes bmp = ReadFile(dir / "o.bmp");
    EXPECT_EQ(bmp.size(), 1078u + 40u);
    EXPECT_EQ(I32At(bmp, 2), 1118);
    EXPECT_EQ(I32At(bmp, 34), 40);
}

TEST(SaveSlotBMP, RowsOfOddWidthsArePaddedToFourBytes) {
    TempDir dir;
    SSHContainer c = Load(dir, OneSlot(5, 3));
    SaveSlotBMP(c, 1, dir / "o.bmp");
    const Bytes bmp = ReadFile(dir / "o.bmp");
    // A row of 5 pixels takes 8 bytes in the file, so three rows take 24.
    ASSERT_EQ(bmp.size(), 1078u + 3 * 8);
    EXPECT_EQ(I32At(bmp, 2), 1078 + 24);
    EXPECT_EQ(I32At(bmp, 18), 5);
    EXPECT_EQ(I32At(bmp, 34), 24);
    const auto& px = c.slots[0].image.data;
    for (std::size_t y = 0; y < 3; ++y) {
        EXPECT_TRUE(
            std::equal(px.begin() + 5 * y, px.begin() + 5 * y + 5, bmp.begin() + 1078 + 8 * y));
        EXPECT_EQ((Bytes{bmp.begin() + 1078 + 8 * y + 5, bmp.begin() + 1078 + 8 * y + 8}),
                  Bytes(3, 0));
    }
}

TEST(SaveSlotBMP, NegativeWidthAndShortPalette) {
    TempDir dir;
    SshSpec spec = OneSlot(4, 1);
    // The 16-bit pattern 0x8000 is -32768 and has to keep its sign when widened to the 32-bit
    // header field.
    spec.slots[0].image.width = static_cast<std::int16_t>(0x8000);
    spec.slots[0].palette.data = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; // 2.5 entries
    SSHContainer c = Load(dir, spec);
    SaveSlotBMP(c, 1, dir / "o.bmp");
    const Bytes bmp = ReadFile(dir / "o.bmp");
    EXPECT_EQ(I32At(bmp, 18), -32768);
    // Unreordered; each missing byte repeats the last value read at its position.
    EXPECT_EQ((Bytes{bmp.begin() + 54, bmp.begin() + 62}), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    // Entry 2 has just the bytes 9 and 10. Blue and alpha keep 7 and 8 from entry 1, which gives 7
    // 10 9 8, and the same four bytes fill the places up to 255.
    EXPECT_EQ((Bytes{bmp.begin() + 62, bmp.begin() + 66}), (Bytes{7, 10, 9, 8}));
    EXPECT_EQ((Bytes{bmp.begin() + 54 + 4 * 255, bmp.begin() + 54 + 4 * 256}),
              (Bytes{7, 10, 9, 8}));
}

TEST(SaveSlotBMP, ReplacesALongerFileAndSkipsAnUnwritablePath) {
    TempDir dir;
    SSHContainer c = Load(dir, OneSlot(4, 4));
    // Longer than the new file, so leftover bytes would show in the size.
    WriteFile(dir / "o.bmp", Bytes(50000, 0xEE));
    EXPECT_TRUE(SaveSlotBMP(c, 1, dir / "o.bmp").written);
    EXPECT_EQ(ReadFile(dir / "o.bmp").size(), 1078u + 16u);

    // A path that cannot be created comes back as an outcome with a message, not as an exception.
    WriteOutcome missing = SaveSlotBMP(c, 1, dir / "no-such-folder/o.bmp");
    EXPECT_FALSE(missing.written);
    EXPECT_NE(missing.error.find(dir / "no-such-folder/o.bmp" + ": cannot create"),
              std::string::npos)
        << missing.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST(SaveSlotBMP, MissingOrShortTemplateFailsBeforeTouchingTheOutput) {
    TempDir dir, program;
    SSHContainer c = Load(dir, OneSlot(4, 4));
    WriteFile(dir / "o.bmp", Bytes{1, 2, 3});
    {
        // The program folder is empty at first, then holds a template of 20 bytes, fewer than the
        // 54 of the header. Both cases must throw before the output is opened, as opening it for
        // writing would lose its three bytes.
        const fixtures::ScopedProgramFolder own(program.str());
        EXPECT_THROW(SaveSlotBMP(c, 1, dir / "o.bmp"), TemplateError);
        WriteFile(program / "bmp_header.bin", Bytes(20, 0));
        EXPECT_THROW(SaveSlotBMP(c, 1, dir / "o.bmp"), TemplateError);
    }
    EXPECT_EQ(ReadFile(dir / "o.bmp"), (Bytes{1, 2, 3}));
}

} // namespace
