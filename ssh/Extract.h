#pragma once

// The unpack engine: the names of a file's outputs, the slots held while they are written
// (LoadedSlots), the threads that write them (ExtractAllSlots), and the bounds on the memory a
// file may take and the output it may give.

#include "SHPMod.h"
#include "SSHFile.h"
#include "support/ByteSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// Writes every slot that holds a picture into folder, in the format, under the names of
// SlotOutputPaths (not trimmed), driving the Slots bar of progress and letting events run
// once per slot; stops before the next slot once progress.cancelled() says so. A strict file
// as BMP goes through ExtractAllBMP and gives exactly its files. Slots without a picture are
// counted, not written; slots that cannot be decoded or written are skipped and listed.
// `source`: the file of a container read with ReadDepth::Stream, whose slots are read from it
// one at a time through one set of buffers (a general file's "!pal" slot once for the run);
// the files written are the same. A file that has shrunk or changed since it was opened, or
// that runs out of memory while a slot is read, ends the run at that slot: the result counts
// what was written before and `fileError` says why. Slots past the file's output bound
// (OutputAllowance) are refused by name and counted as failed.
// `threads` above 1 writes the slots from that many threads (slots that share an output name
// stay in one thread, in order), with the same files as one after the other; `sink`, when
// given, then receives the files from those threads.
ExtractResult ExtractAllSlots(const SSHContainer& container, const std::string& folder,
                              ImageFormat format, ProgressSink& progress, const EventPump& pump,
                              const BmpTemplate& bmpTemplate, SlotFileSink* sink = nullptr,
                              ByteSource* source = nullptr, int threads = 1);

// The most data any slot of a container holds (SlotDataBytes).
std::int64_t LargestSlotBytes(const SSHContainer& container);

// Memory that writing one slot takes at its peak: its data as stored, what its compressed pixels
// unpack to, its decoded picture and the bytes of its file being built (BMP or PNG). A picture
// that is refused for the size it asks for counts its data alone. The most any slot takes.
std::int64_t SlotMemoryCost(const SSHContainer& container, std::int32_t slotNumber,
                            ImageFormat format);
std::int64_t LargestSlotCost(const SSHContainer& container, ImageFormat format);

// What opening a file can take in memory, told from its size and first bytes alone. Both
// readers read an uncompressed file headers first (its slots' data stays in the file); a
// compressed file is unpacked whole, read beside the packed bytes and then copied into the
// slots. Every directory entry adds its records. The slot count of a compressed file is known
// only once it is unpacked; its records are counted after the open.
std::int64_t OpeningCost(ByteSource& file);
// What an open file keeps in memory while its slots are written by `writers` threads: a
// strict file its records and one slot per writer; a general file what its slots hold (once
// per chain, however many entries share it: all of a compressed file, only headers of another)
// and, when streamed, one slot per writer.
// Each writer holds one slot at a time, at what writing it really takes (SlotMemoryCost: its
// data, its unpacked and decoded pixels and its file's bytes).
std::int64_t InMemoryCost(const SSHContainer& container, int writers, ImageFormat format);

// A file's output is bounded by the bytes it holds: all the files written from it together may
// take kOutputRatio times the bytes it holds once unpacked (header, directory, each slot's data
// once however many entries share it, and what its compressed records unpack to), plus the
// 1078 bytes of a BMP header and palette for each picture it holds, plus 1 MiB (so that a few
// entries may share a tiny picture). 16 covers every pixel type (DXT1 decodes to 8 times its
// size); entries that share one slot's data cannot multiply the output past it.
inline constexpr std::uint64_t kOutputRatio = 16;
inline constexpr std::uint64_t kOutputSlack = std::uint64_t{1} << 20;
std::uint64_t OutputAllowance(const SSHContainer& container);

// The files of a run over `slotNumbers` in that order (BMP or PNG files; with `raw`, the raw
// export's .raw and .pal files): true for each slot whose file would take the output past
// OutputAllowance, from the first such slot on; those are refused, not written. Slots of one
// output name leave one file, and count once.
std::vector<bool> PastOutputBound(const SSHContainer& container,
                                  const std::vector<std::int32_t>& slotNumbers, ImageFormat format,
                                  bool raw = false);
// The message of a slot refused so: the file, the slot, its output path and the bound.
std::string OutputBoundText(const SSHContainer& container, std::int32_t slotNumber,
                            const std::string& outPath);

// The file extension of a format, ".bmp" or ".png".
const char* FormatExtension(ImageFormat format);

// The output path of every slot, folder/fileName_NAME + extension (NAME with trailing blanks
// removed when `trimmed`). Strict files keep exactly today's names. In a general file no two
// slots that hold a picture or a palette share a name: the first keeps it, a later slot whose
// name is taken (case ignored) gets "_N" with its slot number, then "_N_2", "_N_3", ... until
// the name is free. Slots with neither take no name.
std::vector<std::string> SlotOutputPaths(const SSHContainer& container, std::string_view folder,
                                         std::string_view extension, bool trimmed);

// For a container read with ReadDepth::Stream: the data of the given slots, read from their
// file (container.path) for as long as the object lives and let go afterwards, so that a
// viewer holds only what it shows. For a file of the general layout the slots' chains are
// read whole, with the file's "!pal" slot. Slots that hold their data already are left as
// they are. Throws FileAccessError or SshFormatError when the file can no longer be read as
// it was. `source`, when given, is read instead of the file: the bytes the container was read
// from, kept alive by the caller (a file being written, not yet under its name).
class LoadedSlots {
  public:
    LoadedSlots(SSHContainer& container, const std::vector<std::int32_t>& slotNumbers,
                ByteSource* source = nullptr);
    ~LoadedSlots();
    LoadedSlots(const LoadedSlots&) = delete;
    LoadedSlots& operator=(const LoadedSlots&) = delete;

  private:
    void loadChains(const std::vector<std::int32_t>& slotNumbers);
    void release();
    SSHContainer& container_;
    ByteSource* source_;
    std::vector<std::int32_t> loaded_;
    // Chains replaced by copies with their data: the slot's index and what it read before.
    std::vector<std::pair<std::size_t, std::uint32_t>> replaced_;
    std::vector<std::unique_ptr<LoadedChain>> copies_;
};

} // namespace morvane
