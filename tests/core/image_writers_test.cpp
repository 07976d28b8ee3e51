#include "ssh/ImageWriters.h"

#include "ssh/SHPMod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if MORVANE_HAVE_PNG && MORVANE_HAVE_SPNG
#include <spng.h>
#endif

using namespace morvane;

namespace {

std::uint32_t U32At(const ByteBuffer& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int32_t I32At(const ByteBuffer& b, std::size_t at) {
    return static_cast<std::int32_t>(U32At(b, at));
}
std::uint16_t U16At(const ByteBuffer& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

DecodedImage Indexed(std::int32_t w, std::int32_t h, std::vector<Rgba> palette,
                     std::vector<std::uint8_t> pixels) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    img.indexed = true;
    img.palette = std::move(palette);
    img.pixels = std::move(pixels);
    return img;
}

// A w x h RGBA picture whose colours differ in every channel from pixel to pixel; alpha is
// `alpha` everywhere, or varies when it is negative.
DecodedImage Gradient(std::int32_t w, std::int32_t h, int alpha) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            img.pixels.push_back(static_cast<std::uint8_t>(x * 7 + y));
            img.pixels.push_back(static_cast<std::uint8_t>(y * 5 + 3));
            img.pixels.push_back(static_cast<std::uint8_t>(x * y + 11));
            img.pixels.push_back(alpha >= 0 ? static_cast<std::uint8_t>(alpha)
                                            : static_cast<std::uint8_t>(x * 31 + y * 17));
        }
    return img;
}

#if MORVANE_HAVE_PNG && MORVANE_HAVE_SPNG

// An indexed picture that uses every index from 0 to 255, over `colours` palette entries.
DecodedImage EveryIndex(std::size_t colours, bool translucent) {
    std::vector<Rgba> palette;
    for (std::size_t i = 0; i < colours; ++i)
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 3),
                           translucent ? static_cast<std::uint8_t>(i) : std::uint8_t{255}});
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 256; ++i)
        pixels.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
    return Indexed(16, 16, palette, pixels);
}

// What the library's own decoder finds in a PNG.
struct DecodedPng {
    spng_ihdr ihdr{};
    std::optional<spng_plte> plte;
    std::optional<spng_trns> trns;
    std::vector<std::uint8_t> raw;  // rows as stored: indices, RGB or RGBA
    std::vector<std::uint8_t> rgba; // every pixel as R, G, B, A
};

DecodedPng DecodeWithSpng(const ByteBuffer& png) {
    DecodedPng out;
    auto decode = [&](int fmt, int flags, std::vector<std::uint8_t>& into) {
        std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
        if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0)
            throw std::runtime_error("buffer");
        if (int rc = spng_get_ihdr(ctx.get(), &out.ihdr); rc != 0)
            throw std::runtime_error(spng_strerror(rc));
        std::size_t n = 0;
        if (int rc = spng_decoded_image_size(ctx.get(), fmt, &n); rc != 0)
            throw std::runtime_error(spng_strerror(rc));
        into.resize(n);
        if (int rc = spng_decode_image(ctx.get(), into.data(), n, fmt, flags); rc != 0)
            throw std::runtime_error(spng_strerror(rc));
        spng_plte plte{};
        if (spng_get_plte(ctx.get(), &plte) == 0)
            out.plte = plte;
        spng_trns trns{};
        if (spng_get_trns(ctx.get(), &trns) == 0)
            out.trns = trns;
    };
    decode(SPNG_FMT_PNG, 0, out.raw);
    decode(SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, out.rgba);
    return out;
}

// Every pixel of the decoded PNG has the colour that the picture gives it.
void ExpectSameColours(const DecodedImage& img, const DecodedPng& png) {
    ASSERT_EQ(png.rgba.size(), img.pixelCount() * 4);
    int mismatches = 0;
    for (std::int32_t y = 0; y < img.height; ++y)
        for (std::int32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p =
                png.rgba.data() + 4 * (static_cast<std::size_t>(y) * img.width + x);
            const Rgba got{p[0], p[1], p[2], p[3]};
            if (got != img.at(x, y) && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got.r) << " "
                              << int(got.g) << " " << int(got.b) << " " << int(got.a);
        }
    EXPECT_EQ(mismatches, 0);
}

