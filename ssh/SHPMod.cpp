#include "SHPMod.h"

#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace morvane {

namespace {

constexpr std::int64_t kHeaderSize = 16;
constexpr std::int64_t kDirEntrySize = 8;
constexpr std::int64_t kBlockHeaderSize = 16;
constexpr std::int64_t kTrailersSize = 32;
constexpr std::size_t kPaletteBytes = 1024;

// Reads ranges of an SSH file through one buffer: the small block headers of neighbouring
// slots come from one read, large payloads go straight into their destination.
class RangeReader {
  public:
    // A read of headers alone takes small pieces: the data between them is not wanted.
    explicit RangeReader(ByteSource& file, std::size_t buffer = 128 * 1024)
        : kBuffer(buffer), file_(file) {}

    // Throws unless n bytes at offset lie inside the file.
    void requireRange(std::int64_t offset, std::int64_t n, const char* what) const {
        const std::int64_t size = file_.size();
        if (offset < 0 || offset > size || n > size - offset) {
            throw SshFormatError(file_.name(), offset,
                                 std::string("file ends inside ") + what + " (" +
                                     std::to_string(n) + " bytes needed, the file is " +
                                     std::to_string(size) + " bytes long)");
        }
    }

    // Fills dst with n bytes at offset, or throws naming what the bytes were for.
    void read(std::int64_t offset, void* dst, std::size_t n, const char* what) {
        requireRange(offset, static_cast<std::int64_t>(n), what);
        if (n >= kBuffer / 2) {
            if (file_.readAt(offset, dst, n) != n)
                throw SshFormatError(file_.name(), offset, std::string("file ends inside ") + what);
            return;
        }
        if (offset < bufStart_ || offset + static_cast<std::int64_t>(n) > bufStart_ + bufLen_) {
            buffer_.resize(kBuffer);
            bufStart_ = offset;
            bufLen_ = static_cast<std::int64_t>(file_.readAt(offset, buffer_.data(), kBuffer));
            if (static_cast<std::int64_t>(n) > bufLen_)
                throw SshFormatError(file_.name(), offset, std::string("file ends inside ") + what);
        }
        std::memcpy(dst, buffer_.data() + (offset - bufStart_), n);
    }

