/*
 * Exchanges the palette runs by writing each 4-byte entry to its mapped place in a scratch copy
 * and then copying the result back. The size check comes first, so a throw leaves the palette as
 * it was.
 */
#include "PaletteOrder.h"

#include "support/Errors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace morvane {

namespace {

constexpr std::size_t kPaletteBytes = 1024;

} // namespace

int LinearPaletteIndex(int e) {
    // Entry 40 has r = 8 and goes to 48; entry 48 has r = 16 and goes back to 40.
    const int r = e % 32;
    if (r >= 8 && r <= 15)
        return e + 8;
    if (r >= 16 && r <= 23)
        return e - 8;
    return e;
}

void ReorderPalette(ByteBuffer& palette, std::int16_t swapRB) {
    if (palette.size() < kPaletteBytes)
        throw PaletteTooShortError("palette", std::nullopt,
                                   "holds " + std::to_string(palette.size()) +
                                       " bytes; reordering needs 1024 (256 entries)");
    std::array<std::uint8_t, kPaletteBytes> scratch{};
    for (int e = 0; e < 256; ++e) {
        const std::uint8_t* src = palette.data() + 4 * e;
        std::uint8_t* dst = scratch.data() + 4 * LinearPaletteIndex(e);
        std::memcpy(dst, src, 4);
        if (swapRB == -1)
            std::swap(dst[0], dst[2]);
    }
    std::copy(scratch.begin(), scratch.end(), palette.begin());
}

} // namespace morvane
