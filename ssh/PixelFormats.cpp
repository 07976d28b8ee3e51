/*
 * Converts picture and palette records between their stored bytes and DecodedImage or Rgba values.
 * A family and type id are first looked up as a layout, and that layout then decides the byte
 * count, the decoding and the encoding. Index layouts keep one palette index a pixel, while the
 * others become four bytes of red, green, blue and alpha. Swizzled PS2 pictures take their
 * positions from one offset table that reading and writing share. The tables that narrow colours
 * are built from the same widening functions the decoders use, so the two directions must be
 * changed together.
 */
#include "PixelFormats.h"

#include "ssh/PaletteOrder.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#if MORVANE_HAVE_SQUISH
#include <squish.h>
#endif

namespace morvane {

namespace {

// The arrangement of a pixel's bits, apart from the family that uses it: ids 0x02, 0x7B and 0x41
// all lead to Index8. A layout added here also needs its cases in BytesFor, StoredColourAt,
// DecodePixels and EncodePixels. Their default branches do not report an unhandled one;
// DecodePixels, for example, would return a picture of zeros.
enum class Layout {
    Unknown,
    Index4,    // two pixels a byte, first in the low nibble
    Index8,    // one index a byte
    Rgb16Low,  // PS2 16-bit: red in bits 0-4, alpha bit 15
    Ps1Rgb16,  // PS1 16-bit: red in bits 0-4, 0x0000 transparent
    Rgb565,    // red in bits 11-15
    Argb1555,  // alpha bit 15, red in bits 10-14
    Argb4444,  // alpha in bits 12-15
    Rgb24,     // R, G, B
    Bgr24,     // B, G, R
    Rgba32Ps2, // R, G, B, A with A in 0..0x80
    Bgra32,    // B, G, R, A
    // The three DXT layouts store blocks of 4 x 4 pixels, 8 bytes a block for Dxt1 and 16 for the
    // other two, whose first 8 bytes hold the alpha.
    Dxt1,
    Dxt3,
    Dxt5,
};

// What Lookup knows of one id. For DXT, bits is the average over a block, and BytesFor does not
// use it there. The name is null for Unknown, so test the layout before making a string of it.
struct TypeEntry {
    Layout layout;
    int bits;
    const char* name;
};

// The same number may mean different things in different families, so an id has no meaning without
// its family. PC and Xbox share one table. PSP has no entries, so each of its ids comes back as
// Unknown, as does an unlisted id elsewhere. Nothing is thrown here: the callers choose between an
// empty result and an error.
TypeEntry Lookup(ContainerFamily family, std::uint8_t id) {
    switch (family) {
    case ContainerFamily::PS2:
        switch (id) {
        case 0x01:
            return {Layout::Index4, 4, "4-bit"};
        case 0x02:
            return {Layout::Index8, 8, "8-bit"};
        case 0x03:
            return {Layout::Rgb16Low, 16, "1:5:5:5"};
        case 0x04:
            return {Layout::Rgb24, 24, "24-bit"};
        case 0x05:
            return {Layout::Rgba32Ps2, 32, "32-bit"};
        default:
            break;
        }
        break;
    case ContainerFamily::PC:
    case ContainerFamily::Xbox:
        switch (id) {
        case 0x7B:
            return {Layout::Index8, 8, "8-bit"};
        case 0x7D:
            return {Layout::Bgra32, 32, "32-bit"};
        case 0x7F:
            return {Layout::Bgr24, 24, "24-bit"};
        case 0x78:
            return {Layout::Rgb565, 16, "5:6:5"};
        case 0x7E:
            return {Layout::Argb1555, 16, "1:5:5:5"};
        case 0x6D:
            return {Layout::Argb4444, 16, "4:4:4:4"};
        case 0x60:
            return {Layout::Dxt1, 4, "DXT1"};
        case 0x61:
            return {Layout::Dxt3, 8, "DXT3"};
        case 0x62:
            return {Layout::Dxt5, 8, "DXT5"};
        default:
            break;
        }
        break;
    case ContainerFamily::PS1:
        switch (id) {
        case 0x40:
            return {Layout::Index4, 4, "4-bit"};
        case 0x41:
            return {Layout::Index8, 8, "8-bit"};
        case 0x42:
            return {Layout::Ps1Rgb16, 16, "1:5:5:5"};
        case 0x43:
            return {Layout::Rgb24, 24, "24-bit"};
        default:
            break;
        }
        break;
    case ContainerFamily::PSP:
        break;
    }
    return {Layout::Unknown, 0, nullptr};
}

// The text, such as "type 0x2D", takes 9 characters and the ending zero, which fits the 16.
// Callers put "pixel" or "palette" in front of it.
std::string UnknownName(std::uint8_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "type 0x%02X", static_cast<unsigned>(id));
    return text;
}

std::string SizeText(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// Channel widening.
constexpr std::uint8_t Widen5(unsigned v) {
    // Repeating the top bits in the low ones makes the range reach both ends: 0 stays 0, 16 gives
    // 128 + 4 = 132 and 31 gives 248 + 7 = 255. The value must already be masked to 5 bits.
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
constexpr std::uint8_t Widen6(unsigned v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}
constexpr std::uint8_t Widen4(unsigned v) {
    // The factor 17 repeats the four bits: 0xA gives 0xAA, and 15 gives 255.
    return static_cast<std::uint8_t>(v * 17);
}
constexpr std::uint8_t Widen6Palette(unsigned v) {
    // Scales by 255 / 63 with rounding, and ignores the top two bits of the byte. The result can
    // differ from Widen6: 11 gives 2836 / 63 = 45 here but 44 there, so the palette needs its own
    // narrowing table.
    return static_cast<std::uint8_t>(((v & 0x3F) * 255 + 31) / 63);
}

inline Rgba FromRgb565(unsigned v) {
    return {Widen5((v >> 11) & 0x1F), Widen6((v >> 5) & 0x3F), Widen5(v & 0x1F), 255};
}
inline Rgba FromArgb1555(unsigned v) {
    return {Widen5((v >> 10) & 0x1F), Widen5((v >> 5) & 0x1F), Widen5(v & 0x1F),
            static_cast<std::uint8_t>((v & 0x8000) ? 255 : 0)};
}
inline Rgba FromArgb4444(unsigned v) {
    return {Widen4((v >> 8) & 0xF), Widen4((v >> 4) & 0xF), Widen4(v & 0xF),
            Widen4((v >> 12) & 0xF)};
}
inline Rgba FromRgb16Low(unsigned v) {
    return {Widen5(v & 0x1F), Widen5((v >> 5) & 0x1F), Widen5((v >> 10) & 0x1F),
            static_cast<std::uint8_t>((v & 0x8000) ? 255 : 0)};
}
inline Rgba FromPs1Rgb16(unsigned v) {
    // Bit 15 is not read as alpha here. Only the word 0x0000 is transparent, so 0x8000 is opaque
    // black, and ToPs1Rgb16 relies on that.
    return {Widen5(v & 0x1F), Widen5((v >> 5) & 0x1F), Widen5((v >> 10) & 0x1F),
            static_cast<std::uint8_t>(v == 0 ? 0 : 255)};
}

// Writes the four fields in their order without regard to meaning. The encoders use this for B, G,
// R, A storage by passing an Rgba whose red and blue are exchanged.
inline void Put(std::uint8_t* out, Rgba c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// --- PS2 GS swizzle ------------------------------------------------------------------------
//
// GS memory is cut into 8 KiB pages, each 32 blocks of 256 bytes, each block 4 columns of 64
// bytes. The same bytes form a 64x32 page, 8x8 block and 8x2 column of PSMCT32 pixels, a 128x64
// page, 16x16 block and 16x4 column of PSMT8 pixels, and a 128x128 page, 32x16 block and 32x4
// column of PSMT4 pixels. A swizzled picture is stored as the PSMCT32 picture that, uploaded to
// the GS, puts the texture's pixels where PSMT8 or PSMT4 reads them; unswizzling maps each
// texture pixel to its byte in that stored picture.
//
// Inside a column, the texture pixel at (x, r) (r the row 0..3 in the column, c the column's
// number in its block) sits in the 32-bit word of the PSMCT32 column pixel ((x + 4t) mod 8, r mod
// 2) with t = (c + r / 2) mod 2: rows 2 and 3 of even columns and rows 0 and 1 of odd columns are
// rotated by half a column. PSMT8 takes byte 2 * (x / 8 mod 2) + r / 2 of that word, PSMT4 byte
// x / 8 mod 4 and the nibble r / 2. PSMT8 blocks sit in their pages as PSMCT32 blocks do; PSMT4
// blocks sit transposed (block column and block row exchanged).

// Byte offset in the stored picture of 8-bit pixel (x, y) of a w-wide texture.
inline std::size_t Psmt8Offset(std::uint32_t x, std::uint32_t y, std::uint32_t w) {
    // The position within the 16 x 16 block. The rest of x and y selects the block, which is half
    // as wide and half as high in the stored picture.
    const std::uint32_t ix = x & 15, iy = y & 15;
    // Gives 1 for block rows 2 to 5 and 10 to 13, else 0. This is the t of the description above,
    // worked out from the row alone.
    const std::uint32_t rotate = ((iy + 2) >> 2) & 1;
    const std::uint32_t px = (x & ~15u) >> 1 | ((ix + (rotate << 2)) & 7);
    const std::uint32_t py = (y & ~15u) >> 1 | (iy >> 2) << 1 | (iy & 1);
    const std::uint32_t byte = ((ix >> 3) & 1) << 1 | ((iy >> 1) & 1);
    // For pixel (20, 5) of a 64-wide texture: rotate is 1, px = 8 + 0, py = 2 + 1 = 3 and byte =
    // 0. The stored picture is 32 pixels wide, so the offset is (3 * 32 + 8) * 4 = 416.
    return (static_cast<std::size_t>(py) * (w >> 1) + px) * 4 + byte;
}

// Nibble offset (byte * 2 + nibble) in the stored picture of 4-bit pixel (x, y) of a w x h
// texture. The stored PSMCT32 picture is h/2 wide; pages follow one another in memory, so
// texture page p (row-major, ceil(w/128) across) is PSMCT32 page p (ceil(h/2 / 64) across).
inline std::size_t Psmt4Offset(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    // Page counts are rounded up, so a texture narrower than a page still has one. The height must
    // be at least 2, or storedPagesAcross would be 0 and the divisions by it below would fail.
    // SwizzleOffsets asks for a multiple of 16, and its callers refuse heights of 0 or less.
    const std::uint32_t texPagesAcross = (w + 127) / 128;
    const std::uint32_t storedWidth = h >> 1;
    const std::uint32_t storedPagesAcross = (storedWidth + 63) / 64;
    // Pages keep their number but not their place: in a 256 x 128 texture the second page lies to
    // the right of the first, while the stored picture is one page wide and holds it below, from
    // row 32 on.
    const std::uint32_t page = (y >> 7) * texPagesAcross + (x >> 7);
    const std::uint32_t lx = x & 127, ly = y & 127;
    const std::uint32_t ix = lx & 31, iy = ly & 15;
    const std::uint32_t rotate = ((iy + 2) >> 2) & 1;
    // The transposed blocks show here: the texture's block row (ly >> 4) moves the stored x, and
    // its block column (lx >> 5) moves the stored y.
    const std::uint32_t px =
        (page % storedPagesAcross) * 64 + (ly >> 4) * 8 + ((ix + (rotate << 2)) & 7);
    const std::uint32_t py =
        (page / storedPagesAcross) * 32 + (lx >> 5) * 8 + ((iy >> 2) << 1 | (iy & 1));
    const std::uint32_t byte = (ix >> 3) & 3;
    const std::uint32_t nibble = (iy >> 1) & 1;
    // For pixel (40, 18) of a 128 x 128 texture: px = 8 + 4 = 12, py = 8, byte = 1 and nibble = 1.
    // That gives ((8 * 64 + 12) * 4 + 1) * 2 + 1 = 4195, the high nibble of byte 2097.
    return ((static_cast<std::size_t>(py) * storedWidth + px) * 4 + byte) * 2 + nibble;
}

// Fills `offsets` with the stored position of every pixel, row by row (bytes for 8-bit,
// nibbles for 4-bit). False when the size is outside what the swizzle covers or a position
// falls outside `limit`: the picture is then taken as stored.
bool SwizzleOffsets(int bits, std::uint32_t w, std::uint32_t h, std::size_t limit,
                    std::vector<std::uint32_t>& offsets) {
    // An 8-bit picture needs whole blocks across but only whole columns, 4 rows each, down. A
    // 4-bit one needs whole 32 x 16 blocks, since its height becomes the stored width. Sizes of 0
    // would pass this test, so the callers rule them out.
    if (bits == 8 ? (w % 16 != 0 || h % 4 != 0) : (w % 32 != 0 || h % 16 != 0))
        return false;
    offsets.resize(static_cast<std::size_t>(w) * h);
    std::uint32_t* out = offsets.data();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The offset counts bytes for 8 bits and nibbles for 4 bits, so the caller must give
            // `limit` in the same unit. On a false return the list may be partly filled and must
            // not be used.
            const std::size_t at = bits == 8 ? Psmt8Offset(x, y, w) : Psmt4Offset(x, y, w, h);
            if (at >= limit)
                return false;
            *out++ = static_cast<std::uint32_t>(at);
        }
    return true;
}

// --- DXT blocks ----------------------------------------------------------------------------

// The four colours of a DXT colour block; `allowTransparent` is DXT1's rule that c0 <= c1
// selects three colours and transparent black.
inline void BlockColours(const std::uint8_t* p, bool allowTransparent, std::array<Rgba, 4>& c) {
    // The order test below compares the stored 16-bit words, not the widened colours, so the mode
    // depends on which end colour was written first.
    const unsigned c0 = ReadU16LE(p), c1 = ReadU16LE(p + 2);
    c[0] = FromRgb565(c0);
    c[1] = FromRgb565(c1);
    if (!allowTransparent || c0 > c1) {
        // Two colours at one third and two thirds between the ends, rounded. With c0 = 0xF800
        // (red) and c1 = 0x001F (blue), c[2] is (170, 0, 85) and c[3] is (85, 0, 170).
        c[2] = {static_cast<std::uint8_t>((2 * c[0].r + c[1].r + 1) / 3),
                static_cast<std::uint8_t>((2 * c[0].g + c[1].g + 1) / 3),
                static_cast<std::uint8_t>((2 * c[0].b + c[1].b + 1) / 3), 255};
        c[3] = {static_cast<std::uint8_t>((c[0].r + 2 * c[1].r + 1) / 3),
                static_cast<std::uint8_t>((c[0].g + 2 * c[1].g + 1) / 3),
                static_cast<std::uint8_t>((c[0].b + 2 * c[1].b + 1) / 3), 255};
    } else {
        // With the same two colours stored the other way round, c[2] is their mean (128, 0, 128),
        // and index 3 selects transparent black.
        c[2] = {static_cast<std::uint8_t>((c[0].r + c[1].r + 1) / 2),
                static_cast<std::uint8_t>((c[0].g + c[1].g + 1) / 2),
                static_cast<std::uint8_t>((c[0].b + c[1].b + 1) / 2), 255};
        c[3] = {0, 0, 0, 0};
    }
}

// The eight alpha values of a DXT5 alpha block.
inline void BlockAlphas(unsigned a0, unsigned a1, std::array<std::uint8_t, 8>& a) {
    a[0] = static_cast<std::uint8_t>(a0);
    a[1] = static_cast<std::uint8_t>(a1);
    // The order of the end values selects the mode here too. With a0 = 255 and a1 = 0 there are
    // six steps between them, from a[2] = 1533 / 7 = 219 down to a[7] = 258 / 7 = 36.
    if (a0 > a1) {
        for (unsigned i = 1; i <= 6; ++i)
            a[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        // Here only four steps lie between the ends, and the last two places give exact 0 and 255
        // whatever the ends are. With a0 = 0 and a1 = 255, a[2] is 257 / 5 = 51.
        for (unsigned i = 1; i <= 4; ++i)
            a[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        a[6] = 0;
        a[7] = 255;
    }
}

void DecodeDxt(Layout layout, std::uint32_t w, std::uint32_t h, const std::uint8_t* src,
               std::uint8_t* out) {
    // Rounded up, because a block that reaches past the right or bottom edge is stored whole. The
    // source must hold BytesFor's count of bytes and the output w * h * 4; DecodePixels sees to
    // both before it calls.
    const std::uint32_t blocksX = (w + 3) / 4, blocksY = (h + 3) / 4;
    std::array<Rgba, 4> colours{};
    std::array<std::uint8_t, 8> alphas{};
    for (std::uint32_t by = 0; by < blocksY; ++by)
        for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
            const std::uint8_t* colourBlock = src;
            std::uint64_t alphaBits = 0;
            if (layout != Layout::Dxt1) {
                // Read from the last byte to the first, so that byte 0 ends in the lowest bits.
                // The alpha of pixel k then starts at bit 4 * k for Dxt3 and, once the two end
                // values are shifted out, at bit 3 * k for Dxt5.
                for (int i = 7; i >= 0; --i)
                    alphaBits = alphaBits << 8 | src[i];
                colourBlock = src + 8;
                if (layout == Layout::Dxt5) {
                    BlockAlphas(src[0], src[1], alphas);
                    alphaBits >>= 16; // 48 bits of 3-bit indices
                }
            }
            // Only Dxt1 may select the three-colour mode. The other two take four opaque colours
            // in either order of the ends, and their alpha is put in afterwards.
            BlockColours(colourBlock, layout == Layout::Dxt1, colours);
            // Two bits a pixel, with the top left pixel in the lowest two. Row 1 therefore starts
            // at bit 8, and k below counts pixels in that order.
            const std::uint32_t indices = ReadU16LE(colourBlock + 4) | ReadU16LE(colourBlock + 6)
                                                                           << 16;
            for (std::uint32_t py = 0; py < 4; ++py) {
                const std::uint32_t y = by * 4 + py;
                // Pixels past the edge are dropped. A 5 x 5 picture has four blocks, and the last
                // of them gives just one pixel, yet the source still moves on by a full block.
                if (y >= h)
                    break;
                for (std::uint32_t pxl = 0; pxl < 4; ++pxl) {
                    const std::uint32_t x = bx * 4 + pxl;
                    if (x >= w)
                        break;
                    const std::uint32_t k = py * 4 + pxl;
                    Rgba c = colours[(indices >> (2 * k)) & 3];
                    if (layout == Layout::Dxt3)
                        c.a = Widen4(static_cast<unsigned>(alphaBits >> (4 * k)) & 0xF);
                    else if (layout == Layout::Dxt5)
                        c.a = alphas[static_cast<unsigned>(alphaBits >> (3 * k)) & 7];
                    Put(out + (static_cast<std::size_t>(y) * w + x) * 4, c);
                }
            }
            src += layout == Layout::Dxt1 ? 8 : 16;
        }
}

// The stored size in bytes without any header. The arithmetic is in 64 bits, which holds the
// result for any positive 32-bit sides.
std::uint64_t BytesFor(Layout layout, int bits, std::uint64_t w, std::uint64_t h) {
    switch (layout) {
    case Layout::Index4:
        // Each row is padded to a whole byte: 5 x 3 pixels take 3 * 3 = 9 bytes. Four bits also
        // need this case of their own because bits / 8 below would be 0.
        return (w + 1) / 2 * h;
    case Layout::Dxt1:
        // Counts whole blocks: 5 x 5 pixels make 2 * 2 blocks, which is 32 bytes for Dxt1 and 64
        // for the others.
        return (w + 3) / 4 * ((h + 3) / 4) * 8;
    case Layout::Dxt3:
    case Layout::Dxt5:
        return (w + 3) / 4 * ((h + 3) / 4) * 16;
    default:
        return w * h * static_cast<std::uint64_t>(bits / 8);
    }
}

} // namespace

// The first three letters are common to the families and the fourth selects one, so "SHPS" gives
// PS2. The span has a fixed length of four, which leaves no shorter input to check for.
std::optional<ContainerFamily> FamilyOfMagic(std::span<const std::uint8_t, 4> magic) {
    if (magic[0] != 'S' || magic[1] != 'H' || magic[2] != 'P')
        return std::nullopt;
    switch (magic[3]) {
    case 'S':
        return ContainerFamily::PS2;
    case 'I':
        return ContainerFamily::PC;
    case 'X':
        return ContainerFamily::Xbox;
    case 'P':
        return ContainerFamily::PS1;
    case 'M':
        return ContainerFamily::PSP;
    default:
        return std::nullopt;
    }
}

ImageType DescribeImageType(ContainerFamily family, std::uint8_t id) {
    const TypeEntry t = Lookup(family, id);
    ImageType type;
    // For an unknown id only the name is filled in. Callers must look at `known` before they use
    // the other fields.
    if (t.layout == Layout::Unknown) {
        type.name = UnknownName(id);
        return type;
    }
    type.known = true;
    type.indexed = t.layout == Layout::Index4 || t.layout == Layout::Index8;
    type.bitsPerPixel = t.bits;
    type.name = t.name;
    return type;
}

// The size of one level on its own. Sides of 0 or less are refused before the casts, which would
// turn -1 into a huge number. There is no upper limit here, unlike in DecodePixels. A 256 x 256
// picture of PC type 0x60 gives 64 * 64 * 8 = 32768.
std::optional<std::uint64_t> LevelBytes(ContainerFamily family, std::uint8_t id, std::int32_t width,
                                        std::int32_t height) {
    const TypeEntry t = Lookup(family, id);
    if (t.layout == Layout::Unknown || width <= 0 || height <= 0)
        return std::nullopt;
    return BytesFor(t.layout, t.bits, static_cast<std::uint64_t>(width),
                    static_cast<std::uint64_t>(height));
}

std::optional<std::uint64_t> DecodedBytes(ContainerFamily family, std::uint8_t id,
                                          std::int32_t width, std::int32_t height) {
    const TypeEntry t = Lookup(family, id);
    if (t.layout == Layout::Unknown || width <= 0 || height <= 0)
        return std::nullopt;
    // Matches what DecodePixels allocates for pixels: one byte for an index, four for a colour.
    // The palette of an indexed picture is not counted.
    const bool indexed = t.layout == Layout::Index4 || t.layout == Layout::Index8;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
           (indexed ? 1 : 4);
}

// The gate for the functions that handle palettes. They treat an id without a case of its own as
// 0x2D, so an id added here needs its cases there as well, or it would be taken for 1:5:5:5 words
// of two bytes.
bool IsPaletteRecord(std::uint8_t id) {
    switch (id) {
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x29:
    case 0x2A:
    case 0x2D:
        return true;
    default:
        return false;
    }
}

std::vector<Rgba> DecodePalette(ContainerFamily family, std::uint8_t id, std::int16_t width,
                                std::int16_t height, std::span<const std::uint8_t> data) {
    if (!IsPaletteRecord(id))
        throw PixelDecodeError("unknown palette " + UnknownName(id));
    const std::size_t entryBytes = (id == 0x21 || id == 0x2A)   ? 4
                                   : (id == 0x22 || id == 0x24) ? 3
                                                                : 2;
    // Whole entries only; odd bytes at the end are ignored.
    const std::size_t held = data.size() / entryBytes;
    if (held == 0)
        throw PixelDecodeError("palette " + UnknownName(id) + " holds no entry (" +
                               std::to_string(data.size()) + " bytes)");

    // The entry count comes from the record's width, or from width times height. Outside PS2 a
    // height equal to the bytes of an entry is not taken as a number of rows: 256 x 2 with id 0x29
    // means 256 colours there. A PS2 palette of 16 x 16 means 256 too, by multiplication.
    std::int64_t count = width;
    if (height > 1 &&
        (family == ContainerFamily::PS2 || static_cast<std::size_t>(height) != entryBytes))
        count = static_cast<std::int64_t>(width) * height;
    // A count of 0 or less falls back to what the data holds. The result is then cut to the held
    // entries and to 256, so the loop cannot run past the data. A width of 256 over 512 bytes of
    // 4-byte entries gives 128 colours.
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : held;
    n = std::min({n, held, std::size_t{256}});

    std::vector<Rgba> colours(n);
    const std::uint8_t* p = data.data();
    bool anyAlphaBit = false;
    for (std::size_t i = 0; i < n; ++i, p += entryBytes) {
        Rgba& c = colours[i];
        switch (id) {
        case 0x21:
            // The alpha of this record depends on the family: PS2 counts to 0x80 and is widened,
            // while the others store a full byte.
            c = {p[0], p[1], p[2], family == ContainerFamily::PS2 ? WidenPs2Alpha(p[3]) : p[3]};
            break;
        case 0x22:
            c = {Widen6Palette(p[0]), Widen6Palette(p[1]), Widen6Palette(p[2]), 255};
            break;
        case 0x23:
            c = FromPs1Rgb16(ReadU16LE(p));
            break;
        case 0x24:
            c = {p[0], p[1], p[2], 255};
            break;
        case 0x29:
            c = FromRgb565(ReadU16LE(p));
            break;
        case 0x2A:
            c = {p[2], p[1], p[0], p[3]};
            break;
        default: // 0x2D
            c = FromArgb1555(ReadU16LE(p));
            anyAlphaBit = anyAlphaBit || c.a != 0;
            break;
        }
    }
    // When no entry has the alpha bit set, the bit is taken as unused and the colours become
    // opaque. Otherwise a picture with such a palette would be invisible. This has to wait until
    // the loop has seen the last entry.
    if (id == 0x2D && !anyAlphaBit)
        for (Rgba& c : colours)
            c.a = 255;
    return colours;
}

// Gives the channels as stored, not widened, each with the largest value it can take. The index
// counts entries or pixels in stored order. Index layouts, DXT, unknown ids and an index past the
// data give no result.
std::optional<StoredColour> StoredColourAt(ContainerFamily family, std::uint8_t id,
                                           std::span<const std::uint8_t> data, std::size_t index) {
    // Channel values from a 16-bit word: red, green, blue, alpha as (shift, bits); bits 0 for
    // a channel the word does not hold.
    struct Field {
        int shift, bits;
    };
    auto fromWord = [](unsigned v, std::array<Field, 4> fields) {
        StoredColour s;
        s.word = v;
        for (std::size_t k = 0; k < 4; ++k)
            if (fields[k].bits > 0) {
                // The largest value also serves as the mask. For 0xF81F read as 5:6:5, red is 31
                // of 31, green 0 of 63 and blue 31 of 31, while the alpha, with 0 bits, is left
                // untouched.
                s.max[k] = static_cast<std::uint16_t>((1u << fields[k].bits) - 1);
                s.value[k] = static_cast<std::uint16_t>((v >> fields[k].shift) & s.max[k]);
            }
        return s;
    };
    auto bytes = [](const std::uint8_t* p, std::array<int, 4> order, std::uint16_t alphaMax) {
        // order: the byte of red, green, blue, alpha; -1 for none.
        StoredColour s;
        for (std::size_t k = 0; k < 4; ++k)
            if (order[k] >= 0) {
                s.value[k] = p[order[k]];
                s.max[k] = k == 3 ? alphaMax : 255;
            }
        return s;
    };
    // The full scale of alpha in palette 0x21. The stored byte is passed on as it is, so a value
    // above 0x80 is not cut down to it.
    const std::uint16_t ps2Alpha = family == ContainerFamily::PS2 ? 0x80 : 255;
    // Shared by palette 0x23 and the PS2 and PS1 16-bit pixels. Bit 15 is reported as stored, even
    // where FromPs1Rgb16 derives the alpha from the whole word instead.
    constexpr std::array<Field, 4> low555{{{0, 5}, {5, 5}, {10, 5}, {15, 1}}};
    std::size_t size = 0;
    Layout layout = Layout::Unknown;
    if (IsPaletteRecord(id)) {
        size = (id == 0x21 || id == 0x2A) ? 4 : (id == 0x22 || id == 0x24) ? 3 : 2;
    } else {
        layout = Lookup(family, id).layout;
        switch (layout) {
        case Layout::Rgb16Low:
        case Layout::Ps1Rgb16:
        case Layout::Rgb565:
        case Layout::Argb1555:
        case Layout::Argb4444:
            size = 2;
            break;
        case Layout::Rgb24:
        case Layout::Bgr24:
            size = 3;
            break;
        case Layout::Rgba32Ps2:
        case Layout::Bgra32:
            size = 4;
            break;
        default:
            return std::nullopt;
        }
    }
    // Dividing the data size keeps a large index from overflowing a product, and it leaves out an
    // incomplete last entry. The size is not 0 here, because layouts without a size have already
    // returned.
    if (index >= data.size() / size)
        return std::nullopt;
    const std::uint8_t* p = data.data() + index * size;
    if (IsPaletteRecord(id)) {
        switch (id) {
        case 0x21:
            return bytes(p, {0, 1, 2, 3}, ps2Alpha);
        case 0x22: {
            StoredColour s = bytes(p, {0, 1, 2, -1}, 0);
            // The helper sets maxima of 255, but these channels count to 63.
            s.max = {63, 63, 63, 0};
            return s;
        }
        case 0x23:
            return fromWord(ReadU16LE(p), low555);
        case 0x24:
            return bytes(p, {0, 1, 2, -1}, 0);
        case 0x29:
            return fromWord(ReadU16LE(p), {{{11, 5}, {5, 6}, {0, 5}, {0, 0}}});
        case 0x2A:
            return bytes(p, {2, 1, 0, 3}, 255);
        default: // 0x2D
            return fromWord(ReadU16LE(p), {{{10, 5}, {5, 5}, {0, 5}, {15, 1}}});
        }
    }
    switch (layout) {
    case Layout::Rgb16Low:
    case Layout::Ps1Rgb16:
        return fromWord(ReadU16LE(p), low555);
    case Layout::Rgb565:
        return fromWord(ReadU16LE(p), {{{11, 5}, {5, 6}, {0, 5}, {0, 0}}});
    case Layout::Argb1555:
        return fromWord(ReadU16LE(p), {{{10, 5}, {5, 5}, {0, 5}, {15, 1}}});
    case Layout::Argb4444:
        return fromWord(ReadU16LE(p), {{{8, 4}, {4, 4}, {0, 4}, {12, 4}}});
    case Layout::Rgb24:
        return bytes(p, {0, 1, 2, -1}, 0);
    case Layout::Bgr24:
        return bytes(p, {2, 1, 0, -1}, 0);
    case Layout::Rgba32Ps2:
        return bytes(p, {0, 1, 2, 3}, 0x80);
    default: // Bgra32
        return bytes(p, {2, 1, 0, 3}, 255);
    }
}

// Checks the type, the sides, the stored bytes and the decoded size in that order, before memory
// is taken for the picture. Data beyond the needed bytes is ignored. The swizzle flag has an
// effect only on indexed PS2 pictures.
DecodedImage DecodePixels(ContainerFamily family, std::uint8_t id, std::int32_t width,
                          std::int32_t height, std::span<const std::uint8_t> data,
                          const std::vector<Rgba>& palette, bool swizzled) {
    const TypeEntry t = Lookup(family, id);
    if (t.layout == Layout::Unknown)
        throw PixelDecodeError("unknown pixel " + UnknownName(id));
    if (width <= 0 || height <= 0)
        throw PixelDecodeError("picture size " + SizeText(width, height) + " is not positive");
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw PixelDecodeError("picture size " + SizeText(width, height) + " is too large");
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h = static_cast<std::uint32_t>(height);
    const std::uint64_t need = BytesFor(t.layout, t.bits, w, h);
    if (data.size() < need)
        throw PixelDecodeError(std::string(t.name) + " picture " + SizeText(width, height) +
                               " needs " + std::to_string(need) + " bytes, the record holds " +
                               std::to_string(data.size()));
    const bool indexed = t.layout == Layout::Index4 || t.layout == Layout::Index8;
    const std::uint64_t pixelCount = static_cast<std::uint64_t>(w) * h;
    const std::uint64_t outBytes = indexed ? pixelCount : pixelCount * 4;
    // The second limit matters where size_t has 32 bits: it keeps the later cast and the pointer
    // arithmetic in range.
    if (outBytes > kMaxDecodedBytes || outBytes > std::numeric_limits<std::size_t>::max() / 2)
        throw PixelDecodeError("picture size " + SizeText(width, height) + " would take " +
                               std::to_string(outBytes) + " bytes once decoded, more than the " +
                               std::to_string(kMaxDecodedBytes) + " that one picture may take");

    DecodedImage image;
    image.width = width;
    image.height = height;
    image.indexed = indexed;
    image.pixels.resize(static_cast<std::size_t>(outBytes));
    std::uint8_t* out = image.pixels.data();
    const std::uint8_t* src = data.data();
    const std::size_t n = static_cast<std::size_t>(pixelCount);

    if (indexed) {
        // At most 256 colours are copied, since an index is one byte. The palette may still be
        // shorter than the indices need; they are not checked here, and ToRgba gives such pixels
        // transparent black.
        image.palette.assign(palette.begin(),
                             palette.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::size_t>(palette.size(), 256)));
        std::vector<std::uint32_t> offsets;
        // The offsets are built only for a swizzled PS2 picture. If its size does not suit the
        // swizzle, the pixels are read in plain order instead of failing. The limit is doubled for
        // 4 bits because those offsets count nibbles.
        const bool unswizzle = swizzled && family == ContainerFamily::PS2 &&
                               SwizzleOffsets(t.bits, w, h,
                                              t.bits == 8 ? static_cast<std::size_t>(need)
                                                          : static_cast<std::size_t>(need) * 2,
                                              offsets);
        if (t.layout == Layout::Index8) {
            if (unswizzle)
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = src[offsets[i]];
            else
                std::copy(src, src + n, out);
        } else if (unswizzle) {
            for (std::size_t i = 0; i < n; ++i) {
                // Half the offset is the byte and its lowest bit the nibble: 4195 reads the high
                // nibble of byte 2097.
                const std::uint32_t at = offsets[i];
                out[i] = static_cast<std::uint8_t>((src[at >> 1] >> ((at & 1) * 4)) & 0xF);
            }
        } else {
            // The left pixel of each pair is in the low nibble, so byte 0x21 gives 1 and then 2.
            // With an odd width the last high nibble of a row is skipped: 5 pixels use 3 bytes.
            const std::size_t rowBytes = (w + 1) / 2;
            for (std::uint32_t y = 0; y < h; ++y) {
                const std::uint8_t* row = src + y * rowBytes;
                std::uint8_t* o = out + static_cast<std::size_t>(y) * w;
                for (std::uint32_t x = 0; x < w; ++x)
                    o[x] = static_cast<std::uint8_t>((row[x >> 1] >> ((x & 1) * 4)) & 0xF);
            }
        }
        return image;
    }

    // The 16, 24 and 32-bit layouts have no padding between rows, so one running index covers the
    // whole picture.
    switch (t.layout) {
    case Layout::Rgb16Low:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, FromRgb16Low(ReadU16LE(src + 2 * i)));
        break;
    case Layout::Ps1Rgb16:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, FromPs1Rgb16(ReadU16LE(src + 2 * i)));
        break;
    case Layout::Rgb565:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, FromRgb565(ReadU16LE(src + 2 * i)));
        break;
    case Layout::Argb1555:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, FromArgb1555(ReadU16LE(src + 2 * i)));
        break;
    case Layout::Argb4444:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, FromArgb4444(ReadU16LE(src + 2 * i)));
        break;
    case Layout::Rgb24:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, {src[3 * i], src[3 * i + 1], src[3 * i + 2], 255});
        break;
    case Layout::Bgr24:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, {src[3 * i + 2], src[3 * i + 1], src[3 * i], 255});
        break;
    case Layout::Rgba32Ps2:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i,
                {src[4 * i], src[4 * i + 1], src[4 * i + 2], WidenPs2Alpha(src[4 * i + 3])});
        break;
    case Layout::Bgra32:
        for (std::size_t i = 0; i < n; ++i)
            Put(out + 4 * i, {src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3]});
        break;
    case Layout::Dxt1:
    case Layout::Dxt3:
    case Layout::Dxt5:
        DecodeDxt(t.layout, w, h, src, out);
        break;
    default:
        break;
    }
    return image;
}

} // namespace morvane

