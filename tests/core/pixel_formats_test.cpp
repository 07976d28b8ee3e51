#include "fixtures/TestData.h"
#include "ssh/PixelFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace morvane;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto PS2 = ContainerFamily::PS2;
constexpr auto PC = ContainerFamily::PC;
constexpr auto PS1 = ContainerFamily::PS1;

DecodedImage Decode(ContainerFamily f, std::uint8_t id, int w, int h, const Bytes& data,
                    const std::vector<Rgba>& palette = {}, bool swizzled = false) {
    return DecodePixels(f, id, w, h, data, palette, swizzled);
}

// Every pixel of a decoded picture, row by row.
std::vector<Rgba> Colours(const DecodedImage& img) {
    std::vector<Rgba> out;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            out.push_back(img.at(x, y));
    return out;
}

} // namespace

namespace morvane {
// Colours in failure messages as (r,g,b,a); internal to this file.
static void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
} // namespace morvane

// --- types and sizes -----------------------------------------------------------------------

TEST(PixelTypes, DescribeAndLevelBytes) {
    struct Row {
        ContainerFamily family;
        std::uint8_t id;
        bool known, indexed;
        int bits;
        const char* name;
        int w, h;
        std::int64_t bytes; // -1: nullopt
    };
    const Row rows[] = {
        {PS2, 0x01, true, true, 4, "4-bit", 3, 2, 4}, // a 4-bit row starts on a byte
        {PS2, 0x02, true, true, 8, "8-bit", 3, 2, 6},
        {PS2, 0x03, true, false, 16, "1:5:5:5", 2, 2, 8},
        {PS2, 0x04, true, false, 24, "24-bit", 2, 2, 12},
        {PS2, 0x05, true, false, 32, "32-bit", 2, 2, 16},
        {PC, 0x7B, true, true, 8, "8-bit", 2, 2, 4},
        {PC, 0x7D, true, false, 32, "32-bit", 2, 2, 16},
        {PC, 0x7F, true, false, 24, "24-bit", 2, 2, 12},
        {PC, 0x78, true, false, 16, "5:6:5", 2, 2, 8},
        {PC, 0x7E, true, false, 16, "1:5:5:5", 2, 2, 8},
        {PC, 0x6D, true, false, 16, "4:4:4:4", 2, 2, 8},
        {PC, 0x60, true, false, 4, "DXT1", 5, 5, 4 * 8}, // 2 x 2 blocks
        {PC, 0x61, true, false, 8, "DXT3", 4, 1, 16},
        {PC, 0x62, true, false, 8, "DXT5", 9, 4, 3 * 16},
        {ContainerFamily::Xbox, 0x60, true, false, 4, "DXT1", 4, 4, 8},
        {PS1, 0x40, true, true, 4, "4-bit", 4, 1, 2},
        {PS1, 0x41, true, true, 8, "8-bit", 4, 1, 4},
        {PS1, 0x42, true, false, 16, "1:5:5:5", 4, 1, 8},
        {PS1, 0x43, true, false, 24, "24-bit", 4, 1, 12},
        // Unknown: a PC id in a PS2 file, a PS2 id in a PC file, a palette id, PSP.
        {PS2, 0x7B, false, false, 0, "type 0x7B", 2, 2, -1},
        {PC, 0x05, false, false, 0, "type 0x05", 2, 2, -1},
        {PC, 0x2A, false, false, 0, "type 0x2A", 2, 2, -1},
        {ContainerFamily::PSP, 0x02, false, false, 0, "type 0x02", 2, 2, -1},
        // Known type, size not positive.
        {PC, 0x7B, true, true, 8, "8-bit", 0, 4, -1},
        {PC, 0x7B, true, true, 8, "8-bit", 4, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " id " + std::to_string(r.id));
        const ImageType t = DescribeImageType(r.family, r.id);
        EXPECT_EQ(t.known, r.known);
        EXPECT_EQ(t.indexed, r.indexed);
        EXPECT_EQ(t.bitsPerPixel, r.bits);
        EXPECT_EQ(t.name, r.name);
        const auto bytes = LevelBytes(r.family, r.id, r.w, r.h);
        if (r.bytes < 0)
            EXPECT_FALSE(bytes.has_value());
        else
            EXPECT_EQ(bytes, std::optional<std::uint64_t>(static_cast<std::uint64_t>(r.bytes)));
    }
    // Big sizes do not overflow.
    EXPECT_EQ(LevelBytes(PS2, 0x05, 65535, 65535), 65535ull * 65535ull * 4);
}

TEST(PixelTypes, FamilyOfMagic) {
    const auto family = [](const char* m) {
        const std::uint8_t b[4] = {std::uint8_t(m[0]), std::uint8_t(m[1]), std::uint8_t(m[2]),
                                   std::uint8_t(m[3])};
        return FamilyOfMagic(std::span<const std::uint8_t, 4>(b, 4));
    };
    EXPECT_EQ(family("SHPS"), PS2);
    EXPECT_EQ(family("SHPI"), PC);
    EXPECT_EQ(family("SHPX"), ContainerFamily::Xbox);
    EXPECT_EQ(family("SHPP"), PS1);
    EXPECT_EQ(family("SHPM"), ContainerFamily::PSP);
    EXPECT_FALSE(family("SHPG").has_value());
    EXPECT_FALSE(family("BIGF").has_value());
}

// --- indexed pictures ----------------------------------------------------------------------

TEST(IndexedPixels, FourBitLowNibbleFirst) {
    // 3 x 2: each row starts on a byte. Row 0: 0x21 0x03 -> 1, 2, 3 (the high nibble of the
    // second byte is padding); row 1: 0xF4 0x05 -> 4, 15, 5.
    const std::vector<Rgba> palette(16, Rgba{9, 9, 9, 255});
    for (const auto& [family, id] : {std::pair{PS2, std::uint8_t{0x01}}, {PS1, 0x40}}) {
        const DecodedImage img = Decode(family, id, 3, 2, {0x21, 0x03, 0xF4, 0x05}, palette);
        EXPECT_TRUE(img.indexed);
        EXPECT_EQ(img.pixels, (Bytes{1, 2, 3, 4, 15, 5}));
        EXPECT_EQ(img.palette, palette);
    }
}

