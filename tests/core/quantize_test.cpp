#include "fixtures/TestData.h"
#include "ssh/PixelFormats.h"
#include "ssh/Quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

using namespace morvane;

namespace morvane {
static void PrintTo(const Rgba& c, std::ostream* os) {
    *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
} // namespace morvane

namespace {

DecodedImage Picture(int w, int h, const std::vector<Rgba>& colours) {
    return fixtures::RgbaPicture(w, h, colours);
}

// A smooth 64 x 64 picture with many colours; its left quarter fully transparent.
DecodedImage Gradient() {
    std::vector<Rgba> c;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            c.push_back(x < 16 ? Rgba{0, 0, 0, 0}
                               : Rgba{std::uint8_t(x * 4), std::uint8_t(y * 4),
                                      std::uint8_t(255 - x * 2 - y), 255});
    return Picture(64, 64, c);
}

// Over alpha, and over colour where the first picture is not fully transparent (there the
// colour is not seen).
double Psnr(const DecodedImage& a, const DecodedImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const Rgba p = a.at(x, y), q = b.at(x, y);
            const int u[4] = {p.r, p.g, p.b, p.a}, v[4] = {q.r, q.g, q.b, q.a};
            for (int k = p.a ? 0 : 3; k < 4; ++k)
                sum += double(u[k] - v[k]) * double(u[k] - v[k]);
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / (4.0 * a.pixelCount())));
}

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0},
    kGrey{128, 128, 128, 255};

} // namespace

TEST(Quantize, AnOwnPaletteThatHoldsEveryColourIsKept) {
    // Green twice in the palette: the first entry is taken.
    const std::vector<Rgba> palette = {kBlue, kGreen, kRed, kGreen, kClear};
    const QuantizedPicture q =
        QuantizeToPalette(Picture(3, 2, {kRed, kGreen, kClear, kClear, kBlue, kRed}), palette, 16,
                          PaletteChoice::Own);
    EXPECT_TRUE(q.paletteKept);
    EXPECT_TRUE(q.exact);
    EXPECT_EQ(q.image.palette, palette);
    EXPECT_EQ(q.image.pixels, (std::vector<std::uint8_t>{2, 1, 4, 4, 0, 2}));
}

TEST(Quantize, AnOwnPaletteWithRoomTakesTheMissingColoursBehindItsEntries) {
    const std::vector<Rgba> palette = {kBlue, kGreen};
    const QuantizedPicture q = QuantizeToPalette(Picture(4, 1, {kGrey, kGreen, kRed, kGrey}),
                                                 palette, 16, PaletteChoice::Own);
    EXPECT_FALSE(q.paletteKept);
    EXPECT_TRUE(q.exact);
    EXPECT_EQ(q.image.palette, (std::vector<Rgba>{kBlue, kGreen, kGrey, kRed}));
    EXPECT_EQ(q.image.pixels, (std::vector<std::uint8_t>{2, 1, 3, 2}));
    // No room: a full 4-colour palette and two new colours. The picture's own three colours
    // fit, exactly, in order of appearance.
    const QuantizedPicture full = QuantizeToPalette(
        Picture(3, 1, {kGrey, kRed, kClear}),
        std::vector<Rgba>{kBlue, kGreen, kRed, {1, 1, 1, 255}}, 4, PaletteChoice::Own);
    EXPECT_TRUE(full.exact);
    EXPECT_EQ(full.image.palette, (std::vector<Rgba>{kGrey, kRed, kClear}));
}