// --- encoding --------------------------------------------------------------------------------

namespace morvane {

namespace {

// For each 8-bit value, the stored value of `levels` steps whose widened value is nearest
// (the lower one on a tie). Every widened value maps back to the value it came from.
template <unsigned Levels, std::uint8_t (*WidenFn)(unsigned)> constexpr auto Narrowing() {
    // Tries each stored value for each of the 256 inputs, and the tables below are filled at
    // compile time. The strict comparison keeps the lower value on a tie: with Widen5, 4 lies
    // midway between 0 and 8 and gives 0, while 5 gives 1. The starting gap of 1000 is larger than
    // any real one.
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned best = 0, bestGap = 1000;
        for (unsigned k = 0; k < Levels; ++k) {
            const unsigned w = WidenFn(k);
            const unsigned gap = w > v ? w - v : v - w;
            if (gap < bestGap) {
                best = k;
                bestGap = gap;
            }
        }
        table[v] = static_cast<std::uint8_t>(best);
    }
    return table;
}

// Gives WidenPs2Alpha the exact function type that Narrowing takes as its template argument.
constexpr std::uint8_t Ps2AlphaOf(unsigned a) {
    return WidenPs2Alpha(a);
}

constexpr auto kTo4 = Narrowing<16, Widen4>();
constexpr auto kTo5 = Narrowing<32, Widen5>();
constexpr auto kTo6 = Narrowing<64, Widen6>();
constexpr auto kTo6Palette = Narrowing<64, Widen6Palette>();
// 129 steps cover 0 to 0x80, so the encoders write no PS2 alpha above 0x80.
constexpr auto kToPs2Alpha = Narrowing<129, Ps2AlphaOf>();

inline unsigned ToRgb565(Rgba c) {
    // The alpha has no place in this word and is dropped; decoding gives 255.
    return unsigned{kTo5[c.r]} << 11 | unsigned{kTo6[c.g]} << 5 | kTo5[c.b];
}
inline unsigned ToArgb1555(Rgba c) {
    // One bit of alpha, cut in the middle: 127 becomes transparent and 128 opaque. Colour is kept
    // even for transparent pixels.
    return (c.a >= 128 ? 0x8000u : 0u) | unsigned{kTo5[c.r]} << 10 | unsigned{kTo5[c.g]} << 5 |
           kTo5[c.b];
}
inline unsigned ToArgb4444(Rgba c) {
    return unsigned{kTo4[c.a]} << 12 | unsigned{kTo4[c.r]} << 8 | unsigned{kTo4[c.g]} << 4 |
           kTo4[c.b];
}
inline unsigned ToRgb16Low(Rgba c) {
    return (c.a >= 128 ? 0x8000u : 0u) | unsigned{kTo5[c.b]} << 10 | unsigned{kTo5[c.g]} << 5 |
           kTo5[c.r];
}
inline unsigned ToPs1Rgb16(Rgba c) {
    // A transparent pixel loses its colour, because the transparent word is a single value.
    if (c.a < 128)
        return 0;
    const unsigned v = unsigned{kTo5[c.b]} << 10 | unsigned{kTo5[c.g]} << 5 | kTo5[c.r];
    // Opaque colours dark enough to narrow to 0 would turn transparent. Setting bit 15 keeps them
    // opaque black: (4, 4, 4) becomes 0x8000, which FromPs1Rgb16 reads as (0, 0, 0, 255).
    return v ? v : 0x8000; // 0x0000 is the transparent word
}

// Low byte first whatever the machine's own order, to match ReadU16LE in the decoders.
inline void PutU16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

[[noreturn]] void EncodeFails(const std::string& what) {
    throw PixelEncodeError(what);
}

// Declared early because EncodePixels calls it, while the definition stands at the end, in the
// same unnamed namespace.
ByteBuffer EncodeDxt(Layout layout, const DecodedImage& rgba);

} // namespace

