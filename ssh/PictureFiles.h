#pragma once

// Reading the pictures that a user hands in: PNG (through libspng) and Windows BMP (our own
// reader). Both are outside input: every size is checked before anything is allocated.
//
// PNG: any colour type and bit depth, turned into 8-bit RGBA (tRNS applied).
// BMP: BITMAPCOREHEADER (12 bytes) and BITMAPINFOHEADER and its later forms (40, 52, 56, 108,
// 124 bytes); 1, 4 and 8 bits a pixel with a palette (kept as an indexed picture), 16 bits
// (5:5:5, or the masks of BI_BITFIELDS), 24 bits and 32 bits (B, G, R and a fourth byte, or
// the masks of BI_BITFIELDS); rows bottom to top, or top to bottom when the height is
// negative; each row padded to 4 bytes. The fourth byte of a palette entry or of a 32-bit
// BI_RGB pixel is reserved by the format: it counts as alpha only when some entry or pixel
// sets it (as the program's own BMP files do), else the picture is opaque. Run-length
// compressed BMPs are refused.

#include "DecodedImage.h"
#include "support/Errors.h"

#include <cstdint>
#include <span>
#include <string>

namespace morvane {

// The largest width or height a picture file may have, and the most pixels.
inline constexpr std::int64_t kMaxPictureFileSide = 16384;
inline constexpr std::int64_t kMaxPictureFilePixels = std::int64_t{1} << 28; // 16384 x 16384

// A picture file that cannot be read, named with what is wrong.
class PictureFileError : public MorvaneError {
  public:
    using MorvaneError::MorvaneError;
};

// Throws PictureFileError (a MorvaneError naming the file) when the file cannot be read, is
// neither PNG nor BMP, is larger than 1 GiB,, is broken or cut short, or asks for a picture beyond
// the limits above. The kind is told by the file's first bytes, not by its name.
DecodedImage ReadPictureFile(const std::string& path);
DecodedImage ReadPicture(std::span<const std::uint8_t> bytes, const std::string& name);

// True when this build can read PNG files (it has libspng).
bool CanReadPNG();

} // namespace morvane