TEST(Quantize, TooManyColoursAreQuantizedWithinTheCapacity) {
    const DecodedImage img = Gradient();
    for (const auto& [capacity, least] : {std::pair{256, 34.0}, {16, 22.0}}) {
        SCOPED_TRACE(capacity);
        const QuantizedPicture q =
            QuantizeToPalette(img, std::vector<Rgba>{kRed}, capacity, PaletteChoice::Own);
        EXPECT_FALSE(q.paletteKept);
        EXPECT_FALSE(q.exact);
        ASSERT_LE(q.image.palette.size(), static_cast<std::size_t>(capacity));
        ASSERT_GT(q.image.palette.size(), static_cast<std::size_t>(capacity / 2));
        for (const std::uint8_t k : q.image.pixels)
            ASSERT_LT(k, q.image.palette.size());
        EXPECT_GT(Psnr(img, q.image), least);
        // The transparent quarter stays transparent; the rest stays opaque.
        EXPECT_EQ(q.image.at(3, 40).a, 0);
        EXPECT_EQ(q.image.at(40, 3).a, 255);
        // Encoded as the type's pixels, the indices come back.
        const std::uint8_t id = capacity == 16 ? 0x01 : 0x02;
        const ByteBuffer stored = EncodePixels(ContainerFamily::PS2, id, q.image, true);
        EXPECT_EQ(
            DecodePixels(ContainerFamily::PS2, id, 64, 64, stored, q.image.palette, true).pixels,
            q.image.pixels);
    }
}

TEST(Quantize, ASharedPaletteIsKeptAndTakesTheNearestColours) {
    const std::vector<Rgba> shared = {kRed, kGreen, kBlue, kClear, {250, 0, 0, 255}};
    const QuantizedPicture q =
        QuantizeToPalette(Picture(5, 1,
                                  {{255, 30, 0, 255}, // nearest red
                                   {252, 0, 0, 255},  // nearer to entry 4 than to entry 0
                                   {10, 10, 30, 20},  // nearly clear
                                   kBlue,
                                   {0, 128, 128, 255}}), // as near green as blue: the first
                          shared, 256, PaletteChoice::Shared);
    EXPECT_TRUE(q.paletteKept);
    EXPECT_FALSE(q.exact);
    EXPECT_EQ(q.image.palette, shared);
    EXPECT_EQ(q.image.pixels, (std::vector<std::uint8_t>{0, 4, 3, 2, 1}));
    // Every colour present: exact, and still the palette as it was.
    const QuantizedPicture exact =
        QuantizeToPalette(Picture(2, 1, {kBlue, kRed}), shared, 256, PaletteChoice::Shared);
    EXPECT_TRUE(exact.exact);
    EXPECT_EQ(exact.image.pixels, (std::vector<std::uint8_t>{2, 0}));
    // Many colours: still kept, never quantized anew.
    const QuantizedPicture many = QuantizeToPalette(Gradient(), shared, 256, PaletteChoice::Shared);
    EXPECT_TRUE(many.paletteKept);
    EXPECT_EQ(many.image.palette, shared);
}

TEST(Quantize, ANewPaletteIsMadeEvenWhenTheOldOneWouldDo) {
    const QuantizedPicture q =
        QuantizeToPalette(Picture(3, 1, {kGreen, kRed, kGreen}), std::vector<Rgba>{kRed, kGreen},
                          16, PaletteChoice::New);
    EXPECT_FALSE(q.paletteKept);
    EXPECT_TRUE(q.exact);
    EXPECT_EQ(q.image.palette, (std::vector<Rgba>{kGreen, kRed}));
    EXPECT_EQ(q.image.pixels, (std::vector<std::uint8_t>{0, 1, 0}));
}

TEST(Quantize, MapToPaletteForSmallerLevels) {
    DecodedImage indexed;
    indexed.width = 2;
    indexed.height = 1;
    indexed.indexed = true;
    indexed.pixels = {1, 0};
    indexed.palette = {{10, 10, 10, 255}, {240, 240, 240, 255}};
    const DecodedImage m =
        MapToPalette(indexed, std::vector<Rgba>{kGrey, {255, 255, 255, 255}, {0, 0, 0, 255}});
    EXPECT_EQ(m.pixels, (std::vector<std::uint8_t>{1, 2}));
}

TEST(Quantize, Errors) {
    const DecodedImage one = Picture(1, 1, {kRed});
    EXPECT_THROW(QuantizeToPalette(one, {}, 1, PaletteChoice::New), QuantizeError);
    EXPECT_THROW(QuantizeToPalette(one, {}, 257, PaletteChoice::New), QuantizeError);
    EXPECT_THROW(QuantizeToPalette(DecodedImage{}, {}, 16, PaletteChoice::New), QuantizeError);
    EXPECT_THROW(QuantizeToPalette(one, {}, 16, PaletteChoice::Shared), QuantizeError);
    EXPECT_THROW(MapToPalette(one, {}), QuantizeError);
}