DecodedImage ToRgba(const DecodedImage& picture) {
    if (!picture.indexed)
        return picture;
    DecodedImage out;
    out.width = picture.width;
    out.height = picture.height;
    out.pixels.resize(picture.pixelCount() * 4);
    for (std::size_t i = 0; i < picture.pixelCount(); ++i) {
        const std::uint8_t k = picture.pixels[i];
        // An index past the palette becomes transparent black instead of reading beyond it.
        Put(out.pixels.data() + 4 * i,
            k < picture.palette.size() ? picture.palette[k] : Rgba{0, 0, 0, 0});
    }
    return out;
}

// Tells whether a swizzle request would take effect, by running the test that DecodePixels and
// EncodePixels run. It builds the full offset table to find out, so a call costs time and memory
// in proportion to the pixels.
bool Ps2SwizzleApplies(ContainerFamily family, std::uint8_t id, std::int32_t width,
                       std::int32_t height) {
    const TypeEntry t = Lookup(family, id);
    if (family != ContainerFamily::PS2 ||
        (t.layout != Layout::Index4 && t.layout != Layout::Index8) || width <= 0 || height <= 0 ||
        width > kMaxPictureSide || height > kMaxPictureSide)
        return false;
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const std::uint64_t need = BytesFor(t.layout, t.bits, w, h);
    std::vector<std::uint32_t> offsets;
    return SwizzleOffsets(t.bits, w, h, static_cast<std::size_t>(t.bits == 8 ? need : need * 2),
                          offsets);
}

