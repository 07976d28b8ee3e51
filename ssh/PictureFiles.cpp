#include "PictureFiles.h"

#include "support/Bytes.h"
#include "support/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <limits>
#include <memory>

#if MORVANE_HAVE_SPNG
#include <spng.h>
#endif
#if MORVANE_HAVE_PNG
#include <libdeflate.h>
#endif

namespace morvane {

namespace {

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The largest side a picture file may have here: what the pixel decoders take.
constexpr std::int64_t kMaxSide = 65535;

[[noreturn]] void Bad(const std::string& name, const std::string& why) {
    throw PictureFileError(name, std::nullopt, why);
}

// One channel of a 16-bit pixel under a bit mask: its bits, widened to 8 by repeating them
// (5 bits v give v << 3 | v >> 2, as the 16-bit pixel decoders widen them). A channel of more
// than 8 bits keeps its top 8.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;

    static std::optional<MaskChannel> Of(std::uint32_t mask) {
        MaskChannel c;
        c.mask = mask;
        if (mask == 0)
            return c;
        while (!(mask >> c.shift & 1))
            ++c.shift;
        const std::uint32_t run = mask >> c.shift;
        if (run & (run + 1)) // not one run of ones
            return std::nullopt;
        while (run >> c.bits)
            ++c.bits;
        return c;
    }
    std::uint8_t operator()(std::uint32_t pixel, std::uint8_t none) const {
        if (bits == 0)
            return none;
        std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        std::uint32_t out = 0;
        for (int filled = 0; filled < 8; filled += bits)
            out = out << bits | v;
        return static_cast<std::uint8_t>(out >> ((8 + bits - 1) / bits * bits - 8));
    }
};

DecodedImage DecodeBmp(std::span<const std::uint8_t> b, const std::string& name) {
    if (b.size() < 54)
        Bad(name, "a BMP file of " + std::to_string(b.size()) + " bytes holds no picture");
    const std::uint32_t dataAt = U32(b.data() + 10);
    const std::uint32_t infoSize = U32(b.data() + 14);
    if (infoSize < 40 || 14 + static_cast<std::uint64_t>(infoSize) > b.size())
        Bad(name, "its BMP information header is not one this program reads");
    const auto width = static_cast<std::int32_t>(U32(b.data() + 18));
    const auto rawHeight = static_cast<std::int32_t>(U32(b.data() + 22));
    const std::uint16_t bits = U16(b.data() + 28);
    const std::uint32_t method = U32(b.data() + 30);
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        Bad(name, "its size " + std::to_string(width) + " x " + std::to_string(height) +
                      " is not one a slot can hold");
    if (method != 0 && method != 3)
        Bad(name, "a compressed BMP (method " + std::to_string(method) +
                      "); write it uncompressed");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Bad(name, "a BMP of " + std::to_string(bits) + " bits a pixel; 1, 4, 8, 16, 24 or 32 "
                  "are read");
    // Masks: in the header from version 3 on (52 bytes and more hold alpha's), else after it.
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    bool alphaMask = false;
    if (bits == 32 && method == 3) {
        const std::uint64_t at = infoSize >= 52 ? 14 + 40 : 14 + infoSize;
        const std::uint64_t n = infoSize >= 56 || infoSize < 52 ? 4 : 3;
        if (at + 4 * n > b.size())
            Bad(name, "its colour masks are cut short");
        for (std::uint64_t i = 0; i < n; ++i)
            masks[i] = U32(b.data() + at + 4 * i);
        alphaMask = n == 4 && masks[3] != 0;
        if (masks[0] != 0x00FF0000 || masks[1] != 0x0000FF00 || masks[2] != 0x000000FF ||
            (alphaMask && masks[3] != 0xFF000000))
            Bad(name, "a BMP with colour masks other than 8 bits a channel");
    } else if (bits == 32) {
        alphaMask = false;
    }
    // 16 bits: 5 bits each of red, green and blue (the top bit unused) unless masks say
    // otherwise, such as 5:6:5, or 1:5:5:5 and 4:4:4:4 with an alpha mask.
    MaskChannel channels[4];
    if (bits == 16) {
        std::uint32_t m16[4] = {0x7C00, 0x03E0, 0x001F, 0};
        if (method == 3) {
            const std::uint64_t at = infoSize >= 52 ? 14 + 40 : 14 + infoSize;
            const std::uint64_t n = infoSize >= 56 ? 4 : 3;
            if (at + 4 * n > b.size())
                Bad(name, "its colour masks are cut short");
            for (std::uint64_t i = 0; i < n; ++i)
                m16[i] = U32(b.data() + at + 4 * i);
        }
        for (int i = 0; i < 4; ++i) {
            const auto c = MaskChannel::Of(m16[i] & 0xFFFF);
            if (!c || (m16[i] >> 16) != 0 || (i < 3 && c->bits == 0))
                Bad(name, "a 16-bit BMP whose colour masks are not runs of bits within 16");
            channels[i] = *c;
        }
    }
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (dataAt > b.size() || stride * static_cast<std::uint64_t>(height) > b.size() - dataAt)
        Bad(name, "its pixels are cut short");
    std::vector<Rgba> palette;
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        std::uint32_t colours = U32(b.data() + 46);
        if (colours == 0 || colours > most)
            colours = most;
        const std::uint64_t at = 14 + static_cast<std::uint64_t>(infoSize);
        if (at + 4 * colours > dataAt)
            colours = static_cast<std::uint32_t>(dataAt > at ? (dataAt - at) / 4 : 0);
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::uint8_t* e = b.data() + at + 4 * i;
            palette.push_back({e[2], e[1], e[0], 255});
        }
    }
    DecodedImage img;
    img.width = width;
    img.height = static_cast<std::int32_t>(height);
    img.pixels.resize(img.pixelCount() * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t row = topDown ? y : height - 1 - y;
        const std::uint8_t* src = b.data() + dataAt + static_cast<std::uint64_t>(row) * stride;
        std::uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::int32_t x = 0; x < width; ++x, dst += 4) {
            if (bits <= 8) {
                // 1 and 4 bits: the leftmost pixel in the byte's top bits.
                const std::uint8_t k =
                    bits == 8 ? src[x]
                    : bits == 4
                        ? static_cast<std::uint8_t>(src[x / 2] >> (x % 2 ? 0 : 4) & 15)
                        : static_cast<std::uint8_t>(src[x / 8] >> (7 - x % 8) & 1);
                const Rgba c = k < palette.size() ? palette[k] : Rgba{0, 0, 0, 255};
                dst[0] = c.r, dst[1] = c.g, dst[2] = c.b, dst[3] = c.a;
            } else if (bits == 16) {
                const std::uint32_t v = U16(src + 2 * static_cast<std::size_t>(x));
                dst[0] = channels[0](v, 0), dst[1] = channels[1](v, 0);
                dst[2] = channels[2](v, 0), dst[3] = channels[3](v, 255);
            } else {
                const std::uint8_t* p = src + static_cast<std::size_t>(x) * (bits / 8);
                dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
                dst[3] = bits == 32 && alphaMask ? p[3] : 255;
            }
        }
    }
    return img;
}