  private:
    const std::size_t kBuffer;
    ByteSource& file_;
    ByteBuffer buffer_;
    std::int64_t bufStart_ = 0;
    std::int64_t bufLen_ = 0;
};

// Reading many overlapping slots whole could ask for far more memory than the file holds; past
// this many bytes a whole read refuses the file. A read that leaves the data in the file takes
// no memory for it, however much the slots overlap.
std::int64_t MemoryBudget(std::int64_t fileSize) {
    return 4 * fileSize + 64 * 1024 * 1024;
}

// Reads one block at offset; returns the offset of the next block. With withData false only
// its header is read (and checked exactly as when its data is read too), and the budget is not
// charged: nothing of the data is held.
std::int64_t ReadBlock(RangeReader& in, const std::string& path, std::int64_t offset,
                       SSHBlock& block, const char* what, std::int64_t& budget, bool withData) {
    std::uint8_t h[kBlockHeaderSize];
    in.read(offset, h, sizeof h, what);
    block.id = h[0];
    std::copy(h + 1, h + 4, block.size.begin());
    block.width = ReadI16LE(h + 4);
    block.height = ReadI16LE(h + 6);
    std::copy(h + 8, h + 16, block.extra.begin());
    const std::int64_t n = ReadUInt24(block.size);
    if (n <= kBlockHeaderSize)
        throw SshFormatError(path, offset,
                             std::string(what) + " has size " + std::to_string(n) +
                                 "; a block needs at least 17 bytes (16 of header, 1 of data)");
    const std::int64_t dataLength = n - kBlockHeaderSize;
    // The payload is sized only once its whole range is known to lie inside the file.
    in.requireRange(offset, n, what);
    if (withData)
        budget -= dataLength;
    if (budget < 0)
        throw SshFormatError(path, offset,
                             "slots overlap so much that reading them would take more than "
                             "4 times the file's size in memory");
    block.dataOffset = offset + kBlockHeaderSize;
    if (withData) {
        block.data.resize(static_cast<std::size_t>(dataLength));
        in.read(offset + kBlockHeaderSize, block.data.data(), block.data.size(), what);
    } else {
        block.data = {};
    }
    return offset + n;
}

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::int32_t ReadUInt24(std::span<const std::uint8_t, 3> bytes) {
    return static_cast<std::int32_t>(bytes[0]) + 256 * static_cast<std::int32_t>(bytes[1]) +
           65536 * static_cast<std::int32_t>(bytes[2]);
}

std::string SlotNameText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b >= 0x80 && b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

void ReadSSH(const std::string& path, SSHContainer& container) {
    FileSource file(path);
    ReadSSH(file, container);
}

void ReadSSH(ByteSource& file, SSHContainer& container) {
    ReadSSH(file, container, ReadDepth::Everything);
}

void ReadSSH(ByteSource& file, SSHContainer& container, ReadDepth depth) {
    const bool withData = depth == ReadDepth::Everything;
    const std::string& path = file.name();
    container.fileName = GetFilePart(path);
    container.path = path;
    container.layout = SSHLayout::Strict;
    container.compression.clear();
    container.chains = {};

    // A read of headers alone takes small pieces; a streamed one a little more, so that the
    // headers of neighbouring small slots come in one read.
    RangeReader in(file, withData ? 128 * 1024 : depth == ReadDepth::Stream ? 32 * 1024 : 4096);
    const std::int64_t size = file.size();
    std::uint8_t header[kHeaderSize];
    in.read(0, header, sizeof header, "the 16-byte file header");
    std::copy(header, header + 4, container.magic.begin());
    container.fileLength = ReadI32LE(header + 4);
    container.count = ReadI32LE(header + 8);
    std::copy(header + 12, header + 16, container.directoryId.begin());

    container.entries = {};
    container.slots = {};
    const std::int64_t count = container.count;
    if (count < 1)
        throw SshFormatError(path, 8,
                             "slot count is " + std::to_string(count) + "; at least 1 is needed");
    if (kHeaderSize + count * kDirEntrySize > size)
        throw SshFormatError(path, 8,
                             "slot count " + std::to_string(count) + " needs a directory of " +
                                 std::to_string(count * kDirEntrySize) +
                                 " bytes, more than the file holds");
    std::int64_t budget = MemoryBudget(size);
    // Each entry is charged a slot of its own and its entry, at the 184 bytes they took when
    // this bound was set (they take less now): the bound decides which files this reader
    // takes, and the same files keep going to it.
    constexpr std::int64_t kEntryCharge = 184;
    budget -= count * kEntryCharge;
    if (budget < 0)
        throw SshFormatError(path, 8,
                             "slot count " + std::to_string(count) +
                                 " is more than a file of this size can describe");
    container.entries.resize(static_cast<std::size_t>(count));
    // The slots that the entries need, each read once: all of them with the data, else one for
    // each entry not on the offset of the one before. Reserved once (the directory count is
    // bounded by the file, 8 bytes an entry), so that the vector never grows by doubling: its
    // pages are taken only as the slots are read, and a file refused half-way costs the slots
    // read, not twice as many and their copy.
    std::int64_t distinct = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint8_t e[kDirEntrySize];
        in.read(kHeaderSize + k * kDirEntrySize, e, sizeof e, "the directory");
        auto& entry = container.entries[static_cast<std::size_t>(k)];
        std::copy(e, e + 4, entry.name.begin());
        entry.offset = ReadI32LE(e + 4);
        if (withData || k == 0 || entry.offset != container.entries[k - 1].offset)
            ++distinct;
    }
    // A slot's headers, read and checked into `slot`.
    auto readSlot = [&](std::int64_t k, SSHSlot& slot) {
        const auto& entry = container.entries[static_cast<std::size_t>(k)];
        const std::string slotName = "slot " + std::to_string(k + 1);
        if (entry.offset < 0)
            throw SshFormatError(path, kHeaderSize + k * kDirEntrySize + 4,
                                 slotName + " starts at the negative offset " +
                                     std::to_string(entry.offset));
        const std::string imageWhat = "the image block of " + slotName;
        const std::string paletteWhat = "the palette block of " + slotName;
        const std::string thirdWhat = "the third block of " + slotName;
        const std::string trailerWhat = "the trailer records of " + slotName;
        std::int64_t at = entry.offset;
        at = ReadBlock(in, path, at, slot.image, imageWhat.c_str(), budget, withData);
        at = ReadBlock(in, path, at, slot.palette, paletteWhat.c_str(), budget, withData);
        at = ReadBlock(in, path, at, slot.thirdBlock, thirdWhat.c_str(), budget, withData);
        std::uint8_t t[kTrailersSize];
        in.read(at, t, sizeof t, trailerWhat.c_str());
        slot.trailerAId = t[0];
        std::copy(t + 1, t + 4, slot.trailerASize.begin());
        for (int v = 0; v < 3; ++v)
            slot.trailerAValues[static_cast<std::size_t>(v)] = ReadI32LE(t + 4 + 4 * v);
        slot.trailerBId = t[16];
        std::copy(t + 17, t + 20, slot.trailerBSize.begin());
        std::copy(t + 20, t + 32, slot.trailerBBytes.begin());
    };
    // An entry on the same slot as the one before it has the same headers: read once.
    auto sharesLast = [&](std::int64_t k) {
        return !withData && k > 0 &&
               container.entries[static_cast<std::size_t>(k)].offset ==
                   container.entries[static_cast<std::size_t>(k - 1)].offset;
    };
    // Without the data, the headers of a file of many slots are checked first, into one
    // scratch slot: a file of the other layout, which this reader refuses near its end, costs
    // no slot of its own before it is refused (the checks and their messages are the same, in
    // the same order). A file of a few thousand slots is read once: its slots take little.
    if (!withData && distinct > 4096) {
        SSHSlot scratch;
        for (std::int64_t k = 0; k < count; ++k)
            if (!sharesLast(k))
                readSlot(k, scratch);
    }
    container.slots.reserve(static_cast<std::size_t>(distinct));
    for (std::int64_t k = 0; k < count; ++k) {
        if (sharesLast(k)) {
            container.slots.shareLast();
            continue;
        }
        readSlot(k, container.slots.emplace_back());
    }
}

