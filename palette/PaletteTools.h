#pragma once

// Tools for bare palette files: flat runs of 4-byte RGBA entries from offset 0.

#include "support/Bytes.h"
#include "support/WriteOutcome.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// Writes every whole 4-byte entry of source p to target pn with bytes 0 and 2 exchanged.
// A source that cannot be opened throws FileAccessError before the target is touched. A
// source that cannot be read, or a target that cannot be written, is reported in the result
// ("PATH: what went wrong"); the target is then left as it was, or absent if it was.
WriteOutcome SortPal(const std::string& p, const std::string& pn);

// Puts the first 256 entries of p into linear order (runs 8-15 and 16-23 of every 32
// exchanged) and writes exactly 1024 bytes to pn; missing entries are zero. With FlipRGB
// exactly -1, bytes 0 and 2 of every entry are exchanged too. Failures as SortPal.
WriteOutcome ConvertPal(const std::string& p, const std::string& pn, std::int16_t FlipRGB);

// The tools that read a palette file.
enum class PaletteTool { FlipRB, ConvertPS2 };

// What looks wrong about a palette tool's source, told from its size and first bytes, as one
// line "PATH: ..."; empty when nothing does (or the file cannot be opened: the tool says so).
// The tools still take any file as their rules say; this only tells the user, for instance,
// that an SSH file given to the PS2 conversion becomes a palette of its first 1024 bytes.
std::string PaletteSourceWarning(const std::string& path, PaletteTool tool);

inline constexpr std::size_t kTestPaletteSize = 128 * 128 * 128 * 3;

// Every combination of three 7-bit values, 3 bytes each, last byte changing fastest.
ByteBuffer BuildTestPalette();

// Writes the buffer to path, replacing any file there once all of it is written; a failure
// leaves the old file as it was.
WriteOutcome WriteTestPalette(const std::string& path, const ByteBuffer& buffer);

} // namespace morvane