#if MORVANE_HAVE_SPNG && MORVANE_HAVE_PNG
// The PNG files that unpack writes and most editors save: 8 bits a channel, RGB or RGBA, not
// interlaced, with no transparent colour (tRNS). Their pixels are decoded here: every chunk's
// CRC checked, the IDAT chunks' zlib stream inflated by libdeflate into exactly the rows it
// must hold, and the rows' filters (None, Sub, Up, Average, Paeth) undone. Anything else, and
// any file that this path finds fault with, is left to libspng, which says what is wrong.
// `writable`, when not null, is b's own buffer: the IDAT chunks' data is then moved together
// in it (each chunk checked before it moves) instead of copied out, and `touched` says so.
std::optional<DecodedImage> DecodePlainPng(std::span<const std::uint8_t> b,
                                           std::uint8_t* writable, bool& touched) {
    std::size_t at = 8;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    // The zlib stream: the one IDAT chunk's data where there is one, else them all joined.
    std::span<const std::uint8_t> stream;
    ByteBuffer joined;
    int idat = 0;
    bool ended = false;
    while (!ended) {
        if (b.size() - at < 12)
            return std::nullopt;
        const std::uint32_t n = ReadU32BE(b.data() + at);
        if (n > b.size() - at - 12)
            return std::nullopt;
        const std::uint8_t* kind = b.data() + at + 4;
        const std::uint8_t* data = kind + 4;
        if (libdeflate_crc32(0, kind, n + 4) != ReadU32BE(data + n))
            return std::nullopt;
        const std::string name(reinterpret_cast<const char*>(kind), 4);
        if (at == 8) {
            // IHDR: width, height, bit depth 8, colour type 2 or 6, deflate, filter 0, no
            // interlace.
            if (name != "IHDR" || n != 13 || data[8] != 8 || (data[9] != 2 && data[9] != 6) ||
                data[10] != 0 || data[11] != 0 || data[12] != 0)
                return std::nullopt;
            width = ReadU32BE(data);
            height = ReadU32BE(data + 4);
            channels = data[9] == 6 ? 4 : 3;
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
                return std::nullopt;
        } else if (name == "IDAT") {
            ++idat;
            if (idat == 1) {
                stream = std::span<const std::uint8_t>(data, n);
            } else if (writable) {
                // After the stream so far, over chunks already read.
                std::uint8_t* to = writable + (stream.data() - b.data()) + stream.size();
                std::memmove(to, data, n);
                touched = true;
                stream = std::span<const std::uint8_t>(stream.data(), stream.size() + n);
            } else {
                if (idat == 2)
                    joined.assign(stream.begin(), stream.end());
                joined.insert(joined.end(), data, data + n);
            }
        } else if (name == "IEND") {
            ended = true;
        } else if (name == "tRNS" || !(kind[0] & 0x20)) {
            return std::nullopt; // a transparent colour, or a critical chunk such as PLTE
        }
        at += 12 + n;
    }
    if (idat > 1 && !writable)
        stream = joined;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const std::size_t rawBytes = (rowBytes + 1) * height;
    if (rawBytes > stream.size() * 1032 + 1024)
        return std::nullopt; // more than the stream can hold: libspng says so
    // RGBA rows are inflated into the picture's own buffer and unfiltered where they lie, each
    // moved down by its filter byte and those of the rows before it; RGB rows go through a
    // buffer of their own, since their pixels grow to four bytes.
    DecodedImage img;
    img.width = static_cast<std::int32_t>(width);
    img.height = static_cast<std::int32_t>(height);
    std::vector<std::uint8_t> rgbRows;
    std::vector<std::uint8_t>& raw = channels == 4 ? img.pixels : rgbRows;
    raw.resize(rawBytes);
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        throw std::bad_alloc();
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), raw.data(),
                                   raw.size(), &got) != LIBDEFLATE_SUCCESS ||
        got != rawBytes)
        return std::nullopt;
    const auto bpp = static_cast<std::size_t>(channels);
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    // RGB: this row and the one before, unfiltered.
    std::vector<std::uint8_t> rgb(channels == 4 ? 0 : rowBytes), rgbUp(rgb.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* in = raw.data() + y * (rowBytes + 1);
        const std::uint8_t filter = *in++;
        // Every byte is read before one at or before its place is written.
        std::uint8_t* out = channels == 4 ? raw.data() + y * rowBytes : rgb.data();
        const std::uint8_t* up = y == 0 ? zeros.data() : channels == 4 ? out - rowBytes : rgbUp.data();
        switch (filter) {
        case 0:
            std::memmove(out, in, rowBytes);
            break;
        case 1:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(in[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<std::uint8_t>(
                    in[i] + ((i >= bpp ? out[i - bpp] : 0) + up[i]) / 2);
            break;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= bpp ? out[i - bpp] : 0, c = i >= bpp ? up[i - bpp] : 0;
                const int u = up[i];
                const int p = a + u - c;
                const int pa = std::abs(p - a), pb = std::abs(p - u), pc = std::abs(p - c);
                const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
                out[i] = static_cast<std::uint8_t>(in[i] + predicted);
            }
            break;
        default:
            return std::nullopt;
        }
        if (channels == 3) {
            if (y == 0)
                img.pixels.resize(img.pixelCount() * 4);
            std::uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * width * 4;
            for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
                dst[0] = out[3 * x], dst[1] = out[3 * x + 1], dst[2] = out[3 * x + 2];
                dst[3] = 255;
            }
            std::swap(rgb, rgbUp);
        }
    }
    if (channels == 4)
        img.pixels.resize(img.pixelCount() * 4);
    return img;
}
#endif