ByteBuffer EncodePixels(ContainerFamily family, std::uint8_t id, const DecodedImage& image,
                        bool swizzled) {
    const TypeEntry t = Lookup(family, id);
    if (t.layout == Layout::Unknown)
        EncodeFails("pixel " + UnknownName(id) + " cannot be encoded");
    const std::int32_t width = image.width, height = image.height;
    if (width <= 0 || height <= 0)
        EncodeFails("picture size " + SizeText(width, height) + " is not positive");
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        EncodeFails("picture size " + SizeText(width, height) + " is too large");
    const bool indexed = t.layout == Layout::Index4 || t.layout == Layout::Index8;
    // The buffer must have exactly the size its kind calls for, since the loops below index it by
    // width and height without further checks.
    if (image.pixels.size() != image.pixelCount() * (image.indexed ? 1 : 4))
        EncodeFails("a " + SizeText(width, height) + " picture holds " +
                    std::to_string(image.pixels.size()) + " bytes of pixels");
    // The other direction is allowed: an indexed picture can be written as colours, and goes
    // through ToRgba below.
    if (indexed && !image.indexed)
        EncodeFails(std::string(t.name) + " pixels need palette indices, not colours");
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const std::size_t need = static_cast<std::size_t>(BytesFor(t.layout, t.bits, w, h));
    const std::size_t n = image.pixelCount();

    if (indexed) {
        const std::uint8_t* in = image.pixels.data();
        // Checked before packing, because a larger index would spill into its neighbour: 16 in a
        // low nibble sets a bit of the high one.
        if (t.layout == Layout::Index4)
            for (std::size_t i = 0; i < n; ++i)
                if (in[i] > 15)
                    EncodeFails("4-bit pixels hold indices 0 to 15; pixel " + std::to_string(i) +
                                " is " + std::to_string(in[i]));
        // Must start as zeros, since the 4-bit loops put each nibble in with an OR.
        ByteBuffer out(need, 0);
        std::vector<std::uint32_t> offsets;
        // The same condition and limits as in DecodePixels. A size the swizzle does not cover is
        // written in plain order here and read in plain order there.
        const bool swizzle = swizzled && family == ContainerFamily::PS2 &&
                             SwizzleOffsets(t.bits, w, h, t.bits == 8 ? need : need * 2, offsets);
        if (t.layout == Layout::Index8) {
            if (swizzle)
                for (std::size_t i = 0; i < n; ++i)
                    out[offsets[i]] = in[i];
            else
                std::copy(in, in + n, out.begin());
        } else if (swizzle) {
            // Each offset gives the place to write, where the decoder used it as the place to
            // read.
            for (std::size_t i = 0; i < n; ++i)
                out[offsets[i] >> 1] |= static_cast<std::uint8_t>(in[i] << ((offsets[i] & 1) * 4));
        } else {
            // With an odd width the high nibble of a row's last byte stays 0.
            const std::size_t rowBytes = (w + 1) / 2;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    out[y * rowBytes + (x >> 1)] |= static_cast<std::uint8_t>(
                        in[static_cast<std::size_t>(y) * w + x] << ((x & 1) * 4));
        }
        return out;
    }

    const DecodedImage rgba = ToRgba(image);
    // DXT works on blocks rather than single pixels, so it leaves before the loop and allocates
    // its own output.
    if (t.layout == Layout::Dxt1 || t.layout == Layout::Dxt3 || t.layout == Layout::Dxt5)
        return EncodeDxt(t.layout, rgba);
    ByteBuffer out(need);
    std::uint8_t* o = out.data();
    const std::uint8_t* p = rgba.pixels.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const Rgba c{p[0], p[1], p[2], p[3]};
        switch (t.layout) {
        case Layout::Rgb16Low:
            PutU16(o + 2 * i, ToRgb16Low(c));
            break;
        case Layout::Ps1Rgb16:
            PutU16(o + 2 * i, ToPs1Rgb16(c));
            break;
        case Layout::Rgb565:
            PutU16(o + 2 * i, ToRgb565(c));
            break;
        case Layout::Argb1555:
            PutU16(o + 2 * i, ToArgb1555(c));
            break;
        case Layout::Argb4444:
            PutU16(o + 2 * i, ToArgb4444(c));
            break;
        case Layout::Rgb24:
            o[3 * i] = c.r;
            o[3 * i + 1] = c.g;
            o[3 * i + 2] = c.b;
            break;
        case Layout::Bgr24:
            o[3 * i] = c.b;
            o[3 * i + 1] = c.g;
            o[3 * i + 2] = c.r;
            break;
        case Layout::Rgba32Ps2:
            // Stores the PS2 alpha whose widened value is nearest to the picture's.
            Put(o + 4 * i, {c.r, c.g, c.b, kToPs2Alpha[c.a]});
            break;
        case Layout::Bgra32:
            Put(o + 4 * i, {c.b, c.g, c.r, c.a});
            break;
        default:
            break;
        }
    }
    return out;
}

