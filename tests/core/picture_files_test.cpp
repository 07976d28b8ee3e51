// PNG files laid out byte by byte as the format defines them (signature, chunks with their
// CRC-32, a zlib stream of stored deflate blocks, each row behind its filter byte), read back
// as pixels.

#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/PictureFiles.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

using namespace morvane;

namespace {

using Bytes = ByteBuffer;

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void PutBE(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes& png, const char* kind, const Bytes& data) {
    PutBE(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBE(png, Crc32(body.data(), body.size()));
}

// A zlib stream (RFC 1950) of one stored deflate block (RFC 1951) and its Adler-32.
Bytes Zlib(const Bytes& raw) {
    Bytes z = {0x78, 0x01, 0x01};
    const auto n = static_cast<std::uint16_t>(raw.size());
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin(), raw.end());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutBE(z, b << 16 | a);
    return z;
}

// The byte PNG filter type `type` stores for x, given a (left), b (up), c (up left).
std::uint8_t Filtered(int type, int x, int a, int b, int c) {
    int predicted = 0;
    switch (type) {
    case 1: predicted = a; break;
    case 2: predicted = b; break;
    case 3: predicted = (a + b) / 2; break;
    case 4: {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
    }
    default: break;
    }
    return static_cast<std::uint8_t>(x - predicted);
}

struct Png {
    int width = 5, height = 4, channels = 4;
    std::vector<int> filters; // one a row
    Bytes extra;              // chunks between IHDR and IDAT
    bool brokenCrc = false;
    bool shortStream = false;

    std::uint8_t sample(int x, int y, int c) const {
        return static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53 + x * y * 7) & 0xFF);
    }
    Bytes bytes() const {
        Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Bytes ihdr;
        PutBE(ihdr, static_cast<std::uint32_t>(width));
        PutBE(ihdr, static_cast<std::uint32_t>(height));
        ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
        Chunk(png, "IHDR", ihdr);
        png.insert(png.end(), extra.begin(), extra.end());
        Bytes raw;
        const int row = width * channels;
        for (int y = 0; y < height; ++y) {
            const int type = filters[static_cast<std::size_t>(y) % filters.size()];
            raw.push_back(static_cast<std::uint8_t>(type));
            for (int i = 0; i < row; ++i) {
                const int x = i / channels, c = i % channels;
                const auto at = [&](int px, int py) {
                    return px < 0 || py < 0 ? 0 : sample(px, py, c);
                };
                raw.push_back(Filtered(type, at(x, y), at(x - 1, y), at(x, y - 1), at(x - 1, y - 1)));
            }
        }
        Bytes z = Zlib(raw);
        if (shortStream)
            z.resize(z.size() - 20);
        // In two IDAT chunks: the stream runs on across them.
        const auto half = static_cast<std::ptrdiff_t>(z.size() / 2);
        Chunk(png, "IDAT", Bytes(z.begin(), z.begin() + half));
        if (brokenCrc)
            png.back() ^= 1;
        Chunk(png, "IDAT", Bytes(z.begin() + half, z.end()));
        Chunk(png, "IEND", {});
        return png;
    }
};

TEST(PictureFiles, PngRowsOfEveryFilterComeBackAsTheirPixels) {
    for (int channels : {3, 4})
        for (const std::vector<int>& filters :
             {std::vector<int>{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, filter " +
                         std::to_string(filters[0]) + (filters.size() > 1 ? " and others" : ""));
            Png p;
            p.channels = channels;
            p.filters = filters;
            p.height = static_cast<int>(filters.size()) + 3;
            // A text chunk is passed over, as an ancillary chunk may be.
            Chunk(p.extra, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
            const DecodedImage img = DecodePictureFile(p.bytes(), "test.png");
            // Read from a file, the same pixels (its IDAT chunks joined where they lie).
            fixtures::TempDir dir;
            fixtures::WriteFile(dir / "p.png", p.bytes());
            EXPECT_EQ(ReadPictureFile(dir / "p.png").pixels, img.pixels);
            ASSERT_EQ(img.width, p.width);
            ASSERT_EQ(img.height, p.height);
            ASSERT_FALSE(img.indexed);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const Rgba c = img.at(x, y);
                    const Rgba want{p.sample(x, y, 0), p.sample(x, y, 1), p.sample(x, y, 2),
                                    channels == 4 ? p.sample(x, y, 3) : std::uint8_t(255)};
                    ASSERT_EQ(c, want) << x << "," << y;
                }
        }
}

TEST(PictureFiles, PngWithATransparentColourOrAFaultIsReadAsLibspngReadsIt) {
    // RGB with a tRNS colour: the pixel of that colour is clear, every other opaque.
    Png p;
    p.channels = 3;
    p.filters = {0};
    Bytes trns;
    for (int c = 0; c < 3; ++c)
        trns.insert(trns.end(), {0, p.sample(2, 1, c)});
    Chunk(p.extra, "tRNS", trns);
    const DecodedImage img = DecodePictureFile(p.bytes(), "trns.png");
    EXPECT_EQ(img.at(2, 1).a, 0);
    EXPECT_EQ(img.at(1, 1).a, 255);
    EXPECT_EQ(img.at(3, 2), (Rgba{p.sample(3, 2, 0), p.sample(3, 2, 1), p.sample(3, 2, 2), 255}));

    Png broken;
    broken.filters = {1};
    broken.brokenCrc = true;
    EXPECT_THROW(DecodePictureFile(broken.bytes(), "crc.png"), PictureFileError);
    Png cut;
    cut.filters = {2};
    cut.shortStream = true;
    EXPECT_THROW(DecodePictureFile(cut.bytes(), "cut.png"), PictureFileError);
    // From a file too, after this program's own path has moved its chunks together: libspng
    // reads the file as it is, and refuses the stream, not the chunks' CRCs.
    fixtures::TempDir dir;
    fixtures::WriteFile(dir / "cut.png", cut.bytes());
    try {
        ReadPictureFile(dir / "cut.png");
        ADD_FAILURE() << "read";
    } catch (const PictureFileError& e) {
        EXPECT_EQ(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
    }
}

} // namespace
