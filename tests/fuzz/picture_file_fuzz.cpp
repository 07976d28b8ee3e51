// libFuzzer target for the picture files that pack reads (PNG and BMP).
//  - Any input decodes or is refused with PictureFileError (a picture too large for memory
//    with bad_alloc), nothing else.
//  - A picture decoded is at least 1 x 1, at most 65535 on a side, and holds exactly its
//    pixels: 4 bytes each, or one index each with at most 256 colours.

#include "FuzzCheck.h"
#include "ssh/PictureFiles.h"

#include <cstdint>
#include <new>
#include <span>

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const DecodedImage img = DecodePictureFile(std::span<const std::uint8_t>(data, size), "fuzz");
        FUZZ_CHECK(img.width >= 1 && img.height >= 1 && img.width <= 65535 && img.height <= 65535,
                   "a decoded picture has a size a slot can hold");
        FUZZ_CHECK(img.pixels.size() == img.pixelCount() * (img.indexed ? 1 : 4),
                   "a decoded picture holds exactly its pixels");
        FUZZ_CHECK(!img.indexed || img.palette.size() <= 256, "at most 256 colours");
    } catch (const PictureFileError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