struct PngCase {
    const char* name;
    DecodedImage image;
    std::uint8_t colourType;
    std::uint32_t paletteEntries; // PLTE entries, for colour type 3
    bool hasTrns;
};

TEST(EncodePNG, RoundTripsThroughTheLibrarysDecoder) {
    const std::vector<Rgba> opaque3 = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    const std::vector<Rgba> alpha4 = {
        {10, 20, 30, 255}, {40, 50, 60, 0}, {70, 80, 90, 128}, {1, 2, 3, 255}};
    const std::vector<PngCase> cases = {
        {"indexed, opaque", Indexed(4, 3, opaque3, {0, 1, 2, 0, 1, 2, 0, 1, 2, 2, 2, 2}), 3, 3,
         false},
        {"indexed, translucent", Indexed(3, 2, alpha4, {0, 1, 2, 3, 2, 1}), 3, 4, true},
        {"indexed, index past the palette",
         Indexed(3, 2, {{9, 9, 9, 255}, {200, 100, 50, 255}}, {0, 1, 2, 200, 255, 1}), 3, 3, true},
        {"indexed, no palette", Indexed(2, 2, {}, {0, 7, 7, 0}), 3, 1, true},
        {"indexed, 256 opaque colours", EveryIndex(256, false), 3, 256, false},
        {"indexed, 256 colours with alpha", EveryIndex(256, true), 3, 256, true},
        {"indexed, 300 colours", EveryIndex(300, false), 3, 256, false},
        {"RGBA", Gradient(37, 19, -1), 6, 0, false},
        {"RGBA, one pixel not opaque",
         [] {
             auto g = Gradient(5, 4, 255);
             g.pixels[4 * 13 + 3] = 254;
             return g;
         }(),
         6, 0, false},
        {"RGB (every alpha 255)", Gradient(37, 19, 255), 2, 0, false},
        {"one pixel", Gradient(1, 1, 7), 6, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer png = EncodePNG(c.image);
        const DecodedPng d = DecodeWithSpng(png);
        EXPECT_EQ(d.ihdr.width, static_cast<std::uint32_t>(c.image.width));
        EXPECT_EQ(d.ihdr.height, static_cast<std::uint32_t>(c.image.height));
        EXPECT_EQ(d.ihdr.bit_depth, 8);
        EXPECT_EQ(d.ihdr.color_type, c.colourType);
        EXPECT_EQ(d.ihdr.interlace_method, 0);
        EXPECT_EQ(d.trns.has_value(), c.hasTrns);
        if (c.colourType == 3) {
            ASSERT_TRUE(d.plte.has_value());
            EXPECT_EQ(d.plte->n_entries, c.paletteEntries);
            // In-palette indices are stored as they are.
            for (std::size_t i = 0; i < c.image.pixels.size(); ++i)
                if (c.image.pixels[i] < c.image.palette.size()) {
                    EXPECT_EQ(d.raw[i], c.image.pixels[i]) << "pixel " << i;
                }
        } else {
            EXPECT_FALSE(d.plte.has_value());
            // RGB(A) rows are the picture's bytes, less alpha for RGB.
            std::vector<std::uint8_t> expected;
            for (std::size_t i = 0; i < c.image.pixels.size(); ++i)
                if (c.colourType == 6 || i % 4 != 3)
                    expected.push_back(c.image.pixels[i]);
            EXPECT_EQ(d.raw, expected);
        }
        ExpectSameColours(c.image, d);
    }
}

TEST(EncodePNG, TransparencyListsEntriesUpToTheLastTranslucentOne) {
    const auto img =
        Indexed(2, 2, {{1, 1, 1, 255}, {2, 2, 2, 0}, {3, 3, 3, 255}, {4, 4, 4, 255}}, {0, 1, 2, 3});
    const DecodedPng d = DecodeWithSpng(EncodePNG(img));
    ASSERT_TRUE(d.trns.has_value());
    EXPECT_EQ(d.trns->n_type3_entries, 2u);
    EXPECT_EQ(d.trns->type3_alpha[0], 255);
    EXPECT_EQ(d.trns->type3_alpha[1], 0);

    // The entry added for indices past the palette is transparent black.
    const DecodedPng past = DecodeWithSpng(EncodePNG(Indexed(2, 1, {{5, 6, 7, 255}}, {0, 9})));
    ASSERT_TRUE(past.plte.has_value());
    ASSERT_EQ(past.plte->n_entries, 2u);
    EXPECT_EQ(past.plte->entries[1].red | past.plte->entries[1].green | past.plte->entries[1].blue,
              0);
    ASSERT_TRUE(past.trns.has_value());
    EXPECT_EQ(past.trns->n_type3_entries, 2u);
    EXPECT_EQ(past.trns->type3_alpha[0], 255);
    EXPECT_EQ(past.trns->type3_alpha[1], 0);
    EXPECT_EQ(past.raw, (std::vector<std::uint8_t>{0, 1}));
}

TEST(EncodePNG, EverySettingGivesTheSamePicture) {
    // Rows that differ from their neighbours in every channel, so that each filter wins on
    // some row; widths that are not a multiple of anything.
    const DecodedImage rgba = Gradient(64, 33, -1);
    const DecodedImage rgb = Gradient(61, 40, 255);
    const DecodedImage indexed = EveryIndex(200, true);
    const DecodedImage tall = Gradient(23, 150, -1); // past the first band of rows Auto samples
    const std::vector<PngSettings> settings = {
        {}, // the defaults
        {1, 1, PngFilters::Sub, PngFilters::Up},       {1, 1, PngFilters::Average, PngFilters::Paeth},
        {1, 1, PngFilters::Paeth, PngFilters::Average}, {1, 1, PngFilters::Up, PngFilters::Sub},
        {2, 1, PngFilters::Auto, PngFilters::Auto},
        {0, 0, PngFilters::None, PngFilters::None},    {1, 1, PngFilters::SubUp, PngFilters::None},
        {9, 9, PngFilters::All, PngFilters::All},      {2, 2, PngFilters::SubUp, PngFilters::SubUp},
        {12, 3, PngFilters::All, PngFilters::None},    {3, 12, PngFilters::None, PngFilters::All},
        {-5, 99, PngFilters::SubUp, PngFilters::None}, // out of range: clamped, still a PNG
        {99, -1, PngFilters::All, PngFilters::SubUp},
        // ISA-L in place of libdeflate (libdeflate where the build has no ISA-L)
        {2, 1, PngFilters::SubUp, PngFilters::None, 0, 0},
        {2, 1, PngFilters::SubUp, PngFilters::Auto, 1, 2},
        {2, 1, PngFilters::None, PngFilters::None, 3, 3},
        {2, 1, PngFilters::All, PngFilters::Auto, 9, 2}, // out of range: clamped
    };
    for (std::size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE("settings " + std::to_string(i));
        for (const DecodedImage* img : {&rgba, &rgb, &indexed, &tall})
            ExpectSameColours(*img, DecodeWithSpng(EncodePNG(*img, settings[i])));
    }
}

// A 96 x 160 picture of shading, as indices into a palette sorted into one ramp; `scrambled`,
// the same picture through the same colours in a scrambled order.
DecodedImage Shaded(bool scrambled) {
    std::vector<Rgba> palette(256);
    std::vector<std::uint8_t> order(256);
    for (std::size_t i = 0; i < 256; ++i)
        order[i] = static_cast<std::uint8_t>(i);
    std::uint32_t r = 7;
    for (std::size_t i = 255; scrambled && i > 0; --i) { // a shuffle, no order left
        r = r * 1664525u + 1013904223u;
        std::swap(order[i], order[(r >> 8) % (i + 1)]);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[order[i]] = {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2),
                             255};
    }
    // Each row a ramp of its own steepness: every row differs from the others, and steps
    // evenly from pixel to pixel.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 96; ++x)
            pixels.push_back(order[static_cast<std::size_t>((x * (y + 8) / 8) & 0xFF)]);
    return Indexed(96, 160, palette, pixels);
}

