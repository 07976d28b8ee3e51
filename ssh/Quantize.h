#pragma once

// Pictures for indexed pixel types: which palette a changed picture is written with, and its
// indices into it. A palette that already holds every colour of the picture is kept as it is;
// one that other pictures share is kept whatever the picture holds; otherwise the picture gets
// a palette of its own within the type's capacity (16 or 256 colours, alpha included), made
// exactly where the colours fit and by libimagequant where they do not.
//
// Apart from the pixel encoders because it chooses colours rather than storing them, and
// because it is the one user of libimagequant. EncodePicture puts the steps together for one
// picture record: palette, smaller levels, pixels.

#include "DecodedImage.h"
#include "PixelFormats.h"
#include "support/Bytes.h"

#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

namespace morvane {

enum class PaletteChoice {
    // The picture's own palette: kept when it holds every colour of the picture; else the
    // colours it lacks are added behind its entries where they fit; else a new palette.
    Own,
    // A palette that other pictures use too ("!pal", a palette slot): kept as it is, each
    // pixel mapped to its nearest colour.
    Shared,
    // A new palette whatever the old one holds (exact where the picture has few enough
    // colours).
    New,
};

struct QuantizeSettings {
    // libimagequant's dithering, 0 (none) to 1 (full), for pictures it quantizes.
    float dithering = 1.0f;
    // libimagequant's speed, 1 (slowest, best) to 10 (fastest).
    int speed = 4;
    // Told how far a quantize has come (0 to 100); returning false stops it, and
    // QuantizeToPalette then throws QuantizeError. May be empty.
    std::function<bool(float percent)> progress;
};

struct QuantizedPicture {
    DecodedImage image;       // indexed: the indices, and in `palette` the colours they refer to
    bool paletteKept = false; // image.palette is the palette given, entry for entry
    bool exact = false;       // every pixel has its colour exactly
};

class QuantizeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The picture (RGBA or indexed) as indices into at most `capacity` colours (2 to 256) chosen
// as `choice` says; `palette` is the palette the slot has now (at most `capacity` colours
// are used of it). Throws QuantizeError for a capacity outside 2..256, an empty picture, a
// shared palette with no colour, or a picture that needs libimagequant in a build without it.
QuantizedPicture QuantizeToPalette(const DecodedImage& picture, std::span<const Rgba> palette,
                                   int capacity, PaletteChoice choice,
                                   const QuantizeSettings& settings = {});

// The picture as indices into `palette` (at most 256 colours): the first entry of a colour
// where the palette holds it, else the nearest entry (least sum of squared differences of red,
// green, blue and alpha; the first on a tie). For a picture's smaller levels once its palette
// is chosen.
DecodedImage MapToPalette(const DecodedImage& picture, std::span<const Rgba> palette);

// What a picture record holds once a new picture is encoded in its type.
struct EncodedPicture {
    ByteBuffer pixels;         // the first level, then each smaller level, as LevelBytes sizes them
    int mipmaps = 0;           // smaller levels made (fewer than asked where the picture is small)
    std::vector<Rgba> palette; // indexed types: the colours the indices refer to, linear order
    bool paletteKept = false;  // indexed types: the palette given, entry for entry
    bool exact = false;        // the first level decodes to the picture's colours exactly
};

// A new picture in the pixel type `id` of a record: indexed types choose their palette as
// QuantizeToPalette does (capacity 16 for 4-bit, 256 for 8-bit) and map the smaller levels to
// it; every type gets up to `mipmaps` smaller levels from MakeMipmaps, each encoded in turn
// (swizzled by its own size where the swizzle reaches it). `exact` compares the first level
// as decoded with the picture. Throws PixelEncodeError or QuantizeError as those do.
EncodedPicture EncodePicture(ContainerFamily family, std::uint8_t id, const DecodedImage& picture,
                             int mipmaps, bool swizzled, std::span<const Rgba> palette,
                             PaletteChoice choice, const QuantizeSettings& settings = {});

} // namespace morvane
