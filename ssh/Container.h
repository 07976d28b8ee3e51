#pragma once

// One model of an SSH/FSH file, whichever layout the readers found: its header, its
// directory, and its slots, each a chain of records with the bytes of their headers as stored
// and where each sits. Every byte of the (unpacked) content that lies outside the header,
// the directory and the records is a gap, kept by offset and length. This is what the writer
// rebuilds a file from.
//
// The strict layout (three blocks, then two 16-byte trailers per slot) is seen through the
// same model: a slot of five records, the image block, the palette block, the third block and
// the two trailers, each trailer a 16-byte header without data.
//
// The model is built from what the readers themselves find (OpenSSH with ReadDepth::Headers),
// so that it never describes a file otherwise than they read it; only the header bytes of
// each record are read again, as stored.

#include "SHPMod.h"
#include "support/ByteSource.h"
#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// What a record is to its slot.
enum class RecordRole : std::uint8_t {
    Picture,  // the slot's picture (strict: the image block)
    Palette,  // the slot's palette (strict: the palette block)
    LongName, // 0x70
    Trailer,  // one of the strict layout's two 16-byte trailers
    Other,    // anything else, copied as stored
};

struct ContainerRecord {
    std::uint8_t id = 0;
    RecordRole role = RecordRole::Other;
    // The header as stored: 16 bytes, or for a long-name record (0x70) its 4 bytes followed
    // by 12 zeros.
    std::array<std::uint8_t, 16> header{};
    std::uint8_t headerBytes = 16;
    std::int64_t offset = 0;    // of the header, in the content
    std::int64_t dataBytes = 0; // the bytes after the header that belong to the record
    // The method of the record's data when its id has bit 0x80 ("RefPack (10 FB)"), else
    // empty. The strict layout interprets no id, and leaves this empty.
    std::string compression;

    std::int64_t dataOffset() const { return offset + headerBytes; }
    std::int64_t end() const { return dataOffset() + dataBytes; }
    // The 24-bit size field at +1.
    std::uint32_t sizeField() const {
        return static_cast<std::uint32_t>(header[1] | (header[2] << 8) | (header[3] << 16));
    }
};

struct ContainerSlot {
    // The bytes the slot owns in the content: from its first record up to the next slot's
    // start, or the end of the slot data. Records may end before `end`; the rest is a gap.
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<ContainerRecord> records;
    int picture = -1; // index in records, -1 when none
    int palette = -1;
    int longName = -1;
    std::string problem; // why the chain ended before the slot's bytes did; empty otherwise
};

struct ContainerEntry {
    std::array<std::uint8_t, 4> name{};
    std::int32_t offset = 0;
    int slot = -1; // index in Container::slots; -1 for an offset outside the slot data
};

struct ContainerGap {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;
};

// How the whole file was compressed.
struct FileCompression {
    std::string method;          // "RefPack (10 FB)"; empty for a file stored as it is
    std::uint16_t signature = 0; // 0x10FB, ...
    std::size_t prefixBytes = 0; // a 4-byte DBPF length in front of the signature
    std::int64_t storedBytes = 0;
};

struct Container {
    SSHLayout layout = SSHLayout::Strict;
    std::array<std::uint8_t, 4> magic{};
    std::int32_t length = 0; // the header's size field, as stored
    std::int32_t count = 0;
    std::array<std::uint8_t, 4> directoryId{};
    std::vector<ContainerEntry> entries; // in directory order
    std::vector<ContainerSlot> slots;    // one per distinct start, in file order
    std::vector<ContainerGap> gaps;      // in file order
    std::int64_t contentBytes = 0;       // the file's bytes, or what it unpacks to
    FileCompression compression;
    // True when header, directory, slots and gaps follow each other without overlap and
    // cover the content exactly. A strict file whose slots run into each other (or into the
    // directory) is not tiled: it can be copied, not rebuilt slot by slot.
    bool tiled = true;
    // The slot whose palette serves the indexed pictures that have none of their own, as the
    // reader chooses it (PalSlotIndex); -1 when there is none, and always in the strict layout,
    // whose every picture carries its palette block.
    int paletteSlot = -1;

    std::int64_t directoryEnd() const { return 16 + 8 * static_cast<std::int64_t>(count); }
    // The slot of an entry (1-based slot number as the readers count), null when outside.
    const ContainerSlot* slotOfEntry(std::size_t entry) const {
        const int k = entries.at(entry).slot;
        return k < 0 ? nullptr : &slots[static_cast<std::size_t>(k)];
    }
};

// Reads the model of the file in `source`. A compressed file is unpacked into `content`, and
// every offset of the model counts in those bytes; a file stored as it is leaves `content`
// empty, and the offsets count in the file. Throws what OpenSSH throws for a file the readers
// refuse.
Container ReadContainer(ByteSource& source, ByteBuffer& content);

} // namespace morvane