TEST(EncodePNG, AutoFiltersIndicesOnlyWhereThatIsSmaller) {
    // Sorted, filtering (sub, up) turns the ramp into a few small steps; scrambled, it turns
    // the few indices of each neighbourhood into many differences. Auto must find each out.
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled palette" : "sorted palette");
        const DecodedImage img = Shaded(scrambled);
        const ByteBuffer automatic = EncodePNG(img);
        ExpectSameColours(img, DecodeWithSpng(automatic));
        const ByteBuffer plain = EncodePNG(img, {2, 1, PngFilters::SubUp, PngFilters::None});
        const std::size_t filtered =
            EncodePNG(img, {1, 1, PngFilters::SubUp, PngFilters::SubUp}).size();
        if (scrambled) {
            ASSERT_GT(filtered, plain.size() * 21 / 20) << plain.size(); // the fixture shows it
            EXPECT_EQ(automatic, plain); // unfiltered rows go through the same level
        } else {
            ASSERT_LT(filtered, plain.size() * 4 / 5) << plain.size();
            EXPECT_LT(automatic.size(), plain.size() * 4 / 5);
        }
    }
}

// Flat art, 64 pixels wide: rectangles of one index with an outline of the next, on a
// ground of one index, through a palette sorted into a ramp (menus, icons).
DecodedImage FlatArt(std::uint32_t seed, std::int32_t h) {
    const std::int32_t w = 64;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::int32_t>(seed >> 8);
    };
    std::vector<Rgba> palette(256);
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                      static_cast<std::uint8_t>(i / 2), 255};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h),
                                     static_cast<std::uint8_t>(next() % 256));
    const std::int32_t shapes = 3 + next() % 12;
    for (std::int32_t k = 0; k < shapes; ++k) {
        const std::int32_t cx = next() % w, cy = next() % h;
        const std::int32_t rx = 2 + next() % (w / 3), ry = 2 + next() % (h / 3);
        const std::int32_t fill = 1 + next() % 254;
        for (std::int32_t y = std::max(0, cy - ry); y < std::min(h, cy + ry); ++y)
            for (std::int32_t x = std::max(0, cx - rx); x < std::min(w, cx + rx); ++x) {
                const bool edge = std::abs(x - cx) >= rx - 1 || std::abs(y - cy) >= ry - 1;
                pixels[static_cast<std::size_t>(y * w + x)] =
                    static_cast<std::uint8_t>(edge ? fill + 1 : fill);
            }
    }
    return Indexed(w, h, palette, pixels);
}