void SlotLoader::load(const SSHContainer& container, std::int32_t slotNumber, SSHSlot& slot) {
    const SSHSlot& from = container.slots.at(static_cast<std::size_t>(slotNumber - 1));
    const SSHBlock* blocks[] = {&from.image, &from.palette, &from.thirdBlock};
    CompactBytes* into[] = {&slot.image.data, &slot.palette.data, &slot.thirdBlock.data};
    // The blocks' data lies between headers that were read and checked already. Small slots
    // come out of a window of neighbouring slots, read once; the data of large blocks goes
    // straight into place.
    for (int b = 0; b < 3; ++b) {
        const std::int64_t at = blocks[b]->dataOffset;
        const std::int64_t n =
            std::max<std::int64_t>(0, ReadUInt24(blocks[b]->size) - kBlockHeaderSize);
        into[b]->resize(static_cast<std::size_t>(n));
        if (n >= kWindow / 4) {
            if (source_.readAt(at, into[b]->data(), into[b]->size()) != into[b]->size())
                throw SshFormatError(source_.name(), at,
                                     "file ends inside a block of slot " +
                                         std::to_string(slotNumber));
            continue;
        }
        if (at < start_ || at + n > start_ + static_cast<std::int64_t>(window_.size())) {
            window_.resize(kWindow);
            start_ = at;
            window_.resize(source_.readAt(at, window_.data(), kWindow));
            if (static_cast<std::int64_t>(window_.size()) < n)
                throw SshFormatError(source_.name(), at,
                                     "file ends inside a block of slot " +
                                         std::to_string(slotNumber));
        }
        std::memcpy(into[b]->data(), window_.data() + (at - start_), static_cast<std::size_t>(n));
    }
}

