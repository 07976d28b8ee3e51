#include "Extract.h"

#include "Compression.h"
#include "ImageWriters.h"
#include "PixelFormats.h"
#include "ReaderParts.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

// The first record of a chain that is its picture, null when it holds none.
const SSHRecord* PictureOf(const SSHChain* chain) {
    if (!chain || chain->image < 0)
        return nullptr;
    return &chain->records[static_cast<std::size_t>(chain->image)];
}

std::uint64_t Positive(std::int64_t v) {
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// The bytes of a BMP file of a width x height picture: 8-bit rows padded to 4 bytes after the
// 1078 bytes of header and palette, or 32-bit after 138 bytes of headers. A PNG file is counted
// as its BMP: filtering and compression make it smaller, except for a few bytes a row.
std::uint64_t PictureFileBytes(std::uint64_t width, std::uint64_t height, bool indexed) {
    if (indexed)
        return kBmpDataOffset + (width + 3) / 4 * 4 * height;
    return 138 + 4 * width * height;
}

std::uint64_t StrictBlockData(const SSHBlock& b) {
    return Positive(std::int64_t{ReadUInt24(b.size)} - 16);
}

// The bytes of the file (or files, for the raw export) that a slot gives; 0 when it gives none.
std::uint64_t SlotOutputBytes(const SSHContainer& c, std::int32_t slotNumber, ImageFormat format,
                              bool raw) {
    const auto k = static_cast<std::size_t>(slotNumber - 1);
    if (c.layout == SSHLayout::Strict) {
        const SSHSlot& s = c.slots.at(k);
        if (raw)
            return StrictBlockData(s.image) + StrictBlockData(s.palette);
        const std::uint64_t w = Positive(s.image.width), h = Positive(s.image.height);
        if (format == ImageFormat::Png)
            return PictureFileBytes(w, h, true);
        // The BMP holds all of the image block's data, its rows padded when the width asks.
        return kBmpDataOffset + std::max(StrictBlockData(s.image), (w + 3) / 4 * 4 * h);
    }
    const SSHChain* chain = c.chains.at(k);
    if (raw) {
        std::uint64_t n = 0;
        if (chain && chain->image >= 0)
            n += Positive(chain->records[static_cast<std::size_t>(chain->image)].dataBytes);
        if (chain && chain->palette >= 0)
            n += Positive(chain->records[static_cast<std::size_t>(chain->palette)].dataBytes);
        return n;
    }
    const SSHRecord* r = PictureOf(chain);
    if (!r)
        return 0;
    const ContainerFamily family = FamilyOf(c);
    if (!DemandOf(family, *r).refusal.empty() || !DecodedBytes(family, r->id & 0x7F, r->width, r->height))
        return 0; // refused before anything is written
    return PictureFileBytes(Positive(r->width), Positive(r->height),
                            DescribeImageType(family, r->id & 0x7F).indexed);
}

} // namespace

std::int64_t SlotMemoryCost(const SSHContainer& c, std::int32_t slotNumber, ImageFormat format) {
    const std::int64_t data = SlotDataBytes(c, slotNumber);
    const auto k = static_cast<std::size_t>(slotNumber - 1);
    if (c.layout == SSHLayout::Strict) {
        // As BMP the file is written straight from the slot's data; as PNG its pixels are
        // copied into a picture and encoded.
        if (format == ImageFormat::Bmp)
            return data;
        const SSHSlot& s = c.slots.at(k);
        const auto pixels =
            static_cast<std::int64_t>(Positive(s.image.width) * Positive(s.image.height));
        return data + 2 * pixels + 2048;
    }
    const SSHRecord* r = PictureOf(c.chains.at(k));
    if (!r)
        return data;
    const PictureDemand d = DemandOf(FamilyOf(c), *r);
    if (!d.refusal.empty())
        return data;
    // The decoded picture and its file being built live side by side.
    return data + static_cast<std::int64_t>(d.unpacked + 2 * d.decoded) + 2048;
}