#if MORVANE_HAVE_SPNG
// The bytes of a PNG's IDAT chunks that the file holds, counted from their lengths (nothing
// else checked).
std::uint64_t IdatBytes(std::span<const std::uint8_t> b) {
    std::uint64_t total = 0;
    for (std::size_t at = 8; b.size() - at >= 12;) {
        const std::uint32_t n = static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 |
                                b[at + 2] << 8 | b[at + 3];
        const std::size_t present = std::min<std::size_t>(n, b.size() - at - 8);
        if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0)
            total += present;
        if (n > b.size() - at - 12)
            break;
        at += 12 + static_cast<std::size_t>(n);
    }
    return total;
}

DecodedImage DecodePng(std::span<const std::uint8_t> b, const std::string& name) {
#if MORVANE_HAVE_PNG
    bool touched = false;
    if (std::optional<DecodedImage> plain = DecodePlainPng(b, nullptr, touched))
        return std::move(*plain);
#endif
    // The deflate stream's own checksum (Adler-32) is not computed again: every chunk's CRC
    // already covers the compressed bytes, and an inflate that is given the right bytes gives
    // the right pixels. (The checksum took as long as the rest of the decode's checks.)
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32),
                                                       spng_ctx_free);
    if (!ctx)
        throw std::bad_alloc();
    // Chunks are checked (CRC) and a picture's size is bounded before memory is taken.
    spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 256u << 20);
    spng_set_png_buffer(ctx.get(), b.data(), b.size());
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr))
        Bad(name, std::string("not a PNG file this program can read: ") + spng_strerror(e));
    // Deflate makes at most 1032 bytes of 1 (a run of 258 from two bits): rows that the
    // stream cannot hold are refused before memory is taken for the picture.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t rowBits = static_cast<std::uint64_t>(ihdr.width) * ihdr.bit_depth *
                                  static_cast<std::uint64_t>(kChannels[ihdr.color_type % 7]);
    const std::uint64_t rows = static_cast<std::uint64_t>(ihdr.height) * (1 + (rowBits + 7) / 8);
    if (rows > IdatBytes(b) * 1032 + 1024)
        Bad(name, "its pixel data is cut short: a picture of " + std::to_string(ihdr.width) +
                      " x " + std::to_string(ihdr.height) + " does not fit in " +
                      std::to_string(IdatBytes(b)) + " compressed bytes");
    std::size_t n = 0;
    if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n))
        Bad(name, std::string("its PNG picture cannot be decoded: ") + spng_strerror(e));
    DecodedImage img;
    img.width = static_cast<std::int32_t>(ihdr.width);
    img.height = static_cast<std::int32_t>(ihdr.height);
    img.pixels.resize(n);
    if (int e = spng_decode_image(ctx.get(), img.pixels.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        Bad(name, std::string("its PNG picture cannot be decoded: ") + spng_strerror(e));
    return img;
}
#endif

} // namespace

