#pragma once

// Reading back the pictures that unpack writes, as straight RGBA: PNG (any colour type and
// depth, palette and transparency included) and BMP (uncompressed 8, 24 and 32 bits a pixel,
// BI_RGB or BI_BITFIELDS; rows either way up). A 32-bit BMP keeps its fourth byte as alpha when
// the file declares an alpha mask; an 8-bit BMP's palette entries are opaque.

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