// Writes the colours in the order given, without padding the record to a full 256 entries.
// Exchanging the PS2 runs is a separate step, in SwapPs2PaletteRuns. No colours give an empty
// buffer, which DecodePalette would refuse.
ByteBuffer EncodePalette(ContainerFamily family, std::uint8_t id, std::span<const Rgba> colours) {
    if (!IsPaletteRecord(id))
        EncodeFails("palette " + UnknownName(id) + " cannot be encoded");
    if (colours.size() > 256)
        EncodeFails("a palette holds at most 256 colours, not " + std::to_string(colours.size()));
    const std::size_t entryBytes = (id == 0x21 || id == 0x2A)   ? 4
                                   : (id == 0x22 || id == 0x24) ? 3
                                                                : 2;
    ByteBuffer out(colours.size() * entryBytes);
    std::uint8_t* o = out.data();
    for (const Rgba& c : colours) {
        switch (id) {
        case 0x21:
            Put(o, {c.r, c.g, c.b, family == ContainerFamily::PS2 ? kToPs2Alpha[c.a] : c.a});
            break;
        case 0x22:
            // The stored bytes run from 0 to 63. The table is the one made from Widen6Palette, so
            // decoded values return to the bytes they came from.
            o[0] = kTo6Palette[c.r];
            o[1] = kTo6Palette[c.g];
            o[2] = kTo6Palette[c.b];
            break;
        case 0x23:
            PutU16(o, ToPs1Rgb16(c));
            break;
        case 0x24:
            o[0] = c.r;
            o[1] = c.g;
            o[2] = c.b;
            break;
        case 0x29:
            PutU16(o, ToRgb565(c));
            break;
        case 0x2A:
            Put(o, {c.b, c.g, c.r, c.a});
            break;
        default: // 0x2D
            PutU16(o, ToArgb1555(c));
            break;
        }
        o += entryBytes;
    }
    return out;
}

