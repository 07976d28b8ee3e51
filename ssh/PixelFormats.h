#pragma once

// Pixel and palette decoders for the records of EA image containers: pure functions from one
// record's bytes to a DecodedImage or a list of colours. The record chain, the 16-byte record
// headers and compression are the reader's business; these functions see only the payload.
//
// Byte and channel orders, by family (all 16-bit words little-endian):
//   SHPS (PS2)   0x01 4-bit indexed, first pixel in the low nibble; 0x02 8-bit indexed;
//                0x03 16-bit, red in bits 0-4, green 5-9, blue 10-14, alpha bit 15;
//                0x04 24-bit R,G,B; 0x05 32-bit R,G,B,A. PS2 alpha runs 0..0x80 (0x80 opaque)
//                and is widened to 0..255.
//   SHPI (PC),   0x7B 8-bit indexed; 0x7D 32-bit B,G,R,A; 0x7F 24-bit B,G,R; 0x78 5:6:5;
//   SHPX (Xbox)  0x7E 1:5:5:5 (alpha bit 15); 0x6D 4:4:4:4 (alpha in the top nibble);
//                0x60 DXT1, 0x61 DXT3, 0x62 DXT5. Alpha is kept as stored.
//   SHPP (PS1)   0x40 4-bit indexed (low nibble first); 0x41 8-bit indexed; 0x42 16-bit, red
//                in bits 0-4 as on PS2, the word 0x0000 transparent, every other opaque;
//                0x43 24-bit R,G,B.
//   SHPM (PSP)   none yet: its pictures are mostly stored in the PSP's tiled order.
// Palette records (any family):
//   0x21 32-bit R,G,B,A (alpha widened from 0..0x80 in SHPS files, kept elsewhere);
//   0x22 24-bit R,G,B with 6 bits a channel; 0x23 16-bit PS1 colour (as type 0x42);
//   0x24 24-bit R,G,B; 0x29 16-bit 5:6:5; 0x2A 32-bit B,G,R,A; 0x2D 16-bit 1:5:5:5 (alpha bit
//   15; a palette in which no entry sets that bit is opaque).
// Channels narrower than 8 bits are widened by bit replication (5 and 6 bits), v * 17 (4 bits)
// and 0/255 (1 bit); the 6-bit palette channels by v * 255 / 63, rounded.

#include "DecodedImage.h"
#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {

// Which family of container a file is: its magic decides.
enum class ContainerFamily { PS2 /*SHPS*/, PC /*SHPI*/, Xbox /*SHPX*/, PS1 /*SHPP*/, PSP /*SHPM*/ };

// The family of a container magic ("SHPS", ...); nullopt for any other four bytes.
std::optional<ContainerFamily> FamilyOfMagic(std::span<const std::uint8_t, 4> magic);

struct ImageType {
    bool known = false; // this build can decode it
    bool indexed = false;
    int bitsPerPixel = 0; // 4, 8, 16, 24, 32; DXT1 4, DXT3/5 8
    std::string name;     // for listings: "4-bit", "8-bit", "32-bit", "24-bit", "5:6:5",
                          // "1:5:5:5", "4:4:4:4", "DXT1", "DXT3", "DXT5"; unknown: "type 0x42"
};

// id with bit 0x80 (compression) already cleared.
ImageType DescribeImageType(ContainerFamily family, std::uint8_t id);

// Bytes that one width x height level of this type needs (rows as stored: a 4-bit row starts on
// a byte, DXT blocks cover ceil(w/4) x ceil(h/4)); nullopt when the type is unknown or the size
// is not positive.
std::optional<std::uint64_t> LevelBytes(ContainerFamily family, std::uint8_t id, std::int32_t width,
                                        std::int32_t height);

// True for the palette records this build decodes: 0x21, 0x22, 0x23, 0x24, 0x29, 0x2A, 0x2D.
bool IsPaletteRecord(std::uint8_t id);

// Colours of a palette record, in stored order (a PS2 CLUT is not put into linear order here).
// Count: the record's width, or width x height where the header gives the CLUT's layout (in
// SHPS files always, e.g. 16 x 16 or 8 x 2; elsewhere when height is neither 1 nor the bytes
// an entry takes); a count that is not positive means "what the data holds". Always capped at
// 256 and at what the data holds. Throws PixelDecodeError when the type is unknown or the data
// holds not a single entry.
std::vector<Rgba> DecodePalette(ContainerFamily family, std::uint8_t id, std::int16_t width,
                                std::int16_t height, std::span<const std::uint8_t> data);

// Decodes the first level (width x height) of a picture record; later levels in `data` are
// ignored. Indexed types give an indexed image with `palette` (its first 256 colours); an index
// past the palette is kept, which DecodedImage shows as transparent black. `swizzled` undoes
// the PS2 GS swizzle of SHPS 4-bit and 8-bit pictures (the record's flag 0x2000 of the word at
// +12): 8-bit pictures stored as the PSMCT32 picture of (w/2) x (h/2) that the GS reads as PSMT8
// (width a multiple of 16, height of 4), 4-bit pictures stored as the PSMCT32 picture of
// (h/2) x (w/4) that it reads as PSMT4 (width a multiple of 32, height of 16). Smaller or odd
// sizes are decoded as stored. Throws PixelDecodeError when the type is unknown, the size is not
// positive or too large (a side above kMaxPictureSide, or above kMaxDecodedBytes once decoded),
// or the data is shorter than the level needs.
DecodedImage DecodePixels(ContainerFamily family, std::uint8_t id, std::int32_t width,
                          std::int32_t height, std::span<const std::uint8_t> data,
                          const std::vector<Rgba>& palette, bool swizzled);

