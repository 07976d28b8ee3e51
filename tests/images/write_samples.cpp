// Writes one sample of each kind of file the picture encoders make, for readers that are not
// ours to open: write_samples FOLDER. Beside each sample NAME it writes NAME.rgba, the colour
// every pixel should have: width and height (32-bit little-endian), then R, G, B, A a pixel,
// rows top to bottom.

#include "ssh/ImageWriters.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace morvane;

namespace {

template <typename Bytes> void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The colours a reader should show; `opaque` for formats without alpha (the 8-bit BMP).
std::vector<std::uint8_t> Expected(const DecodedImage& img, bool opaque) {
    std::vector<std::uint8_t> out;
    PutU32(out, static_cast<std::uint32_t>(img.width));
    PutU32(out, static_cast<std::uint32_t>(img.height));
    for (std::int32_t y = 0; y < img.height; ++y)
        for (std::int32_t x = 0; x < img.width; ++x) {
            const Rgba c = img.at(x, y);
            out.insert(out.end(), {c.r, c.g, c.b, opaque ? std::uint8_t{255} : c.a});
        }
    return out;
}

// Indexed, 7 x 5: opaque, half-transparent and fully transparent entries, and two indices past
// the 6-entry palette, which must show transparent black.
DecodedImage IndexedSample() {
    DecodedImage img;
    img.width = 7;
    img.height = 5;
    img.indexed = true;
    img.palette = {{255, 0, 0, 255},   {0, 255, 0, 128},  {0, 0, 255, 0},
                   {200, 150, 100, 1}, {12, 34, 56, 255}, {255, 255, 255, 254}};
    for (int i = 0; i < img.width * img.height; ++i)
        img.pixels.push_back(static_cast<std::uint8_t>(i % 8 == 7 ? 6 + i : i % 6));
    return img;
}

// RGBA, 13 x 9, every channel and alpha varying, including alpha 0 over non-black colours.
DecodedImage RgbaSample(bool opaque) {
    DecodedImage img;
    img.width = 13;
    img.height = 9;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.pixels.insert(img.pixels.end(),
                              {static_cast<std::uint8_t>(x * 19), static_cast<std::uint8_t>(y * 29),
                               static_cast<std::uint8_t>(255 - x * y),
                               opaque ? std::uint8_t{255} : static_cast<std::uint8_t>(x * 21 + y)});
    return img;
}

// Indexed, 300 x 200, every entry opaque (no transparency chunk): smooth shading, grain and
// flat bands, so that the compressed data spans several deflate blocks.
DecodedImage LargeIndexedSample() {
    DecodedImage img;
    img.width = 300;
    img.height = 200;
    img.indexed = true;
    for (int i = 0; i < 256; ++i)
        img.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2 + 60),
                               static_cast<std::uint8_t>(255 - i), 255});
    std::uint32_t seed = 7;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 29);
            img.pixels.push_back(
                static_cast<std::uint8_t>(y % 50 < 10 ? 77 : (x + y + grain) & 0xFF));
        }
    return img;
}

// RGBA, 257 x 190: shading in every channel with grain, so that each row filter wins somewhere;
// alpha varies unless `opaque`.
DecodedImage LargeRgbaSample(bool opaque) {
    DecodedImage img;
    img.width = 257;
    img.height = 190;
    std::uint32_t seed = 11;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const auto g = static_cast<std::uint8_t>(seed >> 30);
            img.pixels.insert(img.pixels.end(),
                              {static_cast<std::uint8_t>(x + g),
                               static_cast<std::uint8_t>(y + 2 * g),
                               static_cast<std::uint8_t>((x * y) >> 6),
                               opaque ? std::uint8_t{255} : static_cast<std::uint8_t>(x ^ y)});
        }
    return img;
}

// Indexed, width 5 (rows padded to 8 bytes), for the 8-bit BMP.
DecodedImage NarrowIndexedSample() {
    DecodedImage img;
    img.width = 5;
    img.height = 3;
    img.indexed = true;
    for (int i = 0; i < 256; ++i)
        img.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                               static_cast<std::uint8_t>(255 - i), 0});
    for (int i = 0; i < img.width * img.height; ++i)
        img.pixels.push_back(static_cast<std::uint8_t>(i * 17 + 3));
    return img;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_samples FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        auto sample = [&](const std::string& name, const auto& bytes, const DecodedImage& img,
                          bool opaque) {
            WriteBytes(dir / name, bytes);
            WriteBytes(dir / (name + ".rgba"), Expected(img, opaque));
        };
        const DecodedImage indexed = IndexedSample();
        const DecodedImage rgba = RgbaSample(false);
        const DecodedImage rgb = RgbaSample(true);
        const DecodedImage narrow = NarrowIndexedSample();
        if (CanWritePNG()) {
            sample("indexed_alpha.png", EncodePNG(indexed), indexed, false);
            sample("rgba.png", EncodePNG(rgba), rgba, false);
            sample("rgb.png", EncodePNG(rgb), rgb, false);
            const DecodedImage largeIndexed = LargeIndexedSample();
            const DecodedImage largeRgba = LargeRgbaSample(false);
            const DecodedImage largeRgb = LargeRgbaSample(true);
            sample("indexed_opaque_large.png", EncodePNG(largeIndexed), largeIndexed, false);
            sample("rgba_large.png", EncodePNG(largeRgba), largeRgba, false);
            sample("rgb_large.png", EncodePNG(largeRgb), largeRgb, false);
        }
        sample("indexed_w5.bmp", EncodeIndexedBMP(narrow, LoadBmpTemplate()), narrow, true);
        sample("rgba.bmp", EncodeRgbaBMP(rgba), rgba, false);
        sample("indexed_expanded.bmp", EncodeRgbaBMP(indexed), indexed, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