TEST(EncodePicture, LevelsFollowTheFirstInTheRecordsType) {
    // PC 32-bit, 8 x 4, with all the levels it can take: 4 x 2, 2 x 1, 1 x 1 (five asked).
    std::vector<Rgba> colours;
    for (int i = 0; i < 32; ++i)
        colours.push_back(
            {std::uint8_t(i * 8), std::uint8_t(255 - i * 8), 7, std::uint8_t(i % 2 ? 255 : 128)});
    const DecodedImage img = Picture(8, 4, colours);
    const EncodedPicture e =
        EncodePicture(ContainerFamily::PC, 0x7D, img, 5, false, {}, PaletteChoice::Own);
    EXPECT_EQ(e.mipmaps, 3);
    EXPECT_TRUE(e.exact);
    ASSERT_EQ(e.pixels.size(), 4u * (32 + 8 + 2 + 1));
    const std::vector<DecodedImage> levels = MakeMipmaps(img, 3);
    const std::span<const std::uint8_t> level1(e.pixels.data() + 128, 32);
    EXPECT_EQ(DecodePixels(ContainerFamily::PC, 0x7D, 4, 2, level1, {}, false).pixels,
              levels[0].pixels);
    EXPECT_EQ(DecodePixels(ContainerFamily::PC, 0x7D, 1, 1,
                           std::span<const std::uint8_t>(e.pixels.data() + 168, 4), {}, false)
                  .pixels,
              levels[2].pixels);

    // DXT1, 16 x 16 with two levels: 8 x 8 and 4 x 4 blocks follow the first level's 16.
    const DecodedImage flat = Picture(16, 16, std::vector<Rgba>(256, {0x84, 0x41, 0xCE, 255}));
    const EncodedPicture dxt =
        EncodePicture(ContainerFamily::PC, 0x60, flat, 2, false, {}, PaletteChoice::Own);
    EXPECT_EQ(dxt.pixels.size(), 8u * (16 + 4 + 1));
    EXPECT_TRUE(dxt.exact);
}

TEST(EncodePicture, IndexedLevelsShareTheChosenPalette) {
    // PS2 8-bit, 32 x 16, swizzled, in the four colours of its own palette: the palette is
    // kept; the 16 x 8 level is swizzled too; the 8 x 4 level is below the swizzle's reach.
    const std::vector<Rgba> palette = {kRed, kGreen, kBlue, kGrey};
    std::vector<Rgba> colours;
    for (int i = 0; i < 32 * 16; ++i)
        colours.push_back(palette[static_cast<std::size_t>((i / 32 / 4 + i % 32 / 8) % 4)]);
    const DecodedImage img = Picture(32, 16, colours);
    const EncodedPicture e =
        EncodePicture(ContainerFamily::PS2, 0x02, img, 2, true, palette, PaletteChoice::Own);
    EXPECT_TRUE(e.paletteKept);
    EXPECT_TRUE(e.exact);
    EXPECT_EQ(e.palette, palette);
    ASSERT_EQ(e.pixels.size(), 512u + 128 + 32);
    const DecodedImage first =
        DecodePixels(ContainerFamily::PS2, 0x02, 32, 16, e.pixels, e.palette, true);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(first.at(x, y), img.at(x, y)) << x << "," << y;
    const DecodedImage second =
        DecodePixels(ContainerFamily::PS2, 0x02, 16, 8,
                     std::span<const std::uint8_t>(e.pixels.data() + 512, 128), e.palette, true);
    EXPECT_EQ(second.pixels, MapToPalette(MakeMipmaps(img, 1)[0], palette).pixels);
    // Sixteen shades for a 4-bit picture with a shared palette of two: mapped, palette kept.
    const EncodedPicture four =
        EncodePicture(ContainerFamily::PS2, 0x01, Gradient(), 0, false,
                      std::vector<Rgba>{kClear, kGrey}, PaletteChoice::Shared);
    EXPECT_TRUE(four.paletteKept);
    EXPECT_FALSE(four.exact);
    EXPECT_EQ(four.pixels.size(), 64u * 64 / 2);
}