void LoadSlotData(ByteSource& source, const SSHContainer& container, std::int32_t slotNumber,
                  SSHSlot& slot) {
    SlotLoader(source).load(container, slotNumber, slot);
}

WriteOutcome SaveSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath) {
    return SaveSlotBMP(container, slotNumber, outPath, LoadBmpTemplate());
}

namespace {

// The 1078 bytes before the pixels and the layout of the pixel rows of one slot.
struct BmpLayout {
    std::array<std::uint8_t, kBmpDataOffset> head{};
    bool padded = false;    // rows of a width that is not a multiple of 4 get padding
    std::size_t width = 0;  // bytes of pixel data per row, when padded
    std::size_t stride = 0; // bytes per written row, when padded
    std::size_t rows = 0;   // rows written, when padded
};

const SSHSlot& SlotAt(const SSHContainer& container, std::int32_t slotNumber) {
    if (slotNumber < 1 || slotNumber > static_cast<std::int32_t>(container.slots.size()))
        throw std::out_of_range("no slot " + std::to_string(slotNumber));
    return container.slots[static_cast<std::size_t>(slotNumber - 1)];
}

BmpLayout LayOut(const SSHSlot& slot, const BmpTemplate& bmpTemplate) {
    const CompactBytes& p = slot.palette.data;
    const CompactBytes& pixels = slot.image.data;
    BmpLayout l;

    // Rows of a width that is not a multiple of 4 are padded so that every reader of the
    // format sees them where they belong; the size fields count what is written.
    const std::int64_t width = slot.image.width;
    l.padded = width > 0 && width % 4 != 0;
    std::int64_t pixelBytes = static_cast<std::int64_t>(pixels.size());
    if (l.padded) {
        l.width = static_cast<std::size_t>(width);
        l.stride = (l.width + 3) / 4 * 4;
        l.rows = (pixels.size() + l.width - 1) / l.width;
        pixelBytes = static_cast<std::int64_t>(l.rows * l.stride);
    }

    const auto header =
        PatchBmpHeader(bmpTemplate, slot.image.width, slot.image.height, pixelBytes);
    std::copy(header.begin(), header.end(), l.head.begin());

    // SSH entries are R, G, B, A in PS2 order; BMP entries are B, G, R and a fourth byte, in
    // linear order. A palette too short to reorder is written in stored order, each missing
    // byte repeating the last value read at its position in an entry.
    std::uint8_t* out = l.head.data() + 54;
    if (p.size() >= kPaletteBytes) {
        for (int d = 0; d < 256; ++d) {
            const std::uint8_t* e = p.data() + 4 * LinearPaletteIndex(d);
            out[4 * d + 0] = e[2];
            out[4 * d + 1] = e[1];
            out[4 * d + 2] = e[0];
            out[4 * d + 3] = e[3];
        }
    } else {
        std::uint8_t last[4] = {0, 0, 0, 0};
        for (std::size_t e = 0; e < 256; ++e) {
            for (std::size_t j = 0; j < 4; ++j)
                if (4 * e + j < p.size())
                    last[j] = p[4 * e + j];
            out[4 * e + 0] = last[2];
            out[4 * e + 1] = last[1];
            out[4 * e + 2] = last[0];
            out[4 * e + 3] = last[3];
        }
    }
    return l;
}

// Hands the pixel rows to sink in pieces of at most about 64 KiB, padding each row.
template <typename Sink>
void EmitPaddedRows(const BmpLayout& l, const CompactBytes& pixels, Sink&& sink) {
    std::vector<std::uint8_t> chunk;
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, 65536 / l.stride);
    chunk.reserve(rowsPerChunk * l.stride);
    for (std::size_t row = 0; row < l.rows; ++row) {
        const std::size_t begin = row * l.width;
        const std::size_t end = std::min(pixels.size(), begin + l.width);
        chunk.insert(chunk.end(), pixels.begin() + static_cast<std::ptrdiff_t>(begin),
                     pixels.begin() + static_cast<std::ptrdiff_t>(end));
        chunk.resize(chunk.size() + l.stride - (end - begin), 0);
        if (chunk.size() >= rowsPerChunk * l.stride) {
            sink(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    if (!chunk.empty())
        sink(chunk.data(), chunk.size());
}

} // namespace

WriteOutcome SaveSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath, const BmpTemplate& bmpTemplate) {
    const SSHSlot& slot = SlotAt(container, slotNumber);
    const BmpLayout l = LayOut(slot, bmpTemplate);
    platform::OutputFile file(outPath);
    if (file.isOpen()) {
        if (!l.padded) {
            file.write(l.head.data(), l.head.size(), slot.image.data.data(),
                       slot.image.data.size());
        } else {
            file.write(l.head.data(), l.head.size());
            EmitPaddedRows(l, slot.image.data,
                           [&](const std::uint8_t* d, std::size_t n) { file.write(d, n); });
        }
    }
    file.close();
    if (file.ok())
        return {};
    return {false, outPath + ": " + file.error()};
}

ByteBuffer EncodeSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const BmpTemplate& bmpTemplate) {
    const SSHSlot& slot = SlotAt(container, slotNumber);
    const BmpLayout l = LayOut(slot, bmpTemplate);
    ByteBuffer out(l.head.begin(), l.head.end());
    if (!l.padded)
        out.insert(out.end(), slot.image.data.begin(), slot.image.data.end());
    else
        EmitPaddedRows(l, slot.image.data, [&](const std::uint8_t* d, std::size_t n) {
            out.insert(out.end(), d, d + n);
        });
    return out;
}