bool CanReadPNG() {
    return MORVANE_HAVE_SPNG != 0;
}

DecodedImage DecodePictureFile(std::span<const std::uint8_t> bytes, const std::string& name) {
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) {
#if MORVANE_HAVE_SPNG
        return DecodePng(bytes, name);
#else
        Bad(name, "this build cannot read PNG files");
#endif
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return DecodeBmp(bytes, name);
    Bad(name, "neither a PNG nor a BMP file");
}

DecodedImage ReadPictureFile(const std::string& path) {
    platform::InputFile file(path);
    if (file.size() > (std::int64_t{1} << 32))
        Bad(path, "a picture file of " + std::to_string(file.size()) + " bytes is too large");
    ByteBuffer bytes(static_cast<std::size_t>(file.size()));
    if (file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
        throw FileAccessError(path, std::nullopt, "the file changed while it was read");
#if MORVANE_HAVE_SPNG && MORVANE_HAVE_PNG
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) {
        // The file's bytes are ours: the common PNG is decoded without a copy of its stream.
        bool touched = false;
        if (std::optional<DecodedImage> plain = DecodePlainPng(bytes, bytes.data(), touched))
            return std::move(*plain);
        // Refused part way: libspng reads the file as it is, to say what is wrong.
        if (touched && file.readAt(0, bytes.data(), bytes.size()) != bytes.size())
            throw FileAccessError(path, std::nullopt, "the file changed while it was read");
    }
#endif
    return DecodePictureFile(bytes, path);
}

std::uint64_t PictureHash(const DecodedImage& image) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&](std::uint8_t v) {
        h ^= v;
        h *= 0x100000001B3ull;
    };
    for (std::int32_t v : {image.width, image.height})
        for (int i = 0; i < 4; ++i)
            add(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    if (!image.indexed && image.pixels.size() == image.pixelCount() * 4) {
        // The same bytes in the same order as at() gives them, without the lookups.
        for (const std::uint8_t v : image.pixels)
            add(v);
        return h;
    }
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x) {
            const Rgba c = image.at(x, y);
            add(c.r), add(c.g), add(c.b), add(c.a);
        }
    return h;
}

} // namespace morvane
