#pragma once

// Opening the SSH and FSH files that games really ship, and turning their slots into pictures.
//
// Two readers, one order. The strict reader (ReadSSH) comes first: a slot is exactly three
// blocks and two 16-byte trailers. A file it refuses goes to the general reader:
//   - a file that starts with an EA compression signature (RefPack "10 FB" and its flag
//     variants) is unpacked in memory first, and what it unpacks to is read by the strict
//     reader when that takes it (a container with `compression` set and all data in memory),
//     else as below;
//   - header "SHPS" (PS2), "SHPI" (PC) or a console cousin ("SHPP", "SHPX", "SHPM"), then the
//     directory of 4-byte names and offsets;
//   - each slot is a chain of records starting at its directory offset and bounded by its
//     span, which ends at the next higher directory offset or at the end of the file. A
//     record's size is the distance to the next record; size 0 marks the last one, whose data
//     runs to the end of the span. The first record is the picture; a palette record (0x21 to
//     0x2D) anywhere in the chain is its palette; 0x70 carries the slot's long name.
// A file that neither reader can make sense of is refused with the general reader's reason.

#include "DecodedImage.h"
#include "PixelFormats.h"
#include "SHPMod.h"
#include "support/ByteSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// Reads the file at path into container (strict reader first, then the general one). Throws
// FileAccessError when it cannot be read and SshFormatError naming the file and the fault.
// With ReadDepth::Headers, no picture data is read (what list and info need); with Stream, the
// picture data stays in the file until ExtractAllSlots or LoadedSlots reads it slot by slot
// (a compressed file is unpacked in memory and read whole).
void OpenSSH(const std::string& path, SSHContainer& container,
             ReadDepth depth = ReadDepth::Everything);
// The same from any source; container.path is the source's name.
void OpenSSH(ByteSource& source, SSHContainer& container, ReadDepth depth = ReadDepth::Everything);
// The general reader alone. With ReadDepth::Headers no record is read whole: of a palette or a
// long name the first 4 KiB (what a listing shows), of any other record nothing; with Stream
// the same, unless the file is compressed. A slot's picture, palette and long name are read
// when it is written or shown (LoadedSlots, ExtractAllSlots); no other record's data ever is.
void ReadSSHGeneral(ByteSource& source, SSHContainer& container,
                    ReadDepth depth = ReadDepth::Everything);

// The width and height that the header of a slot's picture gives (0 x 0 for a slot of the
// general layout that holds no picture).
std::pair<std::int16_t, std::int16_t> SlotPictureSize(const SSHContainer& container,
                                                      std::int32_t slotNumber);

// What the list shows of one slot beyond its name, offset and size.
struct SlotInfo {
    bool hasImage = true;    // false for a palette-only or text-only slot
    std::uint8_t typeId = 0; // the picture record's id as stored (0x80: compressed)
    std::string pixelType;   // "8-bit", "4-bit", "32-bit", "5:6:5", "DXT1", "type 0x42"
    int paletteColours = -1; // -1 when the slot has no palette
    int mipmaps = 0;         // smaller levels after the first
    std::string longName;    // from the 0x70 record, UTF-8; empty when none
    bool noPalette = false;  // an indexed picture without a palette in its slot or its file:
                             // it is shown and written in grey
};
SlotInfo DescribeSlot(const SSHContainer& container, std::int32_t slotNumber);

// The first level of a slot's picture. For a strict file: the 8-bit image with its palette in
// linear order, as the BMP writer puts it. Throws SlotImageError naming the file, the slot
// and the type id when the type cannot be decoded, the data is cut short or the slot holds no
// picture.
DecodedImage DecodeSlot(const SSHContainer& container, std::int32_t slotNumber);

// A slot's picture as the viewer shows it and reads it out: every level decoded, and what
// each pixel holds as stored.
struct SlotPicture {
    ContainerFamily family = ContainerFamily::PS2;
    // Level 0 is DecodeSlot's picture; then each smaller level that the record's data holds,
    // max(1, w >> k) x max(1, h >> k) pixels, stored one after the other in the picture's own
    // type. Empty for a slot that holds only a palette.
    std::vector<DecodedImage> levels;
    // Smaller levels that the picture's header counts but its data does not hold.
    int missingLevels = 0;
    // A direct-colour picture: its pixel type (bit 0x80 cleared) and each level's bytes as
    // stored, unpacked. Empty for indexed and DXT pictures, and for one whose levels take
    // more than kMaxStoredLevelBytes (its read-out then gives the colours shown alone).
    std::uint8_t directType = 0;
    std::vector<ByteBuffer> storedLevels;
    // The palette that the picture's indices see (its own, or the file's palette slot's), or a
    // palette slot's own, in the order of the indices; and each of its entries as stored (one
    // whose `max` is all 0 is a place the record does not hold). Both empty when the slot has
    // no palette, and for the grey ramp of an indexed picture without one.
    std::vector<Rgba> palette;
    std::vector<StoredColour> storedPalette;
    bool sharedPalette = false; // the palette comes from the file's palette slot
};

inline constexpr std::uint64_t kMaxStoredLevelBytes = std::uint64_t{256} << 20;

// Decodes slot slotNumber for the viewer, its data loaded (LoadedSlots). Throws SlotImageError
// as DecodeSlot does, except that a slot holding only a palette gives that palette.
SlotPicture DecodeSlotPicture(const SSHContainer& container, std::int32_t slotNumber);

// Pixel (x, y) of a level as stored: for an indexed picture its palette entry, for a direct
// colour one its own bytes. nullopt for DXT, for an index past the palette, for an indexed
// picture without a palette, and outside the level.
std::optional<StoredColour> StoredPixel(const SlotPicture& picture, std::size_t level,
                                        std::int32_t x, std::int32_t y);

enum class ImageFormat { Bmp, Png };

// Writes one slot as a BMP or PNG file. A strict file as BMP gives exactly SaveSlotBMP's
// bytes; other slots are decoded first: 8-bit BMP for up to 256 colours, 32-bit BMP with
// alpha otherwise, PNG with true alpha. A slot that cannot be decoded is not written and the
// outcome says why. `decoded`, when given, is the slot's picture as DecodeSlot gives it, written
// without decoding the slot again (a strict file as BMP is written from its data all the same).
WriteOutcome SaveSlotImage(const SSHContainer& container, std::int32_t slotNumber,
                           const std::string& outPath, ImageFormat format,
                           const BmpTemplate& bmpTemplate, const DecodedImage* decoded = nullptr);

// Bytes of data that a slot holds (its three blocks, or its chain).
std::int64_t SlotDataBytes(const SSHContainer& container, std::int32_t slotNumber);

// The entry whose slot's palette serves the indexed pictures that have none of their own: the
// first slot named "!pal" that holds a palette, else the first slot whose first record is a
// palette (PC files that name their palette slot "0000"); -1 when there is neither, and in the
// strict layout.
int PalSlotIndex(const SSHContainer& c);

// The bytes that the raw export writes for a slot: the picture record's data and the palette
// record's data, exactly as stored (empty when the slot has none).
std::span<const std::uint8_t> SlotImageBytes(const SSHContainer& container,
                                             std::int32_t slotNumber);
std::span<const std::uint8_t> SlotPaletteBytes(const SSHContainer& container,
                                               std::int32_t slotNumber);

} // namespace morvane