std::string SlotOutputPath(std::string_view folder, std::string_view fileName,
                           std::string_view slotName, std::string_view extension) {
    std::string name;
    name.reserve(fileName.size() + 1 + slotName.size() + extension.size());
    name += fileName;
    name += '_';
    name += slotName;
    name += extension;
    return JoinPath(folder, SafeFileName(name));
}

WriteOutcome WriteSlotGuarded(const std::string& file, std::int32_t slotNumber,
                              const std::string& outPath,
                              const std::function<WriteOutcome()>& write) {
    auto fails = [&](const std::string& why) -> WriteOutcome {
        return {false, SlotImageError(file, std::nullopt,
                                      "slot " + std::to_string(slotNumber) + ": " + outPath +
                                          " not written: " + why)
                           .what()};
    };
    try {
        return write();
    } catch (const SlotImageError& e) {
        return {false, e.what()};
    } catch (const FileAccessError&) {
        throw;
    } catch (const SshFormatError&) {
        throw;
    } catch (const TemplateError&) {
        throw;
    } catch (const std::bad_alloc&) {
        return fails("not enough memory for its picture");
    } catch (const std::exception& e) {
        return fails(e.what());
    } catch (...) {
        return fails("an unexpected failure");
    }
}

ExtractResult ExtractAllBMP(const SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump) {
    return ExtractAllBMP(container, folder, progress, pump, LoadBmpTemplate());
}

ExtractResult ExtractAllBMP(const SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump,
                            const BmpTemplate& bmpTemplate, SlotFileSink* sink) {
    ExtractResult result;
    const std::int32_t count = container.count;
    progress.setMaximum(ProgressBar::Slots, count);
    progress.show();
    for (std::int32_t i = 1; i <= count && i <= static_cast<std::int32_t>(container.slots.size());
         ++i) {
        Pump(pump);
        if (progress.cancelled()) {
            result.cancelled = true;
            break;
        }
        progress.setValue(ProgressBar::Slots, i);
        std::string path = SlotOutputPath(
            folder, container.fileName,
            SlotNameText(container.entries[static_cast<std::size_t>(i - 1)].name), ".bmp");
        if (sink)
            path = sink->placed(path);
        progress.setLabel(ProgressBar::Slots, path);
        auto write = [&] {
            return WriteSlotGuarded(container.path, i, path,
                                    [&] { return SaveSlotBMP(container, i, path, bmpTemplate); });
        };
        result.add(sink ? sink->put(path, write) : write());
    }
    return result;
}

} // namespace morvane
