#include "PictureFiles.h"

#include "support/Bytes.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if MORVANE_HAVE_SPNG
#include <spng.h>
#endif

namespace morvane {

namespace {

constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{1} << 30;

[[noreturn]] void Fail(const std::string& name, const std::string& reason,
                       std::optional<std::int64_t> offset = std::nullopt) {
    throw PictureFileError(name, offset, reason);
}

void CheckSize(const std::string& name, std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1)
        Fail(name, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels: it holds none");
    if (width > kMaxPictureFileSide || height > kMaxPictureFileSide ||
        width * height > kMaxPictureFilePixels)
        Fail(name, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels, more than the " + std::to_string(kMaxPictureFileSide) + "x" +
                       std::to_string(kMaxPictureFileSide) + " that can be packed");
}

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(ReadI32LE(p));
}

// --- PNG -------------------------------------------------------------------------------------

DecodedImage ReadPng(std::span<const std::uint8_t> bytes, const std::string& name) {
#if MORVANE_HAVE_SPNG
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx)
        throw std::bad_alloc();
    const auto check = [&](int rc, const char* what) {
        if (rc != 0)
            Fail(name, std::string("not a PNG file that can be read (") + what + ": " +
                           spng_strerror(rc) + ")");
    };
    // Chunks beside the picture (text, profiles) are bounded too: a few MB at most.
    check(spng_set_chunk_limits(ctx.get(), 8u << 20, 16u << 20), "limits");
    check(spng_set_image_limits(ctx.get(), static_cast<std::uint32_t>(kMaxPictureFileSide),
                                static_cast<std::uint32_t>(kMaxPictureFileSide)),
          "limits");
    check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "input");
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) {
        if (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EUSER_WIDTH ||
            rc == SPNG_EUSER_HEIGHT)
            Fail(name,
                 std::string("the picture's size cannot be packed (") + spng_strerror(rc) + ")");
        check(rc, "header");
    }
    CheckSize(name, ihdr.width, ihdr.height);
    std::size_t n = 0;
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n), "size");
    DecodedImage image;
    image.width = static_cast<std::int32_t>(ihdr.width);
    image.height = static_cast<std::int32_t>(ihdr.height);
    if (n != image.pixelCount() * 4)
        Fail(name, "not a PNG file that can be read (its decoded size does not match)");
    image.pixels.resize(n);
    check(spng_decode_image(ctx.get(), image.pixels.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS),
          "pixels");
    return image;
#else
    (void)bytes;
    Fail(name, "this build cannot read PNG files");
#endif
}

// --- BMP -------------------------------------------------------------------------------------

// One channel of a BI_BITFIELDS mask, widened to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    std::uint8_t get(std::uint32_t v) const {
        if (bits == 0)
            return 255;
        const std::uint32_t x = (v & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(x >> (bits - 8));
        // Bit replication: the top bit pattern repeated down to 8 bits.
        std::uint32_t out = 0;
        int have = 0;
        while (have < 8) {
            out = (out << bits) | x;
            have += bits;
        }
        return static_cast<std::uint8_t>(out >> (have - 8));
    }
};

Channel ChannelOf(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0)
        return c;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    return c;
}