std::int64_t LargestSlotCost(const SSHContainer& c, ImageFormat format) {
    std::int64_t largest = 0;
    for (std::size_t k = 0; k < c.entries.size(); ++k)
        largest = std::max(largest, SlotMemoryCost(c, static_cast<std::int32_t>(k + 1), format));
    return largest;
}

namespace {

// What the model of an open file takes, beyond the data: for the strict layout each entry and
// each slot once (entries on the slot of the entry before them share it, through a 4-byte
// index); for the general layout each entry and its 4-byte index of a chain, and each chain
// once with its records (ChainTable::modelBytes).
constexpr std::int64_t kEntryBytes = sizeof(SSHDirEntry);
constexpr std::int64_t kSharedSlotBytes = sizeof(std::uint32_t);
constexpr std::int64_t kChainIndexBytes = sizeof(std::uint32_t);
// What opening a file takes for each entry, told before it is read: an entry on a slot of its
// own, in whichever layout takes more (the general one also keeps the entry's start while it
// reads, and gives the chain one record). A chain's further records are counted once the file
// is open.
constexpr std::int64_t kOpenedEntryBytes =
    std::max<std::int64_t>(kEntryBytes + sizeof(SSHSlot),
                           kEntryBytes + kChainIndexBytes + 2 * sizeof(std::int32_t) +
                               sizeof(SSHChain) + sizeof(SSHRecord));
// The window of neighbouring slots that a streamed read keeps, and the header buffer of the
// strict reader.
constexpr std::int64_t kStreamBuffers = (1 << 20) + (32 << 10);

} // namespace

std::int64_t OpeningCost(ByteSource& file) {
    const std::int64_t size = std::max<std::int64_t>(0, file.size());
    std::uint8_t head[16] = {};
    const std::size_t got = file.readAt(0, head, sizeof head);
    const CompressionHeader ch = ReadCompressionHeader(std::span<const std::uint8_t>(head, got));
    if (ch.compressed && ch.supported) {
        // The reader refuses, before unpacking, more than a few hundred times the packed size.
        if (ch.unpackedSize > FileUnpackLimit(static_cast<std::uint64_t>(size)))
            return size + kStreamBuffers;
        const auto unpacked = static_cast<std::int64_t>(ch.unpackedSize);
        return std::max(size + unpacked, 2 * unpacked) + kStreamBuffers;
    }
    std::int64_t count = got == sizeof head ? ReadI32LE(head + 8) : 0;
    // Neither reader goes on past a directory that the file cannot hold.
    count = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(0, (size - 16) / 8));
    return count * kOpenedEntryBytes + kStreamBuffers;
}

std::int64_t InMemoryCost(const SSHContainer& c, int writers, ImageFormat format) {
    const auto count = static_cast<std::int64_t>(c.entries.size());
    const std::int64_t inFlight = std::max<std::int64_t>(1, std::min<std::int64_t>(writers, count));
    const std::int64_t largest = LargestSlotCost(c, format);
    const std::int64_t slotsInFlight = inFlight * (largest + kStreamBuffers);
    if (c.layout == SSHLayout::Strict) {
        // A compressed file was unpacked in memory: it holds every slot's data.
        std::int64_t held = 0, slots = 0;
        for (const SSHSlot& slot : c.slots) {
            ++slots;
            if (!c.compression.empty())
                for (const SSHBlock* b : {&slot.image, &slot.palette, &slot.thirdBlock})
                    held += static_cast<std::int64_t>(b->data.capacity());
        }
        const std::int64_t index = slots < count ? count * kSharedSlotBytes : 0;
        return count * kEntryBytes + index + slots * static_cast<std::int64_t>(sizeof(SSHSlot)) +
               held + slotsInFlight;
    }
    const std::int64_t model = count * kEntryBytes + c.chains.modelBytes();
    std::int64_t data = 0;
    for (const SSHChain& chain : c.chains.distinct())
        for (const SSHRecord& r : chain.records)
            data += static_cast<std::int64_t>(r.data.capacity());
    // The data of a compressed file is held already; its slots add what decoding them takes.
    const std::int64_t slotData = c.compression.empty() ? 0 : LargestSlotBytes(c);
    return data + model + slotsInFlight - inFlight * slotData;
}