TEST(IndexedPixels, EightBitKeepsIndicesPastThePalette) {
    // 2 x 2 with a 3-colour palette: index 0xFF stays and shows as transparent black.
    const std::vector<Rgba> palette = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 10}};
    for (const auto& [family, id] : {std::pair{PS2, std::uint8_t{0x02}}, {PC, 0x7B}, {PS1, 0x41}}) {
        const DecodedImage img = Decode(family, id, 2, 2, {0, 2, 1, 0xFF, 0xEE}, palette);
        EXPECT_TRUE(img.indexed);
        EXPECT_EQ(img.pixels, (Bytes{0, 2, 1, 0xFF})); // the fifth byte is a later level
        EXPECT_EQ(Colours(img),
                  (std::vector<Rgba>{palette[0], palette[2], palette[1], Rgba{0, 0, 0, 0}}));
    }
}

TEST(IndexedPixels, PaletteCappedAt256Colours) {
    const std::vector<Rgba> palette(300, Rgba{1, 1, 1, 255});
    EXPECT_EQ(Decode(PC, 0x7B, 1, 1, {0}, palette).palette.size(), 256u);
}

// --- direct colour -------------------------------------------------------------------------

TEST(DirectPixels, HandWorkedColours) {
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        Bytes data; // 2 x 2 picture
        std::vector<Rgba> expect;
    };
    const Case cases[] = {
        // PS2 R,G,B,A; alpha 0x80 -> 255, 0x40 -> round(64 * 255 / 128) = 128, 0 -> 0, and
        // anything past 0x80 is capped at 255.
        {"PS2 32-bit",
         PS2,
         0x05,
         {10, 20, 30, 0x80, 0, 0, 0, 0x40, 1, 2, 3, 0x00, 4, 5, 6, 0xFF},
         {{10, 20, 30, 255}, {0, 0, 0, 128}, {1, 2, 3, 0}, {4, 5, 6, 255}}},
        // PS2 R,G,B.
        {"PS2 24-bit",
         PS2,
         0x04,
         {10, 20, 30, 1, 2, 3, 0, 0, 0, 255, 254, 253},
         {{10, 20, 30, 255}, {1, 2, 3, 255}, {0, 0, 0, 255}, {255, 254, 253, 255}}},
        // PS2 16-bit, red in the low bits: 0x801F red opaque; 0x03E0 green, alpha bit clear;
        // 0x7C00 blue; 0x8421 = 1,1,1 each widened to (1 << 3) | (1 >> 2) = 8.
        {"PS2 16-bit",
         PS2,
         0x03,
         {0x1F, 0x80, 0xE0, 0x03, 0x00, 0x7C, 0x21, 0x84},
         {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 0}, {8, 8, 8, 255}}},
        // PC B,G,R,A, alpha as stored (0x80 stays 0x80).
        {"PC 32-bit",
         PC,
         0x7D,
         {1, 2, 3, 4, 30, 20, 10, 0x80, 0, 0, 0, 0, 255, 255, 255, 255},
         {{3, 2, 1, 4}, {10, 20, 30, 0x80}, {0, 0, 0, 0}, {255, 255, 255, 255}}},
        // PC B,G,R.
        {"PC 24-bit",
         PC,
         0x7F,
         {1, 2, 3, 30, 20, 10, 0, 0, 0, 255, 0, 0},
         {{3, 2, 1, 255}, {10, 20, 30, 255}, {0, 0, 0, 255}, {0, 0, 255, 255}}},
        // 5:6:5: 0xF800 red, 0x07E0 green, 0x001F blue; 0x8410 = r 16, g 32, b 16 ->
        // (16 << 3) | (16 >> 2) = 132, (32 << 2) | (32 >> 4) = 130, 132.
        {"PC 5:6:5",
         PC,
         0x78,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 130, 132, 255}}},
        // 1:5:5:5: 0xFC00 opaque red; 0x0000 transparent black; 0x4210 = 16,16,16 -> 132
        // with the alpha bit clear; 0x83FF opaque cyan.
        {"PC 1:5:5:5",
         PC,
         0x7E,
         {0x00, 0xFC, 0x00, 0x00, 0x10, 0x42, 0xFF, 0x83},
         {{255, 0, 0, 255}, {0, 0, 0, 0}, {132, 132, 132, 0}, {0, 255, 255, 255}}},
        // 4:4:4:4, alpha on top: 0xF123 -> a 255, r 17, g 34, b 51; 0x0F00 red, alpha 0;
        // 0x80F0 green, alpha 8 * 17 = 136; 0x000F blue.
        {"PC 4:4:4:4",
         PC,
         0x6D,
         {0x23, 0xF1, 0x00, 0x0F, 0xF0, 0x80, 0x0F, 0x00},
         {{17, 34, 51, 255}, {255, 0, 0, 0}, {0, 255, 0, 136}, {0, 0, 255, 0}}},
        // PS1 16-bit, red low: 0x0000 is the transparent colour; 0x8000 is opaque black;
        // 0x001F red; 0x7C00 blue.
        {"PS1 16-bit",
         PS1,
         0x42,
         {0x00, 0x00, 0x00, 0x80, 0x1F, 0x00, 0x00, 0x7C},
         {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}}},
        // PS1 R,G,B.
        {"PS1 24-bit",
         PS1,
         0x43,
         {10, 20, 30, 1, 2, 3, 0, 0, 0, 255, 0, 0},
         {{10, 20, 30, 255}, {1, 2, 3, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedImage img = Decode(c.family, c.id, 2, 2, c.data);
        EXPECT_FALSE(img.indexed);
        EXPECT_EQ(img.pixels.size(), 16u);
        EXPECT_EQ(Colours(img), c.expect);
    }
}

// --- DXT -----------------------------------------------------------------------------------

TEST(DxtPixels, Dxt1FourColours) {
    // c0 0xF800 (red) > c1 0x001F (blue): four opaque colours, the middle two at 1/3 and 2/3:
    // c2 = ((2*255 + 0 + 1) / 3, 0, (0 + 255 + 1) / 3) = (170, 0, 85), c3 = (85, 0, 170).
    // Every row's indices are 0,1,2,3: 0b11100100 = 0xE4.
    const Bytes block = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    const DecodedImage img = Decode(PC, 0x60, 4, 4, block);
    const std::vector<Rgba> row = {
        {255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(img.at(x, y), row[x]) << x << "," << y;
}

TEST(DxtPixels, Dxt1ThreeColoursAndTransparentOnAPartialBlock) {
    // c0 0x001F (blue) <= c1 0xF800 (red): c2 is the mean (128, 0, 128), c3 transparent.
    // A 2 x 2 picture uses the top-left of the block: row 0 indices 2, 3 (0x0E), row 1 0, 1
    // (0x04).
    const Bytes block = {0x1F, 0x00, 0x00, 0xF8, 0x0E, 0x04, 0x00, 0x00};
    const DecodedImage img = Decode(PC, 0x60, 2, 2, block);
    EXPECT_EQ(img.pixels.size(), 16u);
    EXPECT_EQ(
        Colours(img),
        (std::vector<Rgba>{{128, 0, 128, 255}, {0, 0, 0, 0}, {0, 0, 255, 255}, {255, 0, 0, 255}}));
}

TEST(DxtPixels, Dxt3ExplicitAlphaAndAlwaysFourColours) {
    // Alpha: 4 bits a pixel, pixel 0 in the low nibble: row 0 pixels 0x0, 0xF (byte 0xF0);
    // row 1 pixels 0x8 -> 136, 0x3 -> 51 (byte 0x38). Colours: c0 black <= c1 white, but DXT3
    // never has the transparent mode: index 3 is (0 + 2*255 + 1) / 3 = 170 grey, index 2 is 85.
    // Indices: row 0: 3, 0 (0x03); row 1: 1, 2 (0x09).
    const Bytes block = {0xF0, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0xFF, 0xFF, 0x03, 0x09, 0x00, 0x00};
    const DecodedImage img = Decode(PC, 0x61, 2, 2, block);
    EXPECT_EQ(Colours(img),
              (std::vector<Rgba>{
                  {170, 170, 170, 0}, {0, 0, 0, 255}, {255, 255, 255, 136}, {85, 85, 85, 51}}));
}

TEST(DxtPixels, Dxt5AlphaBothModes) {
    // White colour block (c0 0xFFFF, indices 0) after an alpha block.
    const Bytes white = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto picture = [&](Bytes alpha) {
        alpha.insert(alpha.end(), white.begin(), white.end());
        std::vector<std::uint8_t> alphas;
        for (const Rgba& c : Colours(Decode(PC, 0x62, 2, 2, alpha)))
            alphas.push_back(c.a);
        return alphas;
    };
    // a0 200 > a1 60: eight values; index 2 = (6*200 + 60 + 3) / 7 = 180, index 7 =
    // (200 + 6*60 + 3) / 7 = 80. 3-bit indices from byte 2 on, pixel k at bit 3k: pixels 0,1
    // (bits 0, 3) and 4,5 (bits 12, 15) get 0, 1, 2, 7: 8 + (2 << 12) + (7 << 15) = 0x03A008.
    EXPECT_EQ(picture({200, 60, 0x08, 0xA0, 0x03, 0, 0, 0}), (Bytes{200, 60, 180, 80}));
    // a0 60 <= a1 200: six values plus 0 and 255; index 2 = (4*60 + 200 + 2) / 5 = 88, index
    // 5 = (60 + 4*200 + 2) / 5 = 172. Pixels get 6, 7, 2, 5: 6 + (7 << 3) + (2 << 12) +
    // (5 << 15) = 0x02A03E.
    EXPECT_EQ(picture({60, 200, 0x3E, 0xA0, 0x02, 0, 0, 0}), (Bytes{0, 255, 88, 172}));
}

TEST(DxtPixels, EdgeBlocksCoverThePicture) {
    // 5 x 1 DXT1: two blocks across; the second one's first pixel is the picture's last.
    const Bytes data = {0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,  // red
                        0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}; // blue
    const DecodedImage img = Decode(PC, 0x60, 5, 1, data);
    EXPECT_EQ(img.at(3, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(img.at(4, 0), (Rgba{0, 0, 255, 255}));
}

// --- palettes ------------------------------------------------------------------------------

TEST(Palettes, HandWorkedEntries) {
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        Bytes data; // two entries
        std::vector<Rgba> expect;
    };
    const Case cases[] = {
        // PS2: R,G,B,A with alpha 0x80 -> 255 and 0x40 -> 128.
        {"0x21 PS2", PS2, 0x21, {1, 2, 3, 0x80, 4, 5, 6, 0x40}, {{1, 2, 3, 255}, {4, 5, 6, 128}}},
        // Elsewhere the alpha is kept.
        {"0x21 PC", PC, 0x21, {1, 2, 3, 0x80, 4, 5, 6, 0x40}, {{1, 2, 3, 0x80}, {4, 5, 6, 0x40}}},
        // 6 bits a channel, v * 255 / 63 rounded: 63 -> 255, 32 -> 129.5 -> 130, 1 -> 4,
        // 62 -> 251.
        {"0x22", PC, 0x22, {63, 0, 32, 1, 62, 0}, {{255, 0, 130, 255}, {4, 251, 0, 255}}},
        // PS1 colour: 0x0000 transparent; 0x801F opaque red.
        {"0x23", PS1, 0x23, {0x00, 0x00, 0x1F, 0x80}, {{0, 0, 0, 0}, {255, 0, 0, 255}}},
        {"0x24", PC, 0x24, {10, 20, 30, 1, 2, 3}, {{10, 20, 30, 255}, {1, 2, 3, 255}}},
        // 5:6:5: 0xF800 red, 0x8410 = 132, 130, 132.
        {"0x29", PC, 0x29, {0x00, 0xF8, 0x10, 0x84}, {{255, 0, 0, 255}, {132, 130, 132, 255}}},
        // B,G,R,A with the alpha kept.
        {"0x2A", PC, 0x2A, {1, 2, 3, 4, 30, 20, 10, 255}, {{3, 2, 1, 4}, {10, 20, 30, 255}}},
        // 1:5:5:5 with alpha: 0x801F opaque blue, 0x7C00 red with the alpha bit clear.
        {"0x2D alpha", PC, 0x2D, {0x1F, 0x80, 0x00, 0x7C}, {{0, 0, 255, 255}, {255, 0, 0, 0}}},
        // No entry sets the alpha bit: the palette is opaque.
        {"0x2D opaque", PC, 0x2D, {0x1F, 0x00, 0x00, 0x7C}, {{0, 0, 255, 255}, {255, 0, 0, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(IsPaletteRecord(c.id));
        EXPECT_EQ(DecodePalette(c.family, c.id, 2, 1, c.data), c.expect);
    }
    for (std::uint8_t id : {0x20, 0x25, 0x2B, 0x2C, 0x2E, 0x70, 0x7B})
        EXPECT_FALSE(IsPaletteRecord(id)) << int(id);
}

TEST(Palettes, EntryCount) {
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        std::int16_t width, height;
        std::size_t dataBytes, expect;
    };
    const Case cases[] = {
        {"PS2 CLUT 16 x 16", PS2, 0x21, 16, 16, 1024, 256},
        {"PS2 CLUT 8 x 2", PS2, 0x21, 8, 2, 64, 16},
        {"PS2 256 x 1", PS2, 0x21, 256, 1, 1024, 256},
        {"PC 256 x 1", PC, 0x2A, 256, 1, 1024, 256},
        {"PC height = bytes an entry", PC, 0x2A, 256, 4, 1024, 256},
        {"PC 24-bit height 3", PC, 0x24, 16, 3, 768, 16},
        {"PC layout 16 x 16", PC, 0x24, 16, 16, 768, 256},
        {"width past 256", PC, 0x24, 300, 1, 900, 256},
        {"data shorter than width", PC, 0x2A, 256, 1, 41, 10},
        {"width 0: what the data holds", PC, 0x29, 0, 1, 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data(c.dataBytes, 0x11);
        EXPECT_EQ(DecodePalette(c.family, c.id, c.width, c.height, data).size(), c.expect);
    }
}

// --- malformed input -----------------------------------------------------------------------

TEST(PixelErrors, MalformedInputsThrow) {
    const Bytes some(64, 0);
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        std::int32_t w, h;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"8-bit one byte short", PC, 0x7B, 4, 4, 15},
        {"32-bit one byte short", PS2, 0x05, 2, 2, 15},
        {"4-bit odd width short", PS2, 0x01, 3, 2, 3},
        {"DXT1 partial block short", PC, 0x60, 5, 5, 31},
        {"DXT5 no data", PC, 0x62, 4, 4, 0},
        {"zero width", PC, 0x7B, 0, 4, 64},
        {"zero height", PC, 0x7B, 4, 0, 64},
        {"negative width", PC, 0x7D, -2, 2, 64},
        {"huge without data", PC, 0x7D, 60000, 60000, 64},
        {"too large", PC, 0x7B, 70000, 1, 64},
        {"unknown type", PC, 0x42, 2, 2, 64},
        {"PSP", ContainerFamily::PSP, 0x02, 2, 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data(c.bytes, 0);
        EXPECT_THROW(DecodePixels(c.family, c.id, c.w, c.h, data, {}, false), PixelDecodeError);
    }
    EXPECT_THROW(DecodePalette(PC, 0x2A, 256, 1, Bytes(3, 0)), PixelDecodeError);
    EXPECT_THROW(DecodePalette(PC, 0x24, 256, 1, Bytes{}), PixelDecodeError);
    EXPECT_THROW(DecodePalette(PC, 0x7B, 256, 1, some), PixelDecodeError);
    EXPECT_THROW(DecodePalette(PC, 0x2C, 256, 1, some), PixelDecodeError);
}

// --- PS2 swizzle ---------------------------------------------------------------------------
//
// An independent model of GS local memory: 8 KiB pages of 32 blocks of 256 bytes, with the
// block and column layouts of each pixel storage mode written out as tables. A swizzled
// picture is the PSMCT32 picture that, uploaded, puts each texel where PSMT8 / PSMT4 reads it.

namespace {

// Block numbers within a page, by block row and block column.
const int kBlock32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                            {2, 3, 6, 7, 18, 19, 22, 23},
                            {8, 9, 12, 13, 24, 25, 28, 29},
                            {10, 11, 14, 15, 26, 27, 30, 31}};
const int (&kBlock8)[4][8] = kBlock32;
const int kBlock4[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
                           {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};

// PSMCT32: word of the block (0..63) holding pixel (x, y) of an 8 x 8 block.
const int kColumn32[8][8] = {{0, 1, 4, 5, 8, 9, 12, 13},       {2, 3, 6, 7, 10, 11, 14, 15},
                             {16, 17, 20, 21, 24, 25, 28, 29}, {18, 19, 22, 23, 26, 27, 30, 31},
                             {32, 33, 36, 37, 40, 41, 44, 45}, {34, 35, 38, 39, 42, 43, 46, 47},
                             {48, 49, 52, 53, 56, 57, 60, 61}, {50, 51, 54, 55, 58, 59, 62, 63}};

// PSMT8: byte of the block holding pixel (x, y) of a 16 x 16 block, for columns 0 and 1
// (rows 0-7); columns 2 and 3 repeat them 128 bytes on.
const int kColumn8[8][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
    {96, 100, 112, 116, 64, 68, 80, 84, 98, 102, 114, 118, 66, 70, 82, 86},
    {104, 108, 120, 124, 72, 76, 88, 92, 106, 110, 122, 126, 74, 78, 90, 94},
    {65, 69, 81, 85, 97, 101, 113, 117, 67, 71, 83, 87, 99, 103, 115, 119},
    {73, 77, 89, 93, 105, 109, 121, 125, 75, 79, 91, 95, 107, 111, 123, 127}};

// PSMT4: nibble of the block holding pixel (x, y) of a 32 x 16 block, column 0 (rows 0-3).
// Column 1 holds the same pattern with rows 0-1 and 2-3 trading places (the +1 nibble moved
// with them), 128 nibbles on; columns 2 and 3 repeat 0 and 1 256 nibbles on.
const int kColumn4[4][32] = {{0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
                              4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110},
                             {16, 24, 48, 56, 80, 88, 112, 120, 18, 26, 50, 58, 82, 90, 114, 122,
                              20, 28, 52, 60, 84, 92, 116, 124, 22, 30, 54, 62, 86, 94, 118, 126},
                             {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
                              69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47},
                             {81, 89, 113, 121, 17, 25, 49, 57, 83, 91, 115, 123, 19, 27, 51, 59,
                              85, 93, 117, 125, 21, 29, 53, 61, 87, 95, 119, 127, 23, 31, 55, 63}};

int Column4(int x, int y) {
    const int column = y / 4, row = y % 4;
    int v;
    if (column % 2 == 0)
        v = kColumn4[row][x];
    else // rows exchanged: 0 <- 2, 1 <- 3, 2 <- 0, 3 <- 1, the nibble flipping with them
        v = row < 2 ? kColumn4[row + 2][x] - 1 : kColumn4[row - 2][x] + 1;
    return (column / 2) * 256 + (column % 2) * 128 + v;
}

int RoundUp(int v, int to) {
    return (v + to - 1) / to * to;
}

// Byte address of PSMCT32 pixel (x, y) in a buffer `bw` pixels wide.
long Address32(int x, int y, int bw) {
    const long page = (y / 32) * (bw / 64) + x / 64;
    return page * 8192 + kBlock32[(y % 32) / 8][(x % 64) / 8] * 256 + kColumn32[y % 8][x % 8] * 4;
}
long Address8(int x, int y, int bw) {
    const long page = (y / 64) * (bw / 128) + x / 128;
    const int row = y % 16;
    const int byte = kColumn8[row % 8][x % 16] + (row / 8) * 128;
    return page * 8192 + kBlock8[(y % 64) / 16][(x % 128) / 16] * 256 + byte;
}
// Nibble address.
long Address4(int x, int y, int bw) {
    const long page = (y / 128) * (bw / 128) + x / 128;
    return (page * 8192 + kBlock4[(y % 128) / 16][(x % 128) / 32] * 256) * 2 +
           Column4(x % 32, y % 16);
}

// Swizzles a linear picture (one index a pixel) the way the GS model says. The stored PSMCT32
// picture is (w/2) x (h/2) for 8-bit and (h/2) x (w/4) for 4-bit texels.
Bytes Swizzle(const Bytes& linear, int w, int h, int bits) {
    const int storedW = bits == 8 ? w / 2 : h / 2;
    const int storedH = bits == 8 ? h / 2 : w / 4;
    const int bw32 = RoundUp(storedW, 64);
    // Which stored pixel owns each word of memory.
    std::vector<long> owner;
    for (int y = 0; y < storedH; ++y)
        for (int x = 0; x < storedW; ++x) {
            const long word = Address32(x, y, bw32) / 4;
            if (word >= static_cast<long>(owner.size()))
                owner.resize(static_cast<std::size_t>(word) + 1, -1);
            owner[static_cast<std::size_t>(word)] = y * storedW + x;
        }
    Bytes stored(static_cast<std::size_t>(storedW) * storedH * 4, 0);
    const int bwTex = RoundUp(w, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = linear[static_cast<std::size_t>(y) * w + x];
            if (bits == 8) {
                const long a = Address8(x, y, bwTex);
                const long at = owner.at(static_cast<std::size_t>(a / 4));
                EXPECT_GE(at, 0);
                stored.at(static_cast<std::size_t>(at * 4 + a % 4)) = v;
            } else {
                const long n = Address4(x, y, bwTex);
                const long at = owner.at(static_cast<std::size_t>(n / 8));
                EXPECT_GE(at, 0);
                std::uint8_t& b = stored.at(static_cast<std::size_t>(at * 4 + (n % 8) / 2));
                b = static_cast<std::uint8_t>(n % 2 ? (b & 0x0F) | (v << 4) : (b & 0xF0) | v);
            }
        }
    return stored;
}

Bytes Pattern(int w, int h, int bits) {
    Bytes p(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>((i * 37 + i / 251) % (bits == 8 ? 256 : 16));
    return p;
}

// Packs one index a pixel into 4-bit rows, low nibble first.
Bytes Pack4(const Bytes& indices, int w, int h) {
    const int rowBytes = (w + 1) / 2;
    Bytes out(static_cast<std::size_t>(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * rowBytes + x / 2] |= static_cast<std::uint8_t>(
                indices[static_cast<std::size_t>(y) * w + x] << (x % 2 ? 4 : 0));
    return out;
}

} // namespace

TEST(Ps2Swizzle, EightBitRoundTrip) {
    for (const auto& [w, h] : {std::pair{16, 4},
                               {16, 16},
                               {32, 8},
                               {48, 20},
                               {64, 64},
                               {128, 64},
                               {256, 128},
                               {128, 256},
                               {384, 64}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Bytes linear = Pattern(w, h, 8);
        const Bytes stored = Swizzle(linear, w, h, 8);
        ASSERT_EQ(stored.size(), linear.size());
        EXPECT_NE(stored, linear);
        EXPECT_EQ(Decode(PS2, 0x02, w, h, stored, {}, true).pixels, linear);
    }
}

TEST(Ps2Swizzle, FourBitRoundTrip) {
    for (const auto& [w, h] : {std::pair{32, 16},
                               {32, 32},
                               {64, 64},
                               {64, 32},
                               {128, 128},
                               {128, 64},
                               {256, 128},
                               {128, 256},
                               {256, 256},
                               {512, 128}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Bytes linear = Pattern(w, h, 4);
        const Bytes stored = Swizzle(linear, w, h, 4);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(w) * h / 2);
        EXPECT_NE(stored, Pack4(linear, w, h));
        EXPECT_EQ(Decode(PS2, 0x01, w, h, stored, {}, true).pixels, linear);
    }
}

TEST(Ps2Swizzle, SizesOutsideTheSwizzleAndOtherFamiliesAreTakenAsStored) {
    // 8-bit below 16 wide, 4-bit below 32 x 16: as stored.
    const Bytes eight = Pattern(8, 8, 8);
    EXPECT_EQ(Decode(PS2, 0x02, 8, 8, eight, {}, true).pixels, eight);
    const Bytes four = Pattern(16, 16, 4);
    EXPECT_EQ(Decode(PS2, 0x01, 16, 16, Pack4(four, 16, 16), {}, true).pixels, four);
    // The flag means nothing outside SHPS files.
    const Bytes pc = Pattern(16, 16, 8);
    EXPECT_EQ(Decode(PC, 0x7B, 16, 16, pc, {}, true).pixels, pc);
    // Swizzled data read as stored differs from the unswizzled picture (the flag matters).
    const Bytes linear = Pattern(32, 16, 8);
    EXPECT_NE(Decode(PS2, 0x02, 32, 16, Swizzle(linear, 32, 16, 8), {}, false).pixels, linear);
}

// --- encoders ------------------------------------------------------------------------------

namespace {

using fixtures::RgbaPicture;

DecodedImage IndexPicture(int w, int h, const Bytes& indices, std::vector<Rgba> palette = {}) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    img.indexed = true;
    img.pixels.assign(indices.begin(), indices.end());
    img.palette = std::move(palette);
    return img;
}

Bytes Encode(ContainerFamily f, std::uint8_t id, const DecodedImage& img, bool swizzled = false) {
    const ByteBuffer b = EncodePixels(f, id, img, swizzled);
    return Bytes(b.begin(), b.end());
}

// Every stored value of a type, decoded: the colours its decoder can give.
DecodedImage EveryStoredValue(ContainerFamily f, std::uint8_t id, int bytesPerPixel) {
    const int count = bytesPerPixel == 2 ? 65536 : 256;
    Bytes data;
    for (int v = 0; v < count; ++v) {
        if (bytesPerPixel == 2)
            data.insert(data.end(), {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)});
        else // each channel runs through every value, each from another start
            for (int k = 0; k < bytesPerPixel; ++k)
                data.push_back(static_cast<std::uint8_t>(v + 85 * k));
    }
    return Decode(f, id, 256, count / 256, data);
}

} // namespace

TEST(PixelEncoders, DirectTypesGiveBackEveryColourTheirDecoderGives) {
    struct Row {
        ContainerFamily family;
        std::uint8_t id;
        int bytesPerPixel;
        bool wordForWord; // every stored word comes back as it was
    };
    const Row rows[] = {
        {PS2, 0x03, 2, true},  {PC, 0x78, 2, true},
        {PC, 0x7E, 2, true},   {PC, 0x6D, 2, true},
        {PS1, 0x42, 2, false}, // bit 15 of PS1 words is not read
        {PS2, 0x04, 3, true},  {PC, 0x7F, 3, true},
        {PS1, 0x43, 3, true},  {PS2, 0x05, 4, false}, // stored alpha above 0x80 reads as opaque
        {PC, 0x7D, 4, true},   {ContainerFamily::Xbox, 0x78, 2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(DescribeImageType(r.family, r.id).name + " " + std::to_string(r.id));
        const DecodedImage colours = EveryStoredValue(r.family, r.id, r.bytesPerPixel);
        const Bytes stored = Encode(r.family, r.id, colours);
        ASSERT_EQ(stored.size(), colours.pixelCount() * r.bytesPerPixel);
        const DecodedImage back = Decode(r.family, r.id, colours.width, colours.height, stored);
        EXPECT_EQ(back.pixels, colours.pixels);
        if (r.wordForWord) {
            const DecodedImage again = EveryStoredValue(r.family, r.id, r.bytesPerPixel);
            EXPECT_EQ(Encode(r.family, r.id, again), stored);
        }
    }
}

TEST(PixelEncoders, HandWorkedColours) {
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        Rgba colour;
        Bytes stored;
    };
    const Case cases[] = {
        {"PS2 32-bit: alpha 255 is 0x80", PS2, 0x05, {1, 2, 3, 255}, {1, 2, 3, 0x80}},
        {"PS2 32-bit: alpha 128 is 0x40", PS2, 0x05, {1, 2, 3, 128}, {1, 2, 3, 0x40}},
        {"PC 32-bit: B, G, R, A", PC, 0x7D, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"PC 24-bit: B, G, R", PC, 0x7F, {1, 2, 3, 255}, {3, 2, 1}},
        {"5:6:5: red in the top bits", PC, 0x78, {255, 0, 0, 255}, {0x00, 0xF8}},
        {"5:6:5: green in the middle", PC, 0x78, {0, 255, 0, 255}, {0xE0, 0x07}},
        {"1:5:5:5: alpha below 128 is clear", PC, 0x7E, {0, 0, 255, 127}, {0x1F, 0x00}},
        {"1:5:5:5: alpha 128 sets bit 15", PC, 0x7E, {0, 0, 255, 128}, {0x1F, 0x80}},
        {"4:4:4:4: alpha in the top nibble", PC, 0x6D, {0x11, 0x22, 0x33, 0x44}, {0x23, 0x41}},
        {"PS2 16-bit: red low, alpha bit 15", PS2, 0x03, {255, 0, 0, 255}, {0x1F, 0x80}},
        {"PS1 16-bit: transparent is 0x0000", PS1, 0x42, {255, 0, 0, 0}, {0x00, 0x00}},
        {"PS1 16-bit: opaque black is 0x8000", PS1, 0x42, {0, 0, 0, 255}, {0x00, 0x80}},
        {"PS1 16-bit: red low", PS1, 0x42, {255, 0, 0, 255}, {0x1F, 0x00}},
        {"a channel between two steps goes to the nearer",
         PC,
         0x78,
         {0x0C, 0, 0, 255},
         {0x00, 0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encode(c.family, c.id, RgbaPicture(1, 1, {c.colour})), c.stored);
    }
    // A direct type reads an indexed picture through its palette.
    EXPECT_EQ(Encode(PC, 0x7D, IndexPicture(2, 1, {1, 0}, {{9, 9, 9, 9}, {1, 2, 3, 4}})),
              (Bytes{3, 2, 1, 4, 9, 9, 9, 9}));
}

TEST(PixelEncoders, IndexedPixels) {
    // 4-bit: the first pixel in the low nibble, every row starting on a byte.
    EXPECT_EQ(Encode(PS2, 0x01, IndexPicture(3, 2, {1, 2, 3, 4, 5, 6})),
              (Bytes{0x21, 0x03, 0x54, 0x06}));
    EXPECT_EQ(Encode(PS1, 0x40, IndexPicture(2, 1, {0xA, 0xF})), (Bytes{0xFA}));
    EXPECT_EQ(Encode(PC, 0x7B, IndexPicture(2, 2, {7, 200, 0, 255})), (Bytes{7, 200, 0, 255}));
    // Every index of a 4-bit and an 8-bit picture comes back through the decoder.
    const Bytes four = Pattern(33, 7, 4), eight = Pattern(33, 7, 8);
    EXPECT_EQ(Decode(PS2, 0x01, 33, 7, Encode(PS2, 0x01, IndexPicture(33, 7, four))).pixels, four);
    EXPECT_EQ(Decode(PS2, 0x02, 33, 7, Encode(PS2, 0x02, IndexPicture(33, 7, eight))).pixels,
              eight);
}

TEST(PixelEncoders, SwizzleAsTheGsLaysItOut) {
    const std::pair<int, int> eights[] = {{16, 4},   {32, 8},    {48, 20},
                                          {128, 64}, {256, 128}, {128, 256}};
    for (const auto& [w, h] : eights) {
        SCOPED_TRACE("8-bit " + std::to_string(w) + "x" + std::to_string(h));
        const Bytes linear = Pattern(w, h, 8);
        EXPECT_TRUE(Ps2SwizzleApplies(PS2, 0x02, w, h));
        EXPECT_EQ(Encode(PS2, 0x02, IndexPicture(w, h, linear), true), Swizzle(linear, w, h, 8));
    }
    const std::pair<int, int> fours[] = {{32, 16},   {64, 32},   {128, 128},
                                         {256, 128}, {128, 256}, {512, 128}};
    for (const auto& [w, h] : fours) {
        SCOPED_TRACE("4-bit " + std::to_string(w) + "x" + std::to_string(h));
        const Bytes linear = Pattern(w, h, 4);
        EXPECT_TRUE(Ps2SwizzleApplies(PS2, 0x01, w, h));
        EXPECT_EQ(Encode(PS2, 0x01, IndexPicture(w, h, linear), true), Swizzle(linear, w, h, 4));
    }
    // Where the swizzle does not reach, the flag changes nothing, as in the decoder.
    const Bytes small = Pattern(8, 8, 8);
    EXPECT_FALSE(Ps2SwizzleApplies(PS2, 0x02, 8, 8));
    EXPECT_EQ(Encode(PS2, 0x02, IndexPicture(8, 8, small), true), small);
    EXPECT_FALSE(Ps2SwizzleApplies(PC, 0x7B, 16, 16));
    EXPECT_FALSE(Ps2SwizzleApplies(PS2, 0x01, 16, 16));
    EXPECT_FALSE(Ps2SwizzleApplies(PS2, 0x05, 64, 64));
    const Bytes pc = Pattern(16, 16, 8);
    EXPECT_EQ(Encode(PC, 0x7B, IndexPicture(16, 16, pc), true), pc);
}

TEST(PaletteEncoders, EveryEntryTheDecoderGivesComesBack) {
    struct Row {
        ContainerFamily family;
        std::uint8_t id;
        int entryBytes;
    };
    const Row rows[] = {{PS2, 0x21, 4}, {PC, 0x21, 4}, {PC, 0x22, 3}, {PS1, 0x23, 2},
                        {PC, 0x24, 3},  {PC, 0x29, 2}, {PC, 0x2A, 4}, {PC, 0x2D, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + (r.family == PS2 ? " PS2" : ""));
        // 256 palettes of 256 entries: every 16-bit word, or every byte in each position.
        const int palettes = r.entryBytes == 2 ? 256 : 1;
        for (int p = 0; p < palettes; ++p) {
            Bytes data;
            for (int e = 0; e < 256; ++e) {
                if (r.entryBytes == 2)
                    data.insert(data.end(), {std::uint8_t(e), std::uint8_t(p)});
                else
                    for (int k = 0; k < r.entryBytes; ++k)
                        data.push_back(static_cast<std::uint8_t>(e + 85 * k));
            }
            const std::vector<Rgba> colours = DecodePalette(r.family, r.id, 256, 1, data);
            const ByteBuffer stored = EncodePalette(r.family, r.id, colours);
            ASSERT_EQ(stored.size(), data.size());
            ASSERT_EQ(DecodePalette(r.family, r.id, 256, 1, stored), colours) << "palette " << p;
        }
    }
    // PS2 alpha: 255 is stored as 0x80; a 6-bit channel of 255 as 63.
    const ByteBuffer ps2 = EncodePalette(PS2, 0x21, std::vector<Rgba>{{1, 2, 3, 255}});
    EXPECT_EQ(Bytes(ps2.begin(), ps2.end()), (Bytes{1, 2, 3, 0x80}));
    const ByteBuffer six = EncodePalette(PC, 0x22, std::vector<Rgba>{{255, 0, 130, 255}});
    EXPECT_EQ(Bytes(six.begin(), six.end()), (Bytes{63, 0, 32}));
}

TEST(PaletteEncoders, ConsoleOrderOfPs2Palettes) {
    std::vector<Rgba> linear(256);
    for (int e = 0; e < 256; ++e)
        linear[static_cast<std::size_t>(e)] = {std::uint8_t(e), 0, 0, 255};
    const std::vector<Rgba> console = SwapPs2PaletteRuns(linear);
    for (const auto& [from, to] : {std::pair{8, 16},
                                   {15, 23},
                                   {16, 8},
                                   {23, 15},
                                   {7, 7},
                                   {24, 24},
                                   {31, 31},
                                   {32, 32},
                                   {40, 48},
                                   {255, 255}})
        EXPECT_EQ(console[static_cast<std::size_t>(to)].r, from) << from;
    EXPECT_EQ(SwapPs2PaletteRuns(console), linear);
    // A palette of 16 keeps its order; one of 20 exchanges only what it holds.
    const std::vector<Rgba> sixteen(linear.begin(), linear.begin() + 16);
    const std::vector<Rgba> twenty(linear.begin(), linear.begin() + 20);
    EXPECT_EQ(SwapPs2PaletteRuns(sixteen).size(), 16u);
    EXPECT_EQ(SwapPs2PaletteRuns(SwapPs2PaletteRuns(twenty)), twenty);
}

TEST(PixelEncoders, Errors) {
    const DecodedImage rgba = RgbaPicture(1, 1, {{1, 2, 3, 4}});
    DecodedImage wrongSize = rgba;
    wrongSize.width = 2;
    DecodedImage empty;
    DecodedImage huge = rgba;
    huge.width = kMaxPictureSide + 1;
    struct Case {
        const char* what;
        ContainerFamily family;
        std::uint8_t id;
        DecodedImage image;
    };
    const Case cases[] = {
        {"unknown type", PS2, 0x7B, rgba},
        {"PSP", ContainerFamily::PSP, 0x02, IndexPicture(1, 1, {0})},
        {"no pixels", PC, 0x7D, empty},
        {"pixels that do not fill the size", PC, 0x7D, wrongSize},
        {"too wide", PC, 0x7D, huge},
        {"colours for an indexed type", PC, 0x7B, rgba},
        {"index 16 in a 4-bit picture", PS2, 0x01, IndexPicture(2, 1, {0, 16})},
    };
    for (const Case& c : cases)
        EXPECT_THROW(EncodePixels(c.family, c.id, c.image, false), PixelEncodeError) << c.what;
    EXPECT_THROW(EncodePalette(PC, 0x20, std::vector<Rgba>(4)), PixelEncodeError);
    EXPECT_THROW(EncodePalette(PC, 0x2A, std::vector<Rgba>(257)), PixelEncodeError);
}

namespace {

double Psnr(const DecodedImage& a, const DecodedImage& b, bool withAlpha) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (!withAlpha && i % 4 == 3)
            continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        ++n;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// A smooth picture, as textures hold them: gentle gradients, and with `ramp` an alpha that
// runs from clear to opaque across it (else opaque).
DecodedImage Smooth(int w, int h, bool ramp = false) {
    std::vector<Rgba> c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.push_back({std::uint8_t(std::min(255, 40 + 3 * x)),
                         std::uint8_t(std::min(255, 20 + 2 * y)),
                         std::uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.02)),
                         std::uint8_t(ramp ? std::min(255, 2 * (x + y)) : 255)});
    return RgbaPicture(w, h, c);
}

} // namespace

TEST(DxtEncoders, FlatColoursAreExactAndAlphaFollowsEachFormat) {
    // A colour that 5:6:5 holds, in every format; alpha as each format stores it.
    const Rgba colour{0x84, 0x41, 0xCE, 255}; // 5:6:5 0x8219
    ASSERT_EQ(Decode(PC, 0x78, 1, 1, Encode(PC, 0x78, RgbaPicture(1, 1, {colour}))).at(0, 0),
              colour);
    for (const std::uint8_t id : {0x60, 0x61, 0x62}) {
        SCOPED_TRACE(int(id));
        const DecodedImage img = RgbaPicture(4, 4, std::vector<Rgba>(16, colour));
        const Bytes stored = Encode(PC, id, img);
        EXPECT_EQ(stored.size(), id == 0x60 ? 8u : 16u);
        EXPECT_EQ(Decode(PC, id, 4, 4, stored).pixels, img.pixels);
    }
    // DXT1: alpha below 128 is its transparent black, the rest opaque.
    std::vector<Rgba> half(16, colour);
    for (int i = 0; i < 8; ++i)
        half[static_cast<std::size_t>(i)].a = 40;
    const DecodedImage dxt1 = Decode(PC, 0x60, 4, 4, Encode(PC, 0x60, RgbaPicture(4, 4, half)));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(dxt1.at(i % 4, i / 4), (i < 8 ? Rgba{0, 0, 0, 0} : colour)) << i;
    // DXT3 keeps 4 bits of alpha: every multiple of 17 exactly. DXT5 keeps two levels exactly.
    std::vector<Rgba> steps(16, colour);
    for (int i = 0; i < 16; ++i)
        steps[static_cast<std::size_t>(i)].a = static_cast<std::uint8_t>(17 * i);
    EXPECT_EQ(Decode(PC, 0x61, 4, 4, Encode(PC, 0x61, RgbaPicture(4, 4, steps))).pixels,
              RgbaPicture(4, 4, steps).pixels);
    std::vector<Rgba> two(16, colour);
    for (int i = 0; i < 16; i += 3)
        two[static_cast<std::size_t>(i)].a = 7;
    EXPECT_EQ(Decode(PC, 0x62, 4, 4, Encode(PC, 0x62, RgbaPicture(4, 4, two))).pixels,
              RgbaPicture(4, 4, two).pixels);
}

TEST(DxtEncoders, SmoothPicturesOfAnySizeStayClose) {
    for (const auto& [w, h] : {std::pair{64, 64}, {37, 21}, {2, 3}}) {
        for (const std::uint8_t id : {0x60, 0x61, 0x62}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " id " + std::to_string(id));
            const DecodedImage opaque = Smooth(w, h);
            const Bytes stored = Encode(ContainerFamily::Xbox, id, opaque);
            EXPECT_EQ(stored.size(), *LevelBytes(PC, id, w, h));
            EXPECT_GT(Psnr(opaque, Decode(PC, id, w, h, stored), false), 36.0);
            if (id == 0x60)
                continue;
            const DecodedImage ramp = Smooth(w, h, true);
            const DecodedImage back = Decode(PC, id, w, h, Encode(PC, id, ramp));
            EXPECT_GT(Psnr(ramp, back, true), id == 0x61 ? 34.0 : 40.0);
        }
    }
}

TEST(Mipmaps, BoxFilterWeightedByAlpha) {
    // 4 x 2: the left square has one opaque red pixel among transparent green ones, the right
    // square is opaque, half black, half white.
    const Rgba red{255, 0, 0, 255}, clear{0, 255, 0, 0}, black{0, 0, 0, 255},
        white{255, 255, 255, 255};
    const DecodedImage img =
        RgbaPicture(4, 2, {red, clear, black, white, clear, clear, white, black});
    const std::vector<DecodedImage> levels = MakeMipmaps(img, 4);
    ASSERT_EQ(levels.size(), 2u); // 2 x 1, 1 x 1: no more after 1 x 1
    ASSERT_EQ(levels[0].width, 2);
    ASSERT_EQ(levels[0].height, 1);
    EXPECT_EQ(levels[0].at(0, 0), (Rgba{255, 0, 0, 64})); // red, a quarter covered
    EXPECT_EQ(levels[0].at(1, 0), (Rgba{128, 128, 128, 255}));
    ASSERT_EQ(levels[1].width, 1);
    ASSERT_EQ(levels[1].height, 1);
    // Red weighted 64, grey 255 (the same 1 x 1 row twice): (255 * 64 + 128 * 255) / 319.
    EXPECT_EQ(levels[1].at(0, 0), (Rgba{153, 102, 102, 160}));
    // All transparent: the plain mean of the colours; the count is honoured.
    const DecodedImage none =
        RgbaPicture(2, 2, {{200, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    EXPECT_EQ(MakeMipmaps(none, 1).at(0).at(0, 0), (Rgba{50, 0, 0, 0}));
    EXPECT_EQ(MakeMipmaps(Smooth(64, 32), 3).size(), 3u);
    EXPECT_EQ(MakeMipmaps(Smooth(64, 32), 10).size(), 6u); // 32x16 ... 1x1
    EXPECT_TRUE(MakeMipmaps(Smooth(64, 32), 0).empty());
    // An odd side: 5 x 5 gives 2 x 2 from the first four rows and columns.
    std::vector<Rgba> odd(25, black);
    for (int i = 4; i < 25; i += 5)
        odd[static_cast<std::size_t>(i)] = white;
    const DecodedImage level = MakeMipmaps(RgbaPicture(5, 5, odd), 1).at(0);
    EXPECT_EQ(level.width, 2);
    EXPECT_EQ(level.at(1, 1), black);
    // An indexed picture is filtered through its palette.
    const DecodedImage indexed = IndexPicture(2, 2, {0, 1, 1, 0}, {black, white});
    EXPECT_EQ(MakeMipmaps(indexed, 1).at(0).at(0, 0), (Rgba{128, 128, 128, 255}));
}
