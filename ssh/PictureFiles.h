#pragma once

// Reading back the pictures that unpack writes, as straight RGBA: PNG (any colour type and
// depth, palette and transparency included) and BMP (uncompressed 1, 4, 8, 16, 24 and 32 bits
// a pixel, BI_RGB or BI_BITFIELDS; rows either way up). A 32-bit BMP keeps its fourth byte as
// alpha when the file declares an alpha mask; the palette entries of 1, 4 and 8 bits are
// opaque. 16 bits are 5:5:5 without masks, else as the masks say (5:6:5, 1:5:5:5 and 4:4:4:4
// with an alpha mask, ...), each channel widened to 8 bits by repeating its bits.

#include "DecodedImage.h"
#include "support/Errors.h"

#include <span>
#include <string>

namespace morvane {

// A picture file that cannot be read as a picture.
class PictureFileError : public MorvaneError {
  public:
    using MorvaneError::MorvaneError;
};

// Whether this build can read PNG files (it needs the PNG decoding library).
bool CanReadPNG();

// The picture in `bytes` (PNG or BMP, told by its signature) as RGBA; `name` for messages.
// Throws PictureFileError.
DecodedImage DecodePictureFile(std::span<const std::uint8_t> bytes, const std::string& name);

// The same for a file; throws FileAccessError when it cannot be read.
DecodedImage ReadPictureFile(const std::string& path);

// A 64-bit FNV-1a hash of a picture as RGBA: width and height (4 bytes each, little-endian),
// then R, G, B, A of every pixel, rows top to bottom. The same pixels give the same hash
// whatever kind of image holds them (indexed or straight).
std::uint64_t PictureHash(const DecodedImage& image);

} // namespace morvane