std::vector<Rgba> SwapPs2PaletteRuns(std::span<const Rgba> colours) {
    // Starts as a copy, so entries without a partner keep their place. With 16 colours, entries 8
    // to 15 would go to 16 to 23, which do not exist, and the palette stays unchanged. With 24
    // colours the two runs change places in full. Entries from 256 on are not moved.
    std::vector<Rgba> out(colours.begin(), colours.end());
    for (std::size_t e = 0; e < colours.size() && e < 256; ++e) {
        const auto d = static_cast<std::size_t>(LinearPaletteIndex(static_cast<int>(e)));
        if (d < out.size())
            out[d] = colours[e];
    }
    return out;
}

// Makes up to `count` smaller levels, each from the one before; the picture itself is not among
// them. The list ends early once a level is 1 x 1, so 8 x 2 gives at most 4 x 1, 2 x 1 and 1 x 1.
// A count of 0 or less gives an empty list.
std::vector<DecodedImage> MakeMipmaps(const DecodedImage& picture, int count) {
    std::vector<DecodedImage> levels;
    DecodedImage prev = ToRgba(picture);
    while (static_cast<int>(levels.size()) < count && (prev.width > 1 || prev.height > 1)) {
        DecodedImage next;
        // Halves round down, so 5 becomes 2, and a side stays at 1 while the other goes on
        // shrinking.
        next.width = std::max(1, prev.width / 2);
        next.height = std::max(1, prev.height / 2);
        next.pixels.resize(next.pixelCount() * 4);
        for (std::int32_t y = 0; y < next.height; ++y)
            for (std::int32_t x = 0; x < next.width; ++x) {
                // The 2 x 2 pixels under this one; a side of 1 takes its one row or column.
                const std::int32_t x0 = std::min(2 * x, prev.width - 1),
                                   x1 = std::min(2 * x + 1, prev.width - 1);
                const std::int32_t y0 = std::min(2 * y, prev.height - 1),
                                   y1 = std::min(2 * y + 1, prev.height - 1);
                unsigned r = 0, g = 0, b = 0, a = 0, plainR = 0, plainG = 0, plainB = 0;
                for (const std::int32_t sy : {y0, y1})
                    for (const std::int32_t sx : {x0, x1}) {
                        const std::uint8_t* s =
                            prev.pixels.data() +
                            (static_cast<std::size_t>(sy) * static_cast<std::size_t>(prev.width) +
                             static_cast<std::size_t>(sx)) *
                                4;
                        // Colours are weighted by alpha so that hidden colours do not bleed into
                        // visible ones. One opaque red pixel among three transparent green ones
                        // gives pure red, with an alpha of (255 + 2) / 4 = 64. The largest sum, 4
                        // * 255 * 255, fits easily.
                        r += s[0] * unsigned{s[3]};
                        g += s[1] * unsigned{s[3]};
                        b += s[2] * unsigned{s[3]};
                        a += s[3];
                        plainR += s[0];
                        plainG += s[1];
                        plainB += s[2];
                    }
                std::uint8_t* d = next.pixels.data() + (static_cast<std::size_t>(y) *
                                                            static_cast<std::size_t>(next.width) +
                                                        static_cast<std::size_t>(x)) *
                                                           4;
                if (a) {
                    // Divides by the summed alpha, which undoes the weighting; adding half of it
                    // first rounds to nearest.
                    d[0] = static_cast<std::uint8_t>((r + a / 2) / a);
                    d[1] = static_cast<std::uint8_t>((g + a / 2) / a);
                    d[2] = static_cast<std::uint8_t>((b + a / 2) / a);
                } else { // all four transparent: their plain mean keeps the colour nearby
                    d[0] = static_cast<std::uint8_t>((plainR + 2) / 4);
                    d[1] = static_cast<std::uint8_t>((plainG + 2) / 4);
                    d[2] = static_cast<std::uint8_t>((plainB + 2) / 4);
                }
                d[3] = static_cast<std::uint8_t>((a + 2) / 4);
            }
        // The level is copied into the list first, because the next round still reads it through
        // prev.
        levels.push_back(next);
        prev = std::move(next);
    }
    return levels;
}