DecodedImage ReadBmp(std::span<const std::uint8_t> b, const std::string& name) {
    if (b.size() < 14 + 12)
        Fail(name, "the BMP file is cut short: " + std::to_string(b.size()) + " bytes");
    const std::uint32_t pixelOffset = U32(&b[10]);
    const std::uint32_t headerSize = U32(&b[14]);
    const std::size_t info = 14;
    std::int64_t width = 0, height = 0;
    unsigned planes = 0, bits = 0;
    std::uint32_t compression = 0, coloursUsed = 0;
    std::size_t paletteEntryBytes = 4;
    const bool core = headerSize == 12;
    if (core) {
        width = ReadU16LE(&b[info + 4]);
        height = ReadU16LE(&b[info + 6]);
        planes = ReadU16LE(&b[info + 8]);
        bits = ReadU16LE(&b[info + 10]);
        paletteEntryBytes = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
               headerSize == 108 || headerSize == 124) {
        if (b.size() < info + headerSize)
            Fail(name, "the BMP file is cut short in its header");
        width = ReadI32LE(&b[info + 4]);
        height = ReadI32LE(&b[info + 8]);
        planes = ReadU16LE(&b[info + 12]);
        bits = ReadU16LE(&b[info + 14]);
        compression = U32(&b[info + 16]);
        coloursUsed = U32(&b[info + 32]);
    } else {
        Fail(name, "a BMP header of " + std::to_string(headerSize) + " bytes is not one of BMP's",
             14);
    }
    if (planes != 1)
        Fail(name, "a BMP file with " + std::to_string(planes) + " planes cannot be read", 14);
    bool topDown = false;
    if (height < 0) {
        topDown = true;
        height = -height;
    }
    CheckSize(name, width, height);

    // BI_RGB 0, BI_BITFIELDS 3, BI_ALPHABITFIELDS 6; the run-length kinds 1 and 2 are refused.
    if (compression == 1 || compression == 2)
        Fail(name, "run-length compressed BMP files cannot be read; save it uncompressed");
    if (compression != 0 && compression != 3 && compression != 6)
        Fail(name, "BMP compression " + std::to_string(compression) + " cannot be read");
    const bool bitfields = compression == 3 || compression == 6;
    if (bitfields && bits != 16 && bits != 32)
        Fail(name, "BMP bit fields with " + std::to_string(bits) + " bits a pixel");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail(name, "BMP files of " + std::to_string(bits) + " bits a pixel cannot be read");

    // Masks: in the header (52 bytes and up), else in the 12 bytes after a 40-byte header.
    Channel red, green, blue, alpha;
    if (bitfields) {
        std::size_t at = info + 40;
        if (b.size() < at + (compression == 6 || headerSize >= 56 ? 16 : 12))
            Fail(name, "the BMP file is cut short in its bit fields");
        red = ChannelOf(U32(&b[at]));
        green = ChannelOf(U32(&b[at + 4]));
        blue = ChannelOf(U32(&b[at + 8]));
        if (compression == 6 || headerSize >= 56)
            alpha = ChannelOf(U32(&b[at + 12]));
    } else if (bits == 16) {
        red = ChannelOf(0x7C00);
        green = ChannelOf(0x03E0);
        blue = ChannelOf(0x001F);
    }

    DecodedImage image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    const bool indexed = bits <= 8;
    if (indexed) {
        const std::uint32_t most = 1u << bits;
        const std::uint32_t count = coloursUsed == 0 ? most : std::min(coloursUsed, most);
        std::size_t at = info + headerSize;
        if (b.size() < at + std::size_t{count} * paletteEntryBytes)
            Fail(name, "the BMP file is cut short in its palette");
        bool anyAlpha = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &b[at + i * paletteEntryBytes];
            Rgba c{p[2], p[1], p[0], 255};
            if (paletteEntryBytes == 4) {
                c.a = p[3];
                anyAlpha |= p[3] != 0;
            }
            image.palette.push_back(c);
        }
        if (!anyAlpha)
            for (Rgba& c : image.palette)
                c.a = 255;
        image.indexed = true;
    }

    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    const std::uint64_t needed = rowBytes * static_cast<std::uint64_t>(height);
    if (pixelOffset > b.size() || b.size() - pixelOffset < needed)
        Fail(name, "the BMP file is cut short in its pixels: they need " + std::to_string(needed) +
                       " bytes from offset " + std::to_string(pixelOffset));
    image.pixels.resize(image.pixelCount() * (indexed ? 1 : 4));
    bool anyAlpha = false;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row =
            &b[pixelOffset + rowBytes * static_cast<std::uint64_t>(topDown ? y : height - 1 - y)];
        std::uint8_t* out =
            image.pixels.data() + static_cast<std::size_t>(y * width) * (indexed ? 1 : 4);
        for (std::int64_t x = 0; x < width; ++x) {
            if (indexed) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                const std::uint8_t byte = row[bit / 8];
                const unsigned v = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                out[x] = static_cast<std::uint8_t>(v);
                continue;
            }
            std::uint8_t* o = out + 4 * x;
            if (bits == 24) {
                const std::uint8_t* p = row + 3 * x;
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
            } else if (bits == 32 && !bitfields) {
                const std::uint8_t* p = row + 4 * x;
                o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
                anyAlpha |= p[3] != 0;
            } else {
                const std::uint32_t v = bits == 16 ? ReadU16LE(row + 2 * x) : U32(row + 4 * x);
                o[0] = red.get(v), o[1] = green.get(v), o[2] = blue.get(v), o[3] = alpha.get(v);
            }
        }
    }
    // A 32-bit BI_RGB file whose fourth bytes are all 0 uses none of them: opaque.
    if (bits == 32 && !bitfields && !anyAlpha)
        for (std::size_t i = 3; i < image.pixels.size(); i += 4)
            image.pixels[i] = 255;
    return image;
}

} // namespace

bool CanReadPNG() {
    return MORVANE_HAVE_SPNG != 0;
}

DecodedImage ReadPicture(std::span<const std::uint8_t> bytes, const std::string& name) {
    static constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), bytes.begin()))
        return ReadPng(bytes, name);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return ReadBmp(bytes, name);
    Fail(name, "neither a PNG nor a BMP file");
}

DecodedImage ReadPictureFile(const std::string& path) {
    platform::InputFile file(path);
    if (file.size() > kMaxPictureFileBytes)
        Fail(path, "the file is " + std::to_string(file.size()) +
                       " bytes, more than a picture to pack may take (1 GiB)");
    ByteBuffer bytes(static_cast<std::size_t>(file.size()));
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        Fail(path, "the file became shorter while it was read");
    return ReadPicture(bytes, path);
}

} // namespace morvane