TEST(EncodePNG, AutoNeverMakesFlatArtLargerThanItsRowsUnfiltered) {
    // On these the sample of rows says filter, and the whole picture deflates 8 to 20 %
    // smaller unfiltered (long runs the sample does not see).
    const struct {
        std::uint32_t seed;
        std::int32_t height;
    } cases[] = {{2, 192}, {4, 256}, {7, 96}, {16, 160}};
    PngSettings plainSettings;
    plainSettings.indexedFilters = PngFilters::None;
    PngSettings filteredSettings;
    filteredSettings.indexedFilters = PngFilters::SubUp;
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const DecodedImage img = FlatArt(c.seed, c.height);
        const ByteBuffer automatic = EncodePNG(img);
        const ByteBuffer plain = EncodePNG(img, plainSettings);
        ASSERT_GT(EncodePNG(img, filteredSettings).size(), plain.size()); // the fixture shows it
        ExpectSameColours(img, DecodeWithSpng(automatic));
        EXPECT_LE(automatic.size(), plain.size());
    }
}

TEST(EncodePNG, BytesDoNotDependOnWhatTheThreadEncodedBefore) {
    // The encoder keeps buffers per thread, and a large true-colour picture goes through
    // another deflate level than filtered indices, with a larger buffer: a thread that met one
    // first must still make the same file of the next.
    std::vector<Rgba> palette(256);
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 40, 255};
    std::vector<std::uint8_t> pixels;
    std::uint32_t r = 5;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            r = r * 1664525u + 1013904223u;
            pixels.push_back(static_cast<std::uint8_t>((x + y) / 4 + (r >> 29)));
        }
    const DecodedImage shading = Indexed(512, 512, palette, pixels); // filtered, long enough
    const DecodedImage large = Gradient(256, 256, -1);

    ByteBuffer fresh, afterOther;
    std::thread([&] { fresh = EncodePNG(shading); }).join();
    std::thread([&] {
        EncodePNG(large);
        afterOther = EncodePNG(shading);
    }).join();
    ExpectSameColours(shading, DecodeWithSpng(fresh));
    EXPECT_EQ(fresh, afterOther);
}