namespace {

// DXT through libsquish, block by block: cluster fit with colour weighted by alpha. Large
// pictures are cut into bands of block rows encoded side by side (up to 8 threads); small ones
// stay on the calling thread, so that a file of many small pictures pays no start-up per
// picture. The result does not depend on the number of threads.
ByteBuffer EncodeDxt(Layout layout, const DecodedImage& rgba) {
#if MORVANE_HAVE_SQUISH
    const int kind = layout == Layout::Dxt1   ? squish::kDxt1
                     : layout == Layout::Dxt3 ? squish::kDxt3
                                              : squish::kDxt5;
    // The alpha weighting affects how the colour ends are fitted, so that nearly transparent
    // pixels have less say in them.
    const int flags = kind | squish::kColourClusterFit | squish::kWeightColourByAlpha;
    const std::uint32_t w = static_cast<std::uint32_t>(rgba.width);
    const std::uint32_t h = static_cast<std::uint32_t>(rgba.height);
    const std::uint32_t blocksX = (w + 3) / 4, blocksY = (h + 3) / 4;
    const std::size_t blockBytes = layout == Layout::Dxt1 ? 8 : 16;
    ByteBuffer out(std::size_t{blocksX} * blocksY * blockBytes);
    // Encodes the block rows from fromRow up to, but not including, toRow. Each block has a fixed
    // place in the output, so bands that do not overlap can run at the same time without a lock.
    // Each call has its own block buffer.
    auto rows = [&](std::uint32_t fromRow, std::uint32_t toRow) {
        std::array<std::uint8_t, 64> block{};
        for (std::uint32_t by = fromRow; by < toRow; ++by)
            for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
                // One bit for each pixel inside the picture. In the last block of a 5 x 5 picture
                // only bit 0 is set, so the fit leaves out the 15 pixels beyond the edge.
                int mask = 0;
                for (std::uint32_t py = 0; py < 4; ++py)
                    for (std::uint32_t px = 0; px < 4; ++px) {
                        const std::uint32_t x = bx * 4 + px, y = by * 4 + py;
                        std::uint8_t* d = block.data() + 4 * (py * 4 + px);
                        if (x < w && y < h) {
                            std::memcpy(d, rgba.pixels.data() + (std::size_t{y} * w + x) * 4, 4);
                            mask |= 1 << (py * 4 + px);
                        } else {
                            // The buffer is reused from block to block, so places outside the
                            // picture are cleared of the previous block's pixels.
                            std::memset(d, 0, 4);
                        }
                    }
                squish::CompressMasked(block.data(), mask,
                                       out.data() + (std::size_t{by} * blocksX + bx) * blockBytes,
                                       flags);
            }
    };
    const std::uint32_t blocks = blocksX * blocksY;
    // About one thread for each 1024 blocks, and no more than there are workers or block rows. A
    // 256 x 256 picture has 4096 blocks and gets at most 4.
    const unsigned threads = std::min({static_cast<unsigned>(platform::DefaultWorkers()),
                                       std::max(1u, blocks / 1024), blocksY});
    if (threads <= 1) {
        rows(0, blocksY);
        return out;
    }
    std::vector<std::thread> workers;
    // The end of one band is computed like the start of the next, so no row is missed or done
    // twice. Ten rows on four threads split at 0, 2, 5, 7 and 10.
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(rows, blocksY * t / threads, blocksY * (t + 1) / threads);
    // The threads hold references to the local output and to the picture, so they must all finish
    // before this function returns.
    for (std::thread& worker : workers)
        worker.join();
    return out;
#else
    (void)layout;
    (void)rgba;
    // Without the library the failure comes when a DXT picture is encoded; the other layouts do
    // not need it, nor does decoding DXT.
    EncodeFails("this build has no DXT encoder (libsquish)");
#endif
}

} // namespace

} // namespace morvane
