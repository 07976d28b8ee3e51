#pragma once

// The SSH image container ("SHPS"): reading a file into memory, palette reordering, the BMP
// writer and the extraction of every slot.
//
// File layout (all numbers little-endian):
//   header   16 bytes: magic[4], length (i32), count (i32), directory id[4]
//   directory count x 8 bytes: name[4], offset (i32) of the entry's slot
//   slot     at its entry's offset: image block, palette block, third block, then two
//            16-byte trailer records. A block is id (u8), size (u24, header included),
//            width (i16), height (i16), extra[8], then size - 16 bytes of data.

#include "support/Bytes.h"
#include "support/Progress.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct SSHBlock {
    std::uint8_t id = 0;
    std::array<std::uint8_t, 3> size{};
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::array<std::uint8_t, 8> extra{};
    ByteBuffer data;
};

struct SSHSlot {
    SSHBlock image;
    SSHBlock palette;
    SSHBlock thirdBlock;
    std::uint8_t trailerAId = 0;
    std::array<std::uint8_t, 3> trailerASize{};
    std::array<std::int32_t, 3> trailerAValues{};
    std::uint8_t trailerBId = 0;
    std::array<std::uint8_t, 3> trailerBSize{};
    std::array<std::uint8_t, 12> trailerBBytes{};
};

struct SSHDirEntry {
    std::array<std::uint8_t, 4> name{};
    std::int32_t offset = 0;
};

struct SSHContainer {
    std::array<std::uint8_t, 4> magic{};
    std::int32_t fileLength = 0;
    std::int32_t count = 0;
    std::array<std::uint8_t, 4> directoryId{};
    std::vector<SSHDirEntry> entries;
    std::vector<SSHSlot> slots;
    std::string path;
    std::string fileName;
};

// Reads the whole file into `container`, replacing what it held. Returns true; every failure
// is thrown (FileAccessError, SshFormatError) with the file, the offset and what was wrong.
// Every count, offset and size is checked against the file before anything is allocated.
// After a failure the container holds what was read before it.
bool ReadSSH(const std::string& path, SSHContainer& container);

// bytes[0] + 256 * bytes[1] + 65536 * bytes[2].
std::int32_t ReadUInt24(std::span<const std::uint8_t, 3> bytes);

// One character per byte through Windows-1252, as UTF-8. Zero bytes stay as U+0000.
std::string SlotNameText(std::span<const std::uint8_t> bytes);

// Exchanges the second and third run of eight entries in every group of 32 (PS2 order to
// linear and back), in place; with swapRB exactly -1 also bytes 0 and 2 of every entry.
// Only the first 1024 bytes are touched. A shorter palette throws PaletteTooShortError and
// is left as it was.
void ReorderPalette(ByteBuffer& palette, std::int16_t swapRB);

// Where entry e (0 to 255) goes in that exchange; the mapping is its own inverse.
int LinearPaletteIndex(int e);

// The 54 bytes of a BMP file and information header that every written BMP starts from.
struct BmpTemplate {
    std::array<std::uint8_t, 54> bytes{};
};

// Path of the header template beside the program.
std::string BmpTemplatePath();
// Reads the template; throws TemplateError when it is missing, unreadable or short.
BmpTemplate LoadBmpTemplate(const std::string& path = BmpTemplatePath());

// What happened to one output file of a routine that skips failing steps.
struct WriteOutcome {
    bool written = true;
    std::string error; // first failure, when written is false
};

// Writes slot slotNumber (1-based) as an 8-bit BMP file with rows top to bottom. The
// palette goes through ReorderPalette and is restored before the call returns. A template
// failure is thrown before outPath is touched; later failures are skipped and reported
// only in the result.
WriteOutcome SaveSlotBMP(SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath);
WriteOutcome SaveSlotBMP(SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath, const BmpTemplate& bmpTemplate);

// The same BMP file as SaveSlotBMP writes, built in memory (for a preview that cannot be
// written to disk).
ByteBuffer EncodeSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const BmpTemplate& bmpTemplate);

// folder + separator + fileName "_" slotName + extension, with characters that a file name
// cannot hold replaced.
std::string SlotOutputPath(std::string_view folder, std::string_view fileName,
                           std::string_view slotName, std::string_view extension);

struct ExtractResult {
    int written = 0;
    int failed = 0;
    std::string firstError; // "PATH: reason" of the first slot that could not be written
};

// Writes every slot as folder/fileName_NAME.bmp, driving the Slots bar and label of
// `progress` and letting events run once per slot. A missing template is thrown; slots whose
// file cannot be written are skipped and counted.
ExtractResult ExtractAllBMP(SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump = {});

// For callers that write several containers side by side: decides whether the file of a slot
// is still to be written and, if so, calls write() under whatever lock it needs. Returns what
// write() returned, or a written outcome when a later writer owns the path.
using WriteGate = std::function<WriteOutcome(const std::string& path,
                                             const std::function<WriteOutcome()>& write)>;

// The same with a template already loaded and an optional gate.
ExtractResult ExtractAllBMP(SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump,
                            const BmpTemplate& bmpTemplate, const WriteGate& gate = {});

} // namespace morvane