// The largest width or height DecodePixels accepts.
inline constexpr std::int32_t kMaxPictureSide = 65535;

// The most memory one decoded picture may take: 1 GiB (RGBA 4 bytes a pixel, indexed 1 byte),
// so 16384 x 16384 RGBA at most. What games ship stays far below (8192 x 8192 RGBA is 256 MiB),
// and the BMP or PNG file of such a picture still fits its format's 32-bit size fields.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

// Bytes that the first level of a picture of this type takes once decoded (width x height,
// 1 byte a pixel when indexed, else 4); nullopt when the type is unknown or the size is not
// positive. DecodePixels refuses a picture above kMaxDecodedBytes before it allocates.
std::optional<std::uint64_t> DecodedBytes(ContainerFamily family, std::uint8_t id,
                                          std::int32_t width, std::int32_t height);

// PS2 alpha: stored 0 to 0x80, 0x80 opaque; round(a * 255 / 128), at most 255.
constexpr std::uint8_t WidenPs2Alpha(unsigned a) {
    const unsigned v = (a * 255 + 64) / 128;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// One colour as its record stores it, before it is widened to 8 bits a channel: each
// channel's value, red, green, blue, alpha, and the largest value the type stores in it (31
// for 5 bits, 0x80 for PS2 alpha, 1 for an alpha bit); a largest value of 0 marks a channel
// the type does not store (no alpha in 24-bit pixels). `word`: the 16-bit word of a 16-bit
// type as stored, 0 for the others.
struct StoredColour {
    std::array<std::uint16_t, 4> value{};
    std::array<std::uint16_t, 4> max{};
    std::uint32_t word = 0;
    friend bool operator==(const StoredColour&, const StoredColour&) = default;
};

// The stored colour of element `index` of `data`: a pixel of one level of a direct-colour
// picture (rows tightly packed from the top, as DecodePixels reads it), or an entry of a
// palette record (id 0x21 to 0x2D). nullopt for indexed and DXT pixel types (a pixel of
// those holds no colour of its own), an unknown id, or an element past the data.
std::optional<StoredColour> StoredColourAt(ContainerFamily family, std::uint8_t id,
                                           std::span<const std::uint8_t> data, std::size_t index);

class PixelDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --- encoding --------------------------------------------------------------------------------
//
// The inverse of the decoders, for writing pictures back in a record's own type. For every
// colour that a decoder can give, decoding what the encoder makes of it gives that colour back;
// other colours go to the nearest that the type holds (each channel to its nearest stored
// value; below 128 a 1-bit alpha is clear; PS1 16-bit pixels with alpha below 128 become the
// transparent word 0x0000, and opaque black becomes 0x8000).

class PixelEncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Encodes one level of a picture in this pixel type (id with bit 0x80 cleared), as DecodePixels
// reads it:
// - direct colour and DXT types take any picture (an indexed one through its palette); DXT1,
//   DXT3 and DXT5 go through libsquish (cluster fit, colour weighted by alpha; DXT1 keeps
//   alpha below 128 as its transparent colour);
// - indexed types take an indexed picture and write its indices as they are (below 16 for
//   4-bit); its palette is the caller's to write (EncodePalette). `swizzled` applies the PS2 GS
//   swizzle exactly where DecodePixels would undo it (see Ps2SwizzleApplies).
// Throws PixelEncodeError for an unknown type, a size that is not positive or above
// kMaxPictureSide, pixels that do not match the size, a direct picture for an indexed type,
// an index past 15 for a 4-bit type, or DXT in a build without libsquish.
ByteBuffer EncodePixels(ContainerFamily family, std::uint8_t id, const DecodedImage& image,
                        bool swizzled);

// True where a picture of this type and size flagged as swizzled is stored swizzled: SHPS
// 8-bit and 4-bit pictures of the sizes the swizzle covers. Elsewhere the flag changes nothing.
bool Ps2SwizzleApplies(ContainerFamily family, std::uint8_t id, std::int32_t width,
                       std::int32_t height);

// Encodes colours as the data of a palette record of this id (0x21, 0x22, 0x23, 0x24, 0x29,
// 0x2A, 0x2D), one entry per colour in the order given; 0x21 in SHPS files narrows alpha to
// 0..0x80. Throws PixelEncodeError for an unknown id or more than 256 colours.
ByteBuffer EncodePalette(ContainerFamily family, std::uint8_t id, std::span<const Rgba> colours);

// A 256-colour PS2 palette between linear and console order (the second and third run of
// eight entries in every 32 trade places); its own inverse. A shorter palette exchanges only
// the entries whose places it holds, as the reader does.
std::vector<Rgba> SwapPs2PaletteRuns(std::span<const Rgba> colours);

// The smaller levels of a picture, for its mipmaps: level k is max(1, w >> k) x max(1, h >> k)
// pixels, each made from the one before by a 2 x 2 box filter whose colours are weighted by
// alpha (a transparent pixel lends its alpha, not its colour; an odd last row or column is
// left out). At most `count` levels, and none after 1 x 1: a small picture gets fewer. The
// levels are RGBA whatever the picture is.
std::vector<DecodedImage> MakeMipmaps(const DecodedImage& picture, int count);

// A picture as straight RGBA (an indexed one through its palette), as the direct encoders and
// MakeMipmaps read it.
DecodedImage ToRgba(const DecodedImage& picture);

} // namespace morvane
