#pragma once

// EA's compression methods as found in SSH/FSH files: the whole file (".qfs", or a file that
// starts with "10 FB") or the pixels of a single record. Every method starts with a two-byte
// signature whose second byte is 0xFB; the first byte names the method and its header layout.
//
//   RefPack (QFS)   10 FB, 11 FB, 90 FB, 91 FB   LZ77 with byte-aligned commands
//   Huffman         30 FB .. 35 FB, B0 FB .. B5 FB  canonical Huffman with runs; 32/33 undo
//                                                one delta pass, 34/35 two
//   BTree           46 FB, 47 FB                 byte-pair substitution with an escape byte
//
// In each family bit 0x01 of the first byte says that a compressed-size field comes before
// the unpacked size, and (RefPack, Huffman) bit 0x80 that both sizes are 4 bytes instead of 3.
// Sizes are big-endian. A RefPack stream may also carry a 4-byte little-endian size in front of
// its signature, as DBPF archives store it; that prefix is recognised when it holds the length
// of the data (with or without the prefix itself).

#include "support/Bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace morvane {

// What the first bytes of a buffer say about EA compression.
struct CompressionHeader {
    bool compressed = false;        // the second byte is 0xFB and the first names a known family
    std::uint16_t signature = 0;    // e.g. 0x10FB, as the two bytes read in order (10 FB)
    std::string method;             // "RefPack (10 FB)", "Huffman (30 FB)", ...
    bool supported = false;         // this build can unpack it
    std::uint64_t unpackedSize = 0; // as declared by the header
    std::size_t headerSize = 0;     // bytes before the compressed stream, any prefix included
    std::size_t prefixSize = 0;     // bytes before the signature (0, or 4 for a DBPF size)
};

// Reads the header at the start of data. A buffer too short to hold the whole header of its
// family gives compressed = true with headerSize = 0 (Decompress then reports it cut short).
CompressionHeader ReadCompressionHeader(std::span<const std::uint8_t> data);

// Unpacks data (which starts with the header). `name` only for messages. Throws
// SshFormatError(name, offset-in-input, reason) for a broken stream, and for a signature
// "XX FB" of a method this build cannot unpack: reason "compressed with an unsupported method
// (XX FB)". Never writes past the declared size; a back-reference before the start of the
// output or a copy past its end is an error; the output is exactly the declared size or it is
// an error. Refuses, before allocating, a declared size above `maxUnpacked` or above what the
// input could possibly expand to.
ByteBuffer Decompress(std::span<const std::uint8_t> data, const std::string& name,
                      std::uint64_t maxUnpacked = (std::uint64_t{1} << 32));

// The most output a RefPack command stream of `streamBytes` bytes can produce: a 4-byte copy
// command yields at most 1028 bytes and no command yields more than 257 bytes per input byte.
constexpr std::uint64_t kRefPackMaxRatio = 257;

// Compressed data may unpack to at most this many times its packed bytes. RefPack cannot go past
// kRefPackMaxRatio; EA's Huffman runs can, and a few bytes would otherwise ask for gigabytes.
inline constexpr std::uint64_t kUnpackRatio = 300;

// The most a compressed file of `packedBytes` may unpack to: kUnpackRatio times its size, at
// least 16 MiB, never more than 2 GiB.
constexpr std::uint64_t FileUnpackLimit(std::uint64_t packedBytes) {
    return std::min<std::uint64_t>(
        std::uint64_t{1} << 31,
        std::max<std::uint64_t>(std::uint64_t{16} << 20, kUnpackRatio * packedBytes));
}

// The most the compressed pixels of one record of `packedBytes` may unpack to: kUnpackRatio
// times their size, at least 1 MiB (so that a tiny record may still hold a small picture).
constexpr std::uint64_t RecordUnpackLimit(std::uint64_t packedBytes) {
    return std::max<std::uint64_t>(std::uint64_t{1} << 20, kUnpackRatio * packedBytes);
}

} // namespace morvane

namespace morvane {

// --- packing -----------------------------------------------------------------------------------

// How CompressRefPack lays out its stream.
struct RefPackSettings {
    // The header: 0x10 (3-byte unpacked size), 0x11 (the compressed size, counted from the
    // signature, in front of it), 0x90 and 0x91 (the same with 4-byte sizes). A size that does
    // not fit in 3 bytes turns 0x10 into 0x90 and 0x11 into 0x91.
    std::uint8_t flags = 0x10;
    // A 4-byte little-endian length of the whole stream (this field included) in front of the
    // signature, as DBPF archives store it.
    bool dbpfPrefix = false;
    // How many earlier places with the same three bytes are compared at each position (at
    // least 1): the bound on the work per byte. More finds longer matches, slower.
    int searchDepth = 16;
};

// A stream that cannot be packed as asked (a size beyond the header's 4 bytes, an unknown
// header), or an internal fault caught by the check of every packed stream.
class CompressionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Packs data with RefPack. The parse is chosen by cost over blocks of the input (the cheapest
// mix of literal runs and the three copy forms that the match finder offers), with a match
// finder (binary trees of earlier positions) bounded by searchDepth and a window of 131,072
// bytes: memory stays at a few MB besides input and output, and time is linear in the input. The
// stop command carries the last one to three literals whenever the data allows, so that a stream
// cut short is always refused. Every stream is unpacked again by Decompress and compared with
// `data` before it is returned; a difference throws CompressionError instead of handing out a bad
// stream. Deterministic: the same data and settings give the same bytes.
ByteBuffer CompressRefPack(std::span<const std::uint8_t> data,
                           const RefPackSettings& settings = {});

} // namespace morvane