std::uint64_t OutputAllowance(const SSHContainer& c) {
    std::uint64_t held = 16 + 8 * static_cast<std::uint64_t>(c.entries.size());
    std::uint64_t pictures = 0;
    if (c.layout == SSHLayout::Strict) {
        // Entries at one offset read the same slot: it counts once.
        std::vector<std::pair<std::int32_t, std::size_t>> byOffset;
        byOffset.reserve(c.entries.size());
        for (std::size_t k = 0; k < c.entries.size() && k < c.slots.size(); ++k)
            byOffset.emplace_back(c.entries[k].offset, k);
        std::sort(byOffset.begin(), byOffset.end());
        for (std::size_t i = 0; i < byOffset.size(); ++i) {
            if (i > 0 && byOffset[i].first == byOffset[i - 1].first)
                continue;
            const SSHSlot& s = c.slots[byOffset[i].second];
            held += 32;
            for (const SSHBlock* b : {&s.image, &s.palette, &s.thirdBlock})
                held += Positive(ReadUInt24(b->size));
            ++pictures;
        }
    } else {
        const ContainerFamily family = FamilyOf(c);
        for (const SSHChain& chain : c.chains.distinct()) {
            for (const SSHRecord& r : chain.records)
                held += 16 + Positive(r.dataBytes);
            if (const SSHRecord* r = PictureOf(&chain)) {
                ++pictures;
                if (r->id & kCompressedBit)
                    held += DemandOf(family, *r).level;
            }
        }
    }
    return kOutputRatio * held + kBmpDataOffset * pictures + kOutputSlack;
}

std::vector<bool> PastOutputBound(const SSHContainer& c,
                                  const std::vector<std::int32_t>& slotNumbers, ImageFormat format,
                                  bool raw) {
    std::vector<bool> past(slotNumbers.size(), false);
    const std::uint64_t allowance = OutputAllowance(c);
    // Slots of one name write one file, the later replacing the earlier (a strict file's
    // entries of one name): only the largest of them stays on disk.
    const std::vector<std::string> names = SlotOutputPaths(c, "", ".", raw);
    std::unordered_map<std::string, std::uint64_t> onDisk;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < slotNumbers.size(); ++i) {
        const std::uint64_t bytes = SlotOutputBytes(c, slotNumbers[i], format, raw);
        std::uint64_t& kept = onDisk[names.at(static_cast<std::size_t>(slotNumbers[i] - 1))];
        if (bytes <= kept)
            continue;
        total += bytes - kept;
        kept = bytes;
        if (total > allowance) {
            std::fill(past.begin() + static_cast<std::ptrdiff_t>(i), past.end(), true);
            break;
        }
    }
    return past;
}

std::string OutputBoundText(const SSHContainer& c, std::int32_t slotNumber,
                            const std::string& outPath) {
    return SlotImageError(c.path, std::nullopt,
                          "slot " + std::to_string(slotNumber) + ": " + outPath +
                              " not written: the pictures of this file would take more than " +
                              std::to_string(OutputAllowance(c)) + " bytes, " +
                              std::to_string(kOutputRatio) +
                              " times what it holds (entries that share one slot's data "
                              "cannot multiply the output)")
        .what();
}

