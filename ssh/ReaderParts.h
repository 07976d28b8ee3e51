#pragma once

// What the general reader (SSHFile.cpp) shares with the unpack engine (Extract.cpp): loading a
// chain's data that a read of headers left in the file, and what a picture record asks for
// before it is decoded. Not for other callers.

#include "PixelFormats.h"
#include "SHPMod.h"
#include "SSHFile.h"
#include "support/ByteSource.h"

#include <cstdint>
#include <string>

namespace morvane {

inline constexpr std::uint8_t kCompressedBit = 0x80; // in a record id: compressed pixels

// The family of a container from its magic (PS2 when it names none).
ContainerFamily FamilyOf(const SSHContainer& c);

// Whether a read of headers alone left data of a used record (the picture, the palette, the
// long name) in the file.
bool ChainDataInFile(const SSHChain& chain);

// Reads the data of the used records that a read of headers alone left in the file into a
// copy of a chain; the other records keep what the read kept of them.
// Every record is read with its header, which must still say what it said when the file was
// opened: a file that has shrunk or changed since is refused, never read as something else.
// A small chain comes in one read of the bytes it spans; the records of a larger one go
// straight into place. Nothing beyond the chain is read, so that threads writing neighbouring
// slots never read each other's bytes. The copy's buffers are reused from one chain to the
// next.
class ChainLoader {
  public:
    explicit ChainLoader(ByteSource& source) : source_(source) {}

    void load(const SSHChain& from, LoadedChain& into, std::int32_t slotNumber);

  private:
    static constexpr std::int64_t kJoined = 64 * 1024;

    static bool SameHeader(const SSHRecord& r, const std::uint8_t* h);
    void read(std::int64_t at, std::uint8_t* dst, std::size_t n, std::int32_t slotNumber);
    [[noreturn]] void ShortFile(std::int64_t at, std::int32_t slotNumber) const;

    ByteSource& source_;
    ByteBuffer span_;
};

// What the picture record of a chain asks for before any of it is decoded: the bytes its
// compressed pixels unpack to (0 when stored as they are), the bytes of its decoded first
// level, and why it is refused when it asks for more than its type allows or its bytes can
// justify.
struct PictureDemand {
    std::uint64_t level = 0;    // bytes of the first level as stored, once unpacked
    std::uint64_t unpacked = 0; // the most its compressed pixels may unpack to
    std::uint64_t decoded = 0;
    std::string refusal;
};
PictureDemand DemandOf(ContainerFamily family, const SSHRecord& r);

// SaveSlotImage of a slot of a general file whose chain and palette slot are given. An indexed
// picture for which neither its slot nor the file holds a palette is written in grey, and the
// outcome's note says so. `decoded`: the slot's picture when the caller has decoded it already.
WriteOutcome SaveChainImage(const SSHContainer& c, const SSHChain& chain, std::int32_t slotNumber,
                            const SSHChain* palSlot, const std::string& outPath, ImageFormat format,
                            const BmpTemplate& bmpTemplate, const DecodedImage* decoded = nullptr);

} // namespace morvane
