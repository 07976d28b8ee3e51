#pragma once

// Encoders that turn a decoded picture into the bytes of a PNG or BMP file.
//
// Each throws std::runtime_error only for a picture that no file can hold: a width or height
// of 0 or less, a pixel buffer whose size does not match the kind and the size, or (BMP) more
// bytes than the format's 32-bit size fields count.

#include "ssh/BmpTemplate.h"
#include "ssh/DecodedImage.h"
#include "support/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane {

// True when this build carries the PNG encoder. A build without the PNG library (a cross
// build where it is missing) still has EncodePNG, which then throws
// "this build cannot write PNG files".
bool CanWritePNG();

// Which row filters the PNG encoder uses: one for every row (None, Sub, Up, Average, Paeth);
// row by row, the one among several whose output sums least (SubUp: none, sub and up; All:
// the five); or Auto: SubUp or None for the whole picture, whichever a trial on a sample of
// its rows (an eighth) finds smaller.
enum class PngFilters : std::uint8_t { None, SubUp, All, Sub, Up, Average, Paeth, Auto };

// How hard the PNG encoder works: deflate levels as libdeflate counts them, 0 (stored), 1
// (fastest) up to 12 (smallest), for rows filtered as asked and for rows that Auto leaves
// unfiltered. Indexed rows that Auto filters go through the fastest deflate of the build
// instead (ISA-L where it is built in). The defaults keep writing a PNG within a small factor
// of writing a BMP of the same picture, and the files no larger than zlib's fastest level
// makes them (bench/core/writers_bench.cpp and png_corpus_bench.cpp measure the choices):
// level 1 loses a few per cent on unfiltered palette indices, where level 2 does not.
struct PngSettings {
    int indexedLevel = 2;
    int trueColourLevel = 1;
    // Auto on true colour costs more than it gains, and a sample of the rows shows too few of
    // the distant matches that unfiltered rows of few colours find in the whole picture.
    PngFilters trueColourFilters = PngFilters::SubUp;
    // Indices predict well only through a palette sorted into ramps: Auto finds out.
    PngFilters indexedFilters = PngFilters::Auto;
    // ISA-L's igzip at this level (0 to 3) in place of libdeflate at the levels above, where
    // this build has ISA-L; -1 keeps libdeflate. Two to three times as fast on unfiltered
    // indices and true colour, and 5 to 9 % larger there than libdeflate. Unfiltered indices
    // stay with libdeflate: there it loses to zlib's level 1 as well.
    int indexedIsalLevel = -1;
    // True colour of at least trueColourIsalPixels pixels goes through ISA-L's level 2. On
    // smaller pictures of fine noise it comes out a few per cent larger than zlib's level 1,
    // and they cost little time either way.
    int trueColourIsalLevel = 2;
    std::size_t trueColourIsalPixels = 16384;
};

// PNG. An indexed picture becomes colour type 3 with a PLTE of exactly palette.size() entries
// (at least one), plus a tRNS chunk when some entry's alpha is not 255. Indices at or past
// palette.size() are shown as transparent black: the palette gets one more entry (0,0,0,0)
// and those pixels point at it. Only the first 256 palette entries can be reached by an
// index; entries past them are left out. An RGBA picture becomes 8-bit RGBA, or 8-bit RGB
// when every alpha is 255.
ByteBuffer EncodePNG(const DecodedImage& image, const PngSettings& settings = {});

// 8-bit BMP in the shape that SaveSlotBMP writes: the template's 54 bytes with file size,
// width, -height and image size patched, 256 palette entries B, G, R, A (entries past
// palette.size() are 0,0,0,0), rows top to bottom, each padded to a multiple of 4 bytes.
// An RGBA picture cannot be written this way and throws.
ByteBuffer EncodeIndexedBMP(const DecodedImage& image, const BmpTemplate& bmpTemplate);

// 32-bit BMP with alpha: a 14-byte file header, a BITMAPV5HEADER (124 bytes) declaring sRGB,
// BI_BITFIELDS with masks R 0x00FF0000, G 0x0000FF00, B 0x000000FF, A 0xFF000000, then the
// pixels as B, G, R, A, rows top to bottom (negative height). Alpha is straight, not
// premultiplied. Indexed pictures are expanded through their palette.
ByteBuffer EncodeRgbaBMP(const DecodedImage& image);

// The header of EncodeRgbaBMP's file of a width x height picture, which B, G, R, A rows, top
// to bottom, complete. Throws where the file would pass the format's 2 GiB.
inline constexpr std::size_t kRgbaBmpHeaderBytes = 138;
std::array<std::uint8_t, kRgbaBmpHeaderBytes> RgbaBmpHeader(std::int32_t width,
                                                            std::int32_t height);

} // namespace morvane
