#pragma once

// The order of a 256-entry palette as PS2 files store it: in every group of 32 entries the
// second and third run of eight are exchanged.

#include "support/Bytes.h"

#include <cstdint>

namespace morvane {

// Exchanges the second and third run of eight entries in every group of 32 (PS2 order to
// linear and back), in place; with swapRB exactly -1 also bytes 0 and 2 of every entry.
// Only the first 1024 bytes are touched. A shorter palette throws PaletteTooShortError and
// is left as it was.
void ReorderPalette(ByteBuffer& palette, std::int16_t swapRB);

// Where entry e (0 to 255) goes in that exchange; the mapping is its own inverse.
int LinearPaletteIndex(int e);

} // namespace morvane