#endif

#if !MORVANE_HAVE_PNG

TEST(EncodePNG, ThisBuildSaysItCannotWritePng) {
    EXPECT_FALSE(CanWritePNG());
    try {
        EncodePNG(Gradient(2, 2, 255));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "this build cannot write PNG files");
    }
}

#endif

TEST(ImageWriters, RefuseImpossiblePictures) {
    auto wrongSize = Gradient(4, 4, 255);
    wrongSize.pixels.pop_back();
    auto tooManyIndices = Indexed(2, 2, {{1, 2, 3, 255}}, {0, 0, 0, 0, 0});
    auto rgbaAsIndices = Gradient(2, 2, 255);
    rgbaAsIndices.indexed = true; // 16 bytes for 4 pixels
    auto noWidth = Indexed(0, 4, {}, {});
    auto negative = Gradient(3, 2, 255);
    negative.height = -2;
    const std::vector<std::pair<const char*, DecodedImage>> bad = {
        {"RGBA buffer one byte short", wrongSize},
        {"indexed buffer one byte long", tooManyIndices},
        {"indexed picture with 4 bytes a pixel", rgbaAsIndices},
        {"width 0", noWidth},
        {"negative height", negative},
        {"empty", DecodedImage{}},
    };
    BmpTemplate t;
    for (const auto& [name, img] : bad) {
        SCOPED_TRACE(name);
        EXPECT_THROW(EncodePNG(img), std::runtime_error);
        EXPECT_THROW(EncodeRgbaBMP(img), std::runtime_error);
        EXPECT_THROW(EncodeIndexedBMP(img, t), std::runtime_error);
    }
    EXPECT_THROW(EncodeIndexedBMP(Gradient(2, 2, 255), t), std::runtime_error);
}

TEST(EncodeIndexedBMP, PatchesTheTemplateAndPadsRows) {
    BmpTemplate t;
    for (std::size_t i = 0; i < t.bytes.size(); ++i)
        t.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Width 5: rows of 8 bytes, 3 of them padding. Index 3 lies past the palette.
    const auto img = Indexed(5, 2, {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 255}},
                             {0, 1, 2, 3, 0, 2, 2, 1, 1, 0});
    const ByteBuffer bmp = EncodeIndexedBMP(img, t);

    ASSERT_EQ(bmp.size(), 54u + 1024u + 16u);
    EXPECT_EQ(I32At(bmp, 2), 54 + 1024 + 16); // file size
    EXPECT_EQ(I32At(bmp, 18), 5);             // width
    EXPECT_EQ(I32At(bmp, 22), -2);            // rows top to bottom
    EXPECT_EQ(I32At(bmp, 34), 16);            // image size
    for (std::size_t i = 0; i < 54; ++i) {
        const bool patched = (i >= 2 && i < 6) || (i >= 18 && i < 26) || (i >= 34 && i < 38);
        if (!patched) {
            EXPECT_EQ(bmp[i], t.bytes[i]) << "template byte " << i;
        }
    }
    const std::vector<std::uint8_t> firstEntries = {30,  20,  10, 40,  70, 60, 50, 80,
                                                    110, 100, 90, 255, 0,  0,  0,  0};
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.begin() + 70), firstEntries);
    for (std::size_t i = 70; i < 54 + 1024; ++i)
        ASSERT_EQ(bmp[i], 0) << "palette byte " << i - 54;
    const std::vector<std::uint8_t> rows = {0, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 1078, bmp.end()), rows);
}