std::vector<std::string> SlotOutputPaths(const SSHContainer& c, std::string_view folder,
                                         std::string_view extension, bool trimmed) {
    std::vector<std::string> paths;
    paths.reserve(c.entries.size());
    auto nameOf = [&](std::size_t k) {
        std::string name = SlotNameText(c.entries[k].name);
        if (trimmed)
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
        return name;
    };
    if (c.layout == SSHLayout::Strict) {
        for (std::size_t k = 0; k < c.entries.size(); ++k)
            paths.push_back(SlotOutputPath(folder, c.fileName, nameOf(k), extension));
        return paths;
    }
    // Names are compared with case folded, so that the files are the same on systems that
    // ignore case in file names.
    std::unordered_set<std::string> taken;
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const std::string base = nameOf(k);
        // Every slot that has something to write takes a name: a picture, or a palette that
        // the raw export writes.
        const bool writes = c.chains[k]->image >= 0 || c.chains[k]->palette >= 0;
        std::string path = SlotOutputPath(folder, c.fileName, base, extension);
        if (writes) {
            const std::string number = std::to_string(k + 1);
            for (int n = 1; !taken.insert(AsciiLower(path)).second; ++n) {
                const std::string suffix =
                    n == 1 ? "_" + number : "_" + number + "_" + std::to_string(n);
                path = SlotOutputPath(folder, c.fileName, base + suffix, extension);
            }
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

LoadedSlots::LoadedSlots(SSHContainer& container, const std::vector<std::int32_t>& slotNumbers,
                         ByteSource* source)
    : container_(container), source_(source) {
    if (container.layout != SSHLayout::Strict) {
        loadChains(slotNumbers);
        return;
    }
    std::optional<FileSource> file;
    std::optional<SlotLoader> loader;
    try {
        for (std::int32_t n : slotNumbers) {
            SSHSlot& slot = container.slots.at(static_cast<std::size_t>(n - 1));
            // A block holds at least one byte: empty data was left in the file.
            if (!slot.image.data.empty())
                continue;
            if (!loader) {
                if (!source_)
                    file.emplace(container.path);
                loader.emplace(source_ ? *source_ : static_cast<ByteSource&>(*file));
            }
            loader->load(container, n, slot);
            loaded_.push_back(n);
        }
    } catch (...) {
        release();
        throw;
    }
}

LoadedSlots::~LoadedSlots() {
    release();
}

void LoadedSlots::loadChains(const std::vector<std::int32_t>& slotNumbers) {
    // The chains with their data replace the container's own (which other readers may share)
    // until release puts those back. The file's "!pal" slot comes along: any slot may take
    // its palette from it.
    std::vector<std::size_t> wanted;
    for (std::int32_t n : slotNumbers) {
        if (n < 1 || n > static_cast<std::int32_t>(container_.chains.size()))
            throw std::out_of_range("no slot " + std::to_string(n));
        wanted.push_back(static_cast<std::size_t>(n - 1));
    }
    if (const int pal = PalSlotIndex(container_); pal >= 0)
        wanted.push_back(static_cast<std::size_t>(pal));
    std::optional<FileSource> file;
    std::optional<ChainLoader> loader;
    std::map<const SSHChain*, const SSHChain*> loaded;
    try {
        for (std::size_t k : wanted) {
            const SSHChain* chain = container_.chains[k];
            if (!ChainDataInFile(*chain))
                continue;
            const SSHChain*& copy = loaded[chain];
            if (!copy) {
                if (!loader) {
                    if (!source_)
                        file.emplace(container_.path);
                    loader.emplace(source_ ? *source_ : static_cast<ByteSource&>(*file));
                }
                auto full = std::make_unique<LoadedChain>();
                loader->load(*chain, *full, static_cast<std::int32_t>(k + 1));
                copy = &full->chain;
                copies_.push_back(std::move(full));
            }
            replaced_.emplace_back(k, container_.chains.redirect(k, copy));
        }
    } catch (...) {
        release();
        throw;
    }
}

void LoadedSlots::release() {
    // Every slot gets its own chain back; the copies go when the last slot lets go of them.
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it)
        container_.chains.putBack(it->first, it->second);
    replaced_.clear();
    copies_.clear();
    for (std::int32_t n : loaded_) {
        SSHSlot& slot = container_.slots[static_cast<std::size_t>(n - 1)];
        FreeMemory(slot.image.data);
        FreeMemory(slot.palette.data);
        FreeMemory(slot.thirdBlock.data);
    }
    loaded_.clear();
}

std::int64_t LargestSlotBytes(const SSHContainer& c) {
    std::int64_t largest = 0;
    for (std::size_t k = 0; k < c.entries.size(); ++k)
        largest = std::max(largest, SlotDataBytes(c, static_cast<std::int32_t>(k + 1)));
    return largest;
}

const char* FormatExtension(ImageFormat format) {
    return format == ImageFormat::Png ? ".png" : ".bmp";
}

namespace {

// What one thread of an extraction reads streamed slots into, reused from slot to slot.
// Slots whose entries share an offset share their data: one that follows another of the same
// offset is written from the data already read.
struct SlotScratch {
    SSHContainer one; // a strict file's slot being written
    std::optional<SlotLoader> slots;
    std::optional<ChainLoader> chains;
    LoadedChain chain;                   // a general file's chain being written
    std::int64_t oneOffset = -1;         // the entry offset whose data `one` holds
    const SSHChain* chainFrom = nullptr; // the container's chain that `chain` is a copy of
};

// Writes the slots of one container; the serial and the parallel extraction share it.
class SlotWriter {
  public:
    SlotWriter(const SSHContainer& c, ImageFormat format, const BmpTemplate& bmpTemplate,
               SlotFileSink* sink, ByteSource* source)
        : c_(c), format_(format), template_(bmpTemplate), sink_(sink),
          streamed_(source && c.layout == SSHLayout::Strict && c.compression.empty()),
          chainsInFile_(
              source && c.layout == SSHLayout::General &&
              std::any_of(c.chains.distinct().begin(), c.chains.distinct().end(),
                          [](const SSHChain& chain) { return ChainDataInFile(chain); })),
          source_(source) {
        if (!chainsInFile_)
            return;
        // The file's "!pal" slot, which any slot may take its palette from, is read once for
        // the whole run and only read from then on.
        const int palSlot = PalSlotIndex(c);
        if (palSlot < 0)
            return;
        const SSHChain* pal = c.chains[static_cast<std::size_t>(palSlot)];
        if (ChainDataInFile(*pal)) {
            palLoaded_ = std::make_unique<LoadedChain>();
            ChainLoader(*source).load(*pal, *palLoaded_, palSlot + 1);
            palChain_ = &palLoaded_->chain;
        } else {
            palChain_ = pal;
        }
    }

    bool holdsPicture(std::int32_t i) const {
        const auto k = static_cast<std::size_t>(i - 1);
        return !(c_.layout == SSHLayout::General && c_.chains[k]->image < 0 &&
                 !c_.chains[k]->hasProblem());
    }

    // A streamed slot is read into the thread's scratch, whose buffers serve every slot that
    // the same thread writes: a strict slot into a one-slot container, the chain of a general
    // slot into a copy (the container's chains may be shared with other threads, and are only
    // read).
    WriteOutcome write(std::int32_t i, const std::string& chosen, SlotScratch& scratch) const {
        const std::string path = sink_ ? sink_->placed(chosen) : chosen;
        const SSHContainer* from = &c_;
        std::int32_t slot = i;
        if (streamed_) {
            loadStrict(i, scratch);
            from = &scratch.one;
            slot = 1;
        } else if (chainsInFile_) {
            if (!scratch.chains)
                scratch.chains.emplace(*source_);
            const SSHChain& from = *c_.chains[static_cast<std::size_t>(i - 1)];
            if (scratch.chainFrom != &from) {
                scratch.chainFrom = nullptr;
                scratch.chains->load(from, scratch.chain, i);
                scratch.chainFrom = &from;
            }
            auto write = [&] {
                return SaveChainImage(c_, scratch.chain.chain, i, palChain_, path, format_,
                                      template_);
            };
            return sink_ ? sink_->put(path, write) : write();
        }
        auto write = [&] { return SaveSlotImage(*from, slot, path, format_, template_); };
        return sink_ ? sink_->put(path, write) : write();
    }

  private:
    void loadStrict(std::int32_t i, SlotScratch& scratch) const {
        const auto k = static_cast<std::size_t>(i - 1);
        SSHContainer& one = scratch.one;
        if (one.slots.empty()) {
            one.magic = c_.magic;
            one.path = c_.path;
            one.fileName = c_.fileName;
            one.count = 1;
            one.entries.resize(1);
            one.slots.resize(1);
        }
        SSHSlot& s = one.slots[0];
        CompactBytes image = std::move(s.image.data), palette = std::move(s.palette.data),
                   third = std::move(s.thirdBlock.data);
        s = c_.slots[k];
        s.image.data = std::move(image);
        s.palette.data = std::move(palette);
        s.thirdBlock.data = std::move(third);
        one.entries[0] = c_.entries[k];
        if (scratch.oneOffset == c_.entries[k].offset)
            return;
        if (!scratch.slots)
            scratch.slots.emplace(*source_);
        scratch.oneOffset = -1;
        scratch.slots->load(c_, i, s);
        scratch.oneOffset = c_.entries[k].offset;
    }

    const SSHContainer& c_;
    ImageFormat format_;
    const BmpTemplate& template_;
    SlotFileSink* sink_;
    bool streamed_;
    bool chainsInFile_;
    ByteSource* source_;
    std::unique_ptr<LoadedChain> palLoaded_;
    const SSHChain* palChain_ = nullptr;
};

// The slots shared out among threads. Slots with the same output path go to the same thread in
// slot order, so the later one's file still replaces the earlier one's; the calling thread
// drives the progress display and lets events run.
// What ends the run over one file's slots at a slot: the file can no longer be read as it was
// when it was opened, or memory ran out while a slot's data was read. Anything else (a missing
// template) is thrown on.
std::string FileFailureText(const std::exception_ptr& failure, const std::string& file) {
    try {
        std::rethrow_exception(failure);
    } catch (const FileAccessError& e) {
        return e.what();
    } catch (const SshFormatError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return file + ": not enough memory to read the next slot";
    }
}

// Writes slot i unless it is past the file's output bound.
WriteOutcome WriteWithinBound(const SSHContainer& c, const SlotWriter& writer,
                              const std::vector<bool>& past, std::int32_t i,
                              const std::string& path, SlotScratch& scratch) {
    if (past[static_cast<std::size_t>(i - 1)])
        return {false, OutputBoundText(c, i, path)};
    return writer.write(i, path, scratch);
}

ExtractResult ExtractInParallel(const SSHContainer& c, const std::string& folder,
                                const std::vector<std::string>& paths,
                                const SlotWriter& writer, const std::vector<bool>& past,
                                ProgressSink& progress, const EventPump& pump, int threads) {
    const auto count = static_cast<std::int32_t>(paths.size());
    std::vector<std::vector<std::int32_t>> shares(static_cast<std::size_t>(threads));
    for (std::int32_t i = 1; i <= count; ++i)
        shares[std::hash<std::string>{}(paths[static_cast<std::size_t>(i - 1)]) %
               static_cast<std::size_t>(threads)]
            .push_back(i);
    std::vector<WriteOutcome> outcomes(static_cast<std::size_t>(count));
    std::vector<char> state(static_cast<std::size_t>(count), 0); // 1 written, 2 no picture
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&](const std::vector<std::int32_t>& mine) {
        const platform::OutputFolderScope held(folder);
        SlotScratch scratch;
        try {
            for (std::int32_t i : mine) {
                if (stop || progress.cancelled()) {
                    stop = true;
                    return;
                }
                const auto k = static_cast<std::size_t>(i - 1);
                if (!writer.holdsPicture(i)) {
                    state[k] = 2;
                } else {
                    outcomes[k] = WriteWithinBound(c, writer, past, i, paths[k], scratch);
                    state[k] = 1;
                }
                ++done;
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    // Each worker says when its share is done; the calling thread wakes for that at once, and
    // otherwise only to show progress and let events run.
    std::mutex finishedMutex;
    std::condition_variable finished;
    int running = 0;
    std::vector<std::thread> pool;
    for (const auto& share : shares) {
        if (share.empty())
            continue;
        {
            std::lock_guard lock(finishedMutex);
            ++running;
        }
        try {
            pool.emplace_back([&, mine = &share] {
                work(*mine);
                std::lock_guard lock(finishedMutex);
                --running;
                finished.notify_one();
            });
        } catch (const std::system_error&) {
            // The system starts no more threads (a limit on processes or address space): this
            // thread writes the share itself.
            {
                std::lock_guard lock(finishedMutex);
                --running;
            }
            work(share);
        }
    }
    int shown = 0;
    for (;;) {
        bool allFinished;
        {
            std::unique_lock lock(finishedMutex);
            allFinished = finished.wait_for(lock, std::chrono::milliseconds(50),
                                            [&] { return running == 0; });
        }
        const int now = done;
        if (now != shown) {
            shown = now;
            progress.setValue(ProgressBar::Slots, now);
        }
        Pump(pump);
        if (allFinished)
            break;
    }
    for (auto& t : pool)
        t.join();
    ExtractResult result;
    if (failure)
        result.fileError = FileFailureText(failure, c.path);
    progress.setValue(ProgressBar::Slots, done);
    for (std::size_t k = 0; k < state.size(); ++k) {
        if (state[k] == 2)
            ++result.withoutPicture;
        else if (state[k] == 1)
            result.add(outcomes[k]);
    }
    result.cancelled = !failure && done < count;
    return result;
}

} // namespace

ExtractResult ExtractAllSlots(const SSHContainer& c, const std::string& folder, ImageFormat format,
                              ProgressSink& progress, const EventPump& pump,
                              const BmpTemplate& bmpTemplate, SlotFileSink* sink,
                              ByteSource* source, int threads) {
    // A compressed file's data is all in memory: it was unpacked there.
    const bool streamed = source && c.layout == SSHLayout::Strict && c.compression.empty();
    const auto count = static_cast<std::int32_t>(c.entries.size());
    std::vector<std::int32_t> order(static_cast<std::size_t>(count));
    for (std::int32_t i = 1; i <= count; ++i)
        order[static_cast<std::size_t>(i - 1)] = i;
    const std::vector<bool> past = PastOutputBound(c, order, format);
    // Every file goes straight into the folder, which is opened once for all of them.
    const platform::OutputFolderScope held(folder);
    const bool withinBound = std::find(past.begin(), past.end(), true) == past.end();
    if (c.layout == SSHLayout::Strict && format == ImageFormat::Bmp && !streamed && threads <= 1 &&
        withinBound)
        return ExtractAllBMP(c, folder, progress, pump, bmpTemplate, sink);
    progress.setMaximum(ProgressBar::Slots, count);
    progress.show();
    const std::vector<std::string> paths =
        SlotOutputPaths(c, folder, FormatExtension(format), false);
    const SlotWriter writer(c, format, bmpTemplate, sink, source);
    if (threads > 1 && count > 1)
        return ExtractInParallel(c, folder, paths, writer, past, progress, pump,
                                 std::min(threads, count));
    ExtractResult result;
    SlotScratch scratch;
    for (std::int32_t i = 1; i <= count; ++i) {
        Pump(pump);
        if (progress.cancelled()) {
            result.cancelled = true;
            break;
        }
        progress.setValue(ProgressBar::Slots, i);
        const std::string& path = paths[static_cast<std::size_t>(i - 1)];
        progress.setLabel(ProgressBar::Slots, path);
        if (!writer.holdsPicture(i)) {
            ++result.withoutPicture;
            continue;
        }
        try {
            result.add(WriteWithinBound(c, writer, past, i, path, scratch));
        } catch (const FileAccessError&) {
            result.fileError = FileFailureText(std::current_exception(), c.path);
            break;
        } catch (const SshFormatError&) {
            result.fileError = FileFailureText(std::current_exception(), c.path);
            break;
        } catch (const std::bad_alloc&) {
            result.fileError = FileFailureText(std::current_exception(), c.path);
            break;
        }
    }
    return result;
}

} // namespace morvane