TEST(EncodeIndexedBMP, MatchesTheSlotWriterForTheSamePicture) {
    const BmpTemplate t = LoadBmpTemplate();
    for (std::int16_t width : {4, 5, 7, 16}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::int16_t height = 3;
        // The slot's palette is stored in PS2 order; the decoded picture's is linear.
        std::vector<Rgba> palette(256);
        SSHContainer c;
        c.slots.resize(1);
        SSHSlot& slot = c.slots[0];
        slot.image.width = width;
        slot.image.height = height;
        slot.palette.data.resize(1024);
        for (int e = 0; e < 256; ++e) {
            palette[static_cast<std::size_t>(e)] = {
                static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(e * 3),
                static_cast<std::uint8_t>(255 - e), static_cast<std::uint8_t>(e ^ 0x55)};
            const Rgba& p = palette[static_cast<std::size_t>(e)];
            std::uint8_t* stored = slot.palette.data.data() + 4 * LinearPaletteIndex(e);
            stored[0] = p.r;
            stored[1] = p.g;
            stored[2] = p.b;
            stored[3] = p.a;
        }
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < width * height; ++i)
            pixels.push_back(static_cast<std::uint8_t>(i * 41 + 7));
        slot.image.data.assign(pixels.begin(), pixels.end());

        const ByteBuffer expected = EncodeSlotBMP(c, 1, t);
        EXPECT_EQ(EncodeIndexedBMP(Indexed(width, height, palette, pixels), t), expected);
    }
}

TEST(EncodeRgbaBMP, WritesAV5HeaderWithBitfieldsAndStraightAlpha) {
    DecodedImage img;
    img.width = 3;
    img.height = 2;
    img.pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  // top row
                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}; // bottom row
    const ByteBuffer bmp = EncodeRgbaBMP(img);

    ASSERT_EQ(bmp.size(), 14u + 124u + 24u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(U32At(bmp, 2), bmp.size());
    EXPECT_EQ(U32At(bmp, 6), 0u); // reserved
    EXPECT_EQ(U32At(bmp, 10), 138u);
    EXPECT_EQ(U32At(bmp, 14), 124u); // BITMAPV5HEADER
    EXPECT_EQ(I32At(bmp, 18), 3);
    EXPECT_EQ(I32At(bmp, 22), -2);
    EXPECT_EQ(U16At(bmp, 26), 1);  // planes
    EXPECT_EQ(U16At(bmp, 28), 32); // bits a pixel
    EXPECT_EQ(U32At(bmp, 30), 3u); // BI_BITFIELDS
    EXPECT_EQ(U32At(bmp, 34), 24u);
    EXPECT_EQ(U32At(bmp, 46), 0u); // colours used: no palette
    EXPECT_EQ(U32At(bmp, 54), 0x00FF0000u);
    EXPECT_EQ(U32At(bmp, 58), 0x0000FF00u);
    EXPECT_EQ(U32At(bmp, 62), 0x000000FFu);
    EXPECT_EQ(U32At(bmp, 66), 0xFF000000u);
    EXPECT_EQ(U32At(bmp, 70), 0x73524742u); // sRGB
    EXPECT_EQ(U32At(bmp, 126), 0u);         // no profile
    EXPECT_EQ(U32At(bmp, 130), 0u);

    const std::vector<std::uint8_t> pixels = {3,  2,  1,  4,  7,  6,  5,  8,  11, 10, 9,  12,
                                              15, 14, 13, 16, 19, 18, 17, 20, 23, 22, 21, 24};
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 138, bmp.end()), pixels);
}

TEST(EncodeRgbaBMP, ExpandsIndexedPicturesThroughThePalette) {
    const auto img = Indexed(2, 2, {{10, 20, 30, 40}, {50, 60, 70, 255}}, {1, 0, 2, 255});
    const ByteBuffer bmp = EncodeRgbaBMP(img);
    ASSERT_EQ(bmp.size(), 138u + 16u);
    EXPECT_EQ(U16At(bmp, 28), 32);
    const std::vector<std::uint8_t> pixels = {70, 60, 50, 255, 30, 20, 10, 40,
                                              0,  0,  0,  0,   0,  0,  0,  0};
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 138, bmp.end()), pixels);
}

} // namespace
