#include "SSHFile.h"
#include "ReaderParts.h"

#include "Compression.h"
#include "ImageWriters.h"
#include "PixelFormats.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

constexpr std::int64_t kHeaderSize = 16;
constexpr std::int64_t kDirEntrySize = 8;
constexpr std::int64_t kRecordHeaderSize = 16;
constexpr std::int64_t kShortHeaderSize = 4; // a long-name record's id and size
// What a read of headers keeps of a palette or a long name: 256 colours of 4 bytes and more.
constexpr std::int64_t kListedBytes = 4096;
// A compressed file is read whole before it is unpacked; past this it is refused.
constexpr std::int64_t kMaxCompressedFile = std::int64_t{1} << 30;

constexpr std::uint8_t kNameRecord = 0x70;
constexpr std::uint16_t kPs2OrderFlag = 0x2000; // word at +12: swizzled pixels / CLUT order

std::string Hex2(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// The magic as the user would recognise it: letters where it has them, else hex bytes.
std::string MagicText(const std::array<std::uint8_t, 4>& m) {
    bool printable =
        std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
    if (printable)
        return "\"" + std::string(m.begin(), m.end()) + "\"";
    return Hex2(m[0]) + " " + Hex2(m[1]) + " " + Hex2(m[2]) + " " + Hex2(m[3]);
}

// Records that carry no picture: text (0x6F), long name (0x70), hot spot (0x7C), metal
// bin (0x69).
bool IsAttachmentRecord(std::uint8_t id) {
    const std::uint8_t t = id & 0x7F;
    return t == 0x69 || t == 0x6F || t == kNameRecord || t == 0x7C;
}

void ReadExactly(ByteSource& in, std::int64_t offset, void* dst, std::size_t n, const char* what) {
    if (in.readAt(offset, dst, n) != n)
        throw SshFormatError(in.name(), offset, std::string("file ends inside ") + what);
}

// The fields of a 16-byte record header: id, 24-bit size, width, height, four words.
SSHRecord RecordHeader(const std::uint8_t* h, std::int64_t at) {
    SSHRecord r;
    r.id = h[0];
    r.size = static_cast<std::uint32_t>(h[1] | (h[2] << 8) | (h[3] << 16));
    r.width = static_cast<std::int16_t>(ReadU16LE(h + 4));
    r.height = static_cast<std::int16_t>(ReadU16LE(h + 6));
    for (int w = 0; w < 4; ++w)
        r.words[static_cast<std::size_t>(w)] = ReadU16LE(h + 8 + 2 * w);
    r.offset = at;
    return r;
}

// The record headers of a chain, read a window at a time (never past the chain's span), so
// that a chain of many small records takes a read per window, not one per record. The window
// starts at one header and doubles while the headers follow each other without data between
// them; a jump over a record's data starts it small again, so that data is not read.
class HeaderReader {
  public:
    HeaderReader(ByteSource& in, std::int64_t spanEnd) : in_(in), spanEnd_(spanEnd) {}

    // The `n` bytes at `at` (n at most 16, at + n within the span).
    const std::uint8_t* at(std::int64_t at, std::size_t n) {
        if (at < start_ || at + static_cast<std::int64_t>(n) > start_ + length_) {
            const bool following = length_ > 0 && at >= start_ && at <= start_ + length_;
            windowBytes_ = following ? std::min(kWindow, 2 * windowBytes_) : kRecordHeaderSize;
            const auto want = static_cast<std::size_t>(
                std::max<std::int64_t>(static_cast<std::int64_t>(n),
                                       std::min(windowBytes_, spanEnd_ - at)));
            if (window_.size() < want)
                window_.resize(want);
            ReadExactly(in_, at, window_.data(), want, "a record header");
            start_ = at;
            length_ = static_cast<std::int64_t>(want);
        }
        return window_.data() + (at - start_);
    }

  private:
    static constexpr std::int64_t kWindow = 16 * 1024;
    ByteSource& in_;
    std::int64_t spanEnd_;
    ByteBuffer window_;
    std::int64_t start_ = 0, length_ = 0;
    std::int64_t windowBytes_ = kRecordHeaderSize;
};

// Walks the records of one slot's chain, from `start` up to `spanEnd`, handing each header to
// `visit`; returns why the chain ended before its span did (nothing when it did not).
template <typename Visit>
std::optional<ChainProblem> WalkChain(HeaderReader& headers, std::int64_t start,
                                      std::int64_t spanEnd, Visit&& visit) {
    std::int64_t at = start;
    // A long name's 4-byte header fits where a 16-byte one would not.
    while (at + kShortHeaderSize <= spanEnd) {
        std::uint8_t h[kRecordHeaderSize] = {};
        const std::int64_t room = std::min(kRecordHeaderSize, spanEnd - at);
        std::memcpy(h, headers.at(at, static_cast<std::size_t>(room)),
                    static_cast<std::size_t>(room));
        const std::int64_t headerBytes = RecordHeaderBytes(h[0]);
        if (room < headerBytes)
            break;
        SSHRecord r = RecordHeader(h, at);
        if (headerBytes < kRecordHeaderSize) {
            r.width = r.height = 0;
            r.words = {};
        }
        if (r.size != 0 && r.size < headerBytes)
            return ChainProblem{ChainProblem::Kind::UnderHeader, h[0], at, std::int64_t{r.size}};
        const std::int64_t end = r.size == 0 ? spanEnd : at + r.size;
        if (end > spanEnd)
            return ChainProblem{ChainProblem::Kind::CutShort, h[0], at, end - spanEnd};
        r.dataBytes = end - at - headerBytes;
        const bool last = r.size == 0;
        visit(std::move(r));
        if (last)
            break;
        at = end;
    }
    return std::nullopt;
}

// The records of a chain from `start` up to `spanEnd`, without reading any of their data.
std::size_t CountRecords(ByteSource& in, std::int64_t start, std::int64_t spanEnd) {
    HeaderReader headers(in, spanEnd);
    std::size_t count = 0;
    WalkChain(headers, start, spanEnd, [&](SSHRecord&&) { ++count; });
    return count;
}

// Reads the chain of records of one slot, from `start` up to `spanEnd`, appending its records
// to `records` (the file's store, reserved for them) and its problem, if any, to `problems`.
// `chain.records` is left for the caller to set once the store holds every chain.
void ReadChain(ByteSource& in, std::int64_t start, std::int64_t spanEnd, bool pictureData,
               SSHChain& chain, std::vector<SSHRecord>& records,
               std::vector<ChainProblem>& problems) {
    HeaderReader headers(in, spanEnd);
    const std::size_t first = records.size();
    std::optional<ChainProblem> problem = WalkChain(headers, start, spanEnd, [&](SSHRecord&& r) {
        // Without pictureData no record is read whole: of a palette and a long name the first
        // few KiB (what a listing shows: the colours a palette holds, the name), of any other
        // record nothing. The rest stays in the file until a slot is written or shown.
        std::int64_t keep = r.dataBytes;
        if (!pictureData)
            keep = IsPaletteRecord(r.id & 0x7F) || (r.id & 0x7F) == kNameRecord
                       ? std::min(r.dataBytes, kListedBytes)
                       : 0;
        if (keep > 0) {
            r.data.resize(static_cast<std::size_t>(keep));
            ReadExactly(in, r.offset + RecordHeaderBytes(r.id), r.data.data(), r.data.size(),
                        "a record");
        }
        records.push_back(std::move(r));
    });
    const std::size_t count = records.size() - first;
    if (count == 0 && !problem)
        problem = ChainProblem{ChainProblem::Kind::TooSmall, 0, start, spanEnd - start};
    if (problem) {
        problems.push_back(*problem);
        chain.problem = static_cast<std::uint32_t>(problems.size());
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t id = records[first + i].id;
        if (IsPaletteRecord(id & 0x7F)) {
            if (chain.palette < 0)
                chain.palette = static_cast<std::int32_t>(i);
        } else if ((id & 0x7F) == kNameRecord) {
            if (chain.name < 0)
                chain.name = static_cast<std::int32_t>(i);
        }
    }
    // The first record is the picture, unless it is a palette or an attachment: then the slot
    // holds none (a "!pal" slot, a text slot).
    if (count > 0) {
        const std::uint8_t id = records[first].id;
        if (!IsPaletteRecord(id & 0x7F) && !IsAttachmentRecord(id))
            chain.image = 0;
    }
}

// Whether a read of headers alone left some of the record's data in the file.
bool DataInFile(const SSHRecord& r) {
    return r.data.size() != static_cast<std::size_t>(r.dataBytes);
}

// The records whose data a slot's picture, its exports and its description use: the picture,
// the palette and the long name. The data of any other record is never read from the file.
bool UsedRecord(const SSHChain& chain, std::size_t i) {
    const auto k = static_cast<int>(i);
    return k == chain.image || k == chain.palette || k == chain.name;
}

} // namespace

// Whether a read of headers alone left data of a used record in the file.
bool ChainDataInFile(const SSHChain& chain) {
    for (std::size_t i = 0; i < chain.records.size(); ++i)
        if (UsedRecord(chain, i) && DataInFile(chain.records[i]))
            return true;
    return false;
}

void ChainLoader::load(const SSHChain& from, LoadedChain& loaded, std::int32_t slotNumber) {
    loaded.chain = {};
    std::vector<SSHRecord>& records = loaded.records;
    records.resize(from.records.size());
    // The bytes from the first record left in the file to the end of the last one.
    std::int64_t begin = -1, end = -1;
    for (std::size_t i = 0; i < from.records.size(); ++i) {
        const SSHRecord& r = from.records[i];
        if (!UsedRecord(from, i) || !DataInFile(r))
            continue;
        if (begin < 0)
            begin = r.offset;
        end = r.offset + RecordHeaderBytes(r.id) + r.dataBytes;
    }
    const bool joined = begin >= 0 && end - begin <= kJoined;
    if (joined) {
        span_.resize(static_cast<std::size_t>(end - begin));
        if (source_.readAt(begin, span_.data(), span_.size()) != span_.size())
            ShortFile(begin, slotNumber);
    }
    for (std::size_t i = 0; i < from.records.size(); ++i) {
        const SSHRecord& r = from.records[i];
        SSHRecord& to = records[i];
        to.id = r.id;
        to.size = r.size;
        to.width = r.width;
        to.height = r.height;
        to.words = r.words;
        to.offset = r.offset;
        to.dataBytes = r.dataBytes;
        if (!UsedRecord(from, i) || !DataInFile(r)) {
            to.data.assign(r.data.begin(), r.data.end());
            continue;
        }
        to.data.resize(static_cast<std::size_t>(r.dataBytes));
        const auto headerBytes = static_cast<std::size_t>(RecordHeaderBytes(r.id));
        std::uint8_t header[kRecordHeaderSize] = {};
        if (joined) {
            const std::uint8_t* p = span_.data() + (r.offset - begin);
            std::memcpy(header, p, headerBytes);
            std::memcpy(to.data.data(), p + headerBytes, to.data.size());
        } else {
            read(r.offset, header, headerBytes, slotNumber);
            read(r.offset + static_cast<std::int64_t>(headerBytes), to.data.data(),
                 to.data.size(), slotNumber);
        }
        if (!SameHeader(r, header))
            throw SshFormatError(source_.name(), r.offset,
                                 "the record header of slot " + std::to_string(slotNumber) +
                                     " is no longer what it was when the file was opened; "
                                     "the file has changed since");
    }
    loaded.chain = from;
    loaded.chain.records = records;
}

bool ChainLoader::SameHeader(const SSHRecord& r, const std::uint8_t* h) {
    const SSHRecord now = RecordHeader(h, r.offset);
    if (now.id != r.id || now.size != r.size)
        return false;
    return RecordHeaderBytes(r.id) < kRecordHeaderSize ||
           (now.width == r.width && now.height == r.height && now.words == r.words);
}

void ChainLoader::read(std::int64_t at, std::uint8_t* dst, std::size_t n, std::int32_t slotNumber) {
    if (source_.readAt(at, dst, n) != n)
        ShortFile(at, slotNumber);
}

void ChainLoader::ShortFile(std::int64_t at, std::int32_t slotNumber) const {
    throw SshFormatError(source_.name(), at,
                         "file ends inside a record of slot " + std::to_string(slotNumber) +
                             "; it has shrunk since it was opened");
}

namespace {

void ParseGeneral(ByteSource& in, SSHContainer& c, bool pictureData) {
    const std::string& name = c.path;
    const std::int64_t size = in.size();
    std::uint8_t header[kHeaderSize];
    if (size < kHeaderSize || in.readAt(0, header, sizeof header) != sizeof header)
        throw SshFormatError(name, 0,
                             "file ends inside the 16-byte file header (the file is " +
                                 std::to_string(size) + " bytes long)");
    std::copy(header, header + 4, c.magic.begin());
    c.fileLength = ReadI32LE(header + 4);
    c.count = ReadI32LE(header + 8);
    std::copy(header + 12, header + 16, c.directoryId.begin());

    if (!FamilyOfMagic(c.magic)) {
        const std::string m(c.magic.begin(), c.magic.end());
        if (m == "SHPG")
            throw SshFormatError(
                name, 0,
                "a GameCube/Wii image container (\"SHPG\", big-endian); this "
                "program reads \"SHPS\", \"SHPI\", \"SHPP\", \"SHPX\" and \"SHPM\"");
        if (m.rfind("SHP", 0) == 0)
            throw SshFormatError(name, 0,
                                 "an image container of an unknown kind (" + MagicText(c.magic) +
                                     "); this program reads \"SHPS\", \"SHPI\", \"SHPP\", \"SHPX\" "
                                     "and \"SHPM\"");
        throw SshFormatError(name, 0,
                             "not an SSH file (it starts with " + MagicText(c.magic) + ")");
    }
    // A file shorter than its header says has lost its end; what remains cannot be trusted
    // to hold the slots it lists.
    if (c.fileLength > size)
        throw SshFormatError(name, 4,
                             "the file is " + std::to_string(size) +
                                 " bytes long but its header says " + std::to_string(c.fileLength) +
                                 ": it is cut short");
    const std::int64_t count = c.count;
    if (count < 1)
        throw SshFormatError(name, 8,
                             "slot count is " + std::to_string(count) + "; at least 1 is needed");
    const std::int64_t dirEnd = kHeaderSize + count * kDirEntrySize;
    if (dirEnd > size)
        throw SshFormatError(name, 8,
                             "slot count " + std::to_string(count) + " needs a directory of " +
                                 std::to_string(count * kDirEntrySize) +
                                 " bytes, more than the file holds");
    // The end of the data: the header's length where it is plausible (it leaves out a tail
    // that some tools append), else the end of the file.
    const std::int64_t end = c.fileLength >= dirEnd ? c.fileLength : size;

    // The directory is read a piece at a time straight into the entries.
    c.entries.assign(static_cast<std::size_t>(count), {});
    std::vector<std::int32_t> starts;
    std::uint8_t piece[64 * kDirEntrySize];
    const auto outside = [&](std::int64_t offset) { return offset < dirEnd || offset >= end; };
    bool anyOutside = false;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t inPiece = k % 64;
        if (inPiece == 0) {
            const std::int64_t n = std::min<std::int64_t>(64, count - k) * kDirEntrySize;
            ReadExactly(in, kHeaderSize + k * kDirEntrySize, piece, static_cast<std::size_t>(n),
                        "the directory");
        }
        auto& e = c.entries[static_cast<std::size_t>(k)];
        const std::uint8_t* p = piece + inPiece * kDirEntrySize;
        std::copy(p, p + 4, e.name.begin());
        e.offset = ReadI32LE(p + 4);
        // (Entries on the offset of the entry before them, as in a file of many names on one
        // slot, add no start.)
        if (outside(e.offset))
            anyOutside = true;
        else if (starts.empty() || starts.back() != e.offset)
            starts.push_back(e.offset);
    }
    if (starts.empty()) {
        const auto& e = c.entries.front();
        throw SshFormatError(name, kHeaderSize + 4,
                             "slot 1 starts at offset " + std::to_string(e.offset) +
                                 ", outside the slot data (" + std::to_string(dirEnd) + " to " +
                                 std::to_string(end) + "), and so do all the others");
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    starts.shrink_to_fit();

    // Each distinct start is read once, in file order, into one store: every record of the
    // file in one vector (counted first, so that it takes no slack), every chain in another
    // (chain s is the one of starts[s]). Entries that share a start share its chain, found by
    // the start's place among the sorted starts, so that an entry costs its 8 bytes and a
    // 4-byte index. The entries outside the slot data share one chain after those of the
    // starts, which says so.
    auto store = std::make_shared<ChainTable::Store>();
    store->chains.resize(starts.size() + (anyOutside ? 1 : 0));
    std::vector<std::uint32_t> first(starts.size() + 1, 0);
    {
        std::size_t total = 0;
        for (std::size_t s = 0; s < starts.size(); ++s) {
            first[s] = static_cast<std::uint32_t>(total);
            const std::int64_t spanEnd = s + 1 < starts.size() ? starts[s + 1] : end;
            total += CountRecords(in, starts[s], spanEnd);
            if (total > std::numeric_limits<std::uint32_t>::max())
                throw SshFormatError(name, starts[s], "more records than this program reads");
        }
        store->records.reserve(total);
    }
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const std::int64_t spanEnd = s + 1 < starts.size() ? starts[s + 1] : end;
        first[s] = static_cast<std::uint32_t>(store->records.size());
        ReadChain(in, starts[s], spanEnd, pictureData, store->chains[s], store->records,
                  store->problems);
    }
    first[starts.size()] = static_cast<std::uint32_t>(store->records.size());
    for (std::size_t s = 0; s < starts.size(); ++s)
        store->chains[s].records = std::span<const SSHRecord>(store->records).subspan(
            first[s], first[s + 1] - first[s]);
    FreeMemory(first);
    if (anyOutside) {
        store->problems.push_back({ChainProblem::Kind::Outside, 0, dirEnd, end});
        store->chains.back().problem = static_cast<std::uint32_t>(store->problems.size());
    }
    store->problems.shrink_to_fit();

    std::vector<std::uint32_t> index(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < index.size(); ++k) {
        const std::int32_t offset = c.entries[k].offset;
        if (outside(offset)) {
            index[k] = static_cast<std::uint32_t>(starts.size());
            continue;
        }
        const auto at = std::lower_bound(starts.begin(), starts.end(), offset);
        index[k] = static_cast<std::uint32_t>(at - starts.begin());
    }
    FreeMemory(starts);
    c.chains = ChainTable(std::move(store), std::move(index));
    c.palSlot = -2;
    c.palSlot = PalSlotIndex(c);
}

const SSHChain& ChainOf(const SSHContainer& c, std::int32_t slotNumber) {
    if (slotNumber < 1 || slotNumber > static_cast<std::int32_t>(c.chains.size()))
        throw std::out_of_range("no slot " + std::to_string(slotNumber));
    return *c.chains[static_cast<std::size_t>(slotNumber - 1)];
}


[[noreturn]] void SlotFails(const SSHContainer& c, std::int32_t slotNumber, const std::string& why,
                            std::optional<std::int64_t> offset = std::nullopt) {
    throw SlotImageError(c.path, offset, "slot " + std::to_string(slotNumber) + ": " + why);
}

std::string TypeText(std::uint8_t id) {
    return "type 0x" + Hex2(id);
}

// Grey ramp for an indexed picture that has no palette anywhere in its file.
std::vector<Rgba> GreyPalette(int colours) {
    std::vector<Rgba> p(static_cast<std::size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (colours - 1));
        p[static_cast<std::size_t>(i)] = {v, v, v, 255};
    }
    return p;
}

// A palette stored in the console's order, as the picture's indices see it: index i shows the
// colour stored at LinearPaletteIndex(i) (bits 3 and 4 of i exchanged). In a palette of fewer
// than 256 colours, an index is valid when that stored place is below the count, whatever the
// index itself: in a palette of 239, index 240 shows stored colour 232, and index 232 (stored
// place 240) none, which is transparent black.
std::vector<Rgba> LinearFromConsoleOrder(const std::vector<Rgba>& stored) {
    std::vector<Rgba> linear;
    for (int i = 0; i < 256; ++i) {
        const auto e = static_cast<std::size_t>(LinearPaletteIndex(i));
        if (e < stored.size()) {
            linear.resize(static_cast<std::size_t>(i) + 1, Rgba{0, 0, 0, 0});
            linear[static_cast<std::size_t>(i)] = stored[e];
        }
    }
    return linear;
}


// The chain of the file's palette slot (see PalSlotIndex), null when there is none.
const SSHChain* PalChainOf(const SSHContainer& c) {
    const int k = PalSlotIndex(c);
    return k < 0 ? nullptr : c.chains[static_cast<std::size_t>(k)];
}

// The palette record that an indexed picture of this chain uses: its own, else that of the
// file's palette slot (`palSlot`, null when the file has none).
const SSHRecord* PaletteRecordFor(const SSHChain& chain, const SSHChain* palSlot) {
    if (chain.palette >= 0)
        return &chain.records[static_cast<std::size_t>(chain.palette)];
    if (!palSlot)
        return nullptr;
    return &palSlot->records[static_cast<std::size_t>(palSlot->palette)];
}

DecodedImage DecodeStrictSlot(const SSHContainer& c, std::int32_t slotNumber) {
    if (slotNumber < 1 || slotNumber > static_cast<std::int32_t>(c.slots.size()))
        throw std::out_of_range("no slot " + std::to_string(slotNumber));
    const SSHSlot& s = c.slots[static_cast<std::size_t>(slotNumber - 1)];
    DecodedImage img;
    img.width = s.image.width;
    img.height = s.image.height;
    img.indexed = true;
    if (img.width <= 0 || img.height <= 0)
        SlotFails(c, slotNumber,
                  "its size " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                      " holds no picture");
    const std::size_t n = img.pixelCount();
    if (s.image.data.size() < n)
        SlotFails(c, slotNumber,
                  "its image data is cut short (" + std::to_string(s.image.data.size()) +
                      " bytes for " + std::to_string(n) + " pixels)");
    img.pixels.assign(s.image.data.begin(), s.image.data.begin() + static_cast<std::ptrdiff_t>(n));
    // The palette as the BMP writer puts it: 256 entries in linear order; a palette too short
    // to reorder keeps its stored order and holds only the entries it has.
    const CompactBytes& p = s.palette.data;
    const bool reorder = p.size() >= 1024;
    const std::size_t colours = std::min<std::size_t>(256, p.size() / 4);
    const bool ps2 = std::memcmp(c.magic.data(), "SHPS", 4) == 0;
    bool anyAlpha = false;
    for (std::size_t e = 0; e < colours; ++e)
        anyAlpha |= p[4 * e + 3] != 0;
    img.palette.resize(colours);
    for (std::size_t d = 0; d < colours; ++d) {
        const std::size_t e =
            reorder ? static_cast<std::size_t>(LinearPaletteIndex(static_cast<int>(d))) : d;
        const std::uint8_t* q = p.data() + 4 * e;
        // A palette whose alpha bytes are all 0 carries no alpha.
        const std::uint8_t a = !anyAlpha ? 255 : ps2 ? WidenPs2Alpha(q[3]) : q[3];
        img.palette[d] = {q[0], q[1], q[2], a};
    }
    return img;
}

} // namespace

std::string SlotProblem(const SSHContainer& c, std::int32_t slotNumber) {
    if (c.layout != SSHLayout::General || slotNumber < 1 ||
        slotNumber > static_cast<std::int32_t>(c.chains.size()))
        return {};
    const SSHChain& chain = *c.chains[static_cast<std::size_t>(slotNumber - 1)];
    if (!chain.hasProblem() || chain.problem > c.chains.problems().size())
        return {};
    const ChainProblem& p = c.chains.problems()[chain.problem - 1];
    const std::string at = std::to_string(p.at);
    switch (p.kind) {
    case ChainProblem::Kind::UnderHeader:
        return "the record at offset " + at + " has size " + std::to_string(p.bytes) +
               ", less than its " + std::to_string(RecordHeaderBytes(p.id)) + "-byte header";
    case ChainProblem::Kind::CutShort:
        return "the record at offset " + at + " (id 0x" + Hex2(p.id) + ") is cut short: it needs " +
               std::to_string(p.bytes) + " bytes more than its slot holds";
    case ChainProblem::Kind::TooSmall:
        return "the slot at offset " + at + " is too small to hold a record (" +
               std::to_string(p.bytes) + " bytes)";
    case ChainProblem::Kind::Outside:
        return "the slot starts at offset " +
               std::to_string(c.entries.at(static_cast<std::size_t>(slotNumber - 1)).offset) +
               ", outside the slot data (" + at + " to " + std::to_string(p.bytes) + ")";
    }
    return {};
}

ContainerFamily FamilyOf(const SSHContainer& c) {
    return FamilyOfMagic(c.magic).value_or(ContainerFamily::PS2);
}

int PalSlotIndex(const SSHContainer& c) {
    if (c.palSlot >= -1)
        return c.palSlot;
    const std::size_t n = std::min(c.entries.size(), c.chains.size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto& name = c.entries[k].name;
        if (std::memcmp(name.data(), "!pal", 4) == 0 && c.chains[k] && c.chains[k]->palette >= 0)
            return static_cast<int>(k);
    }
    for (std::size_t k = 0; k < n; ++k)
        if (c.chains[k] && c.chains[k]->palette == 0)
            return static_cast<int>(k);
    return -1;
}

void ReadSSHGeneral(ByteSource& source, SSHContainer& c, ReadDepth depth) {
    auto reset = [&] {
        c.path = source.name();
        c.fileName = GetFilePart(c.path);
        c.layout = SSHLayout::General;
        c.compression.clear();
        c.palSlot = -2;
        FreeMemory(c.entries);
        FreeMemory(c.slots);
        FreeMemory(c.chains);
        c.count = 0;
    };
    reset();

    std::uint8_t head[16] = {};
    const std::size_t got = source.readAt(0, head, sizeof head);
    const CompressionHeader ch = ReadCompressionHeader(std::span<const std::uint8_t>(head, got));
    // The second byte 0xFB marks every EA compression; a method this build does not know is
    // named, never read as a container.
    const bool eaSignature = got >= 2 && head[1] == 0xFB;
    // A file read as it is leaves its pictures in the file for Stream; a compressed one is
    // unpacked in memory anyway and keeps them, as a full read does.
    if (!ch.compressed && !eaSignature) {
        ParseGeneral(source, c, depth == ReadDepth::Everything);
        return;
    }
    if (!ch.compressed || !ch.supported)
        throw SshFormatError(
            c.path, 0,
            "compressed with an unsupported method (" +
                Hex2(ch.compressed ? static_cast<std::uint8_t>(ch.signature >> 8) : head[0]) +
                " FB)");
    if (source.size() > kMaxCompressedFile)
        throw SshFormatError(c.path, 0,
                             "a compressed file of " + std::to_string(source.size()) +
                                 " bytes is more than this program unpacks in memory");
    ByteBuffer packed(static_cast<std::size_t>(source.size()));
    ReadExactly(source, 0, packed.data(), packed.size(), "the compressed data");
    const ByteBuffer unpacked = Decompress(packed, c.path, FileUnpackLimit(packed.size()));
    FreeMemory(packed);
    MemorySource inner(unpacked, c.path);
    // What a file unpacks to goes the way of a file as stored: the strict reader first (then a
    // compressed copy of a strict file gives that file's pictures, byte for byte), the general
    // one when it refuses. Either keeps all its data: the file holds only the packed bytes.
    try {
        ReadSSH(inner, c, ReadDepth::Everything);
        c.compression = ch.method;
        return;
    } catch (const SshFormatError&) {
        reset();
    }
    ParseGeneral(inner, c, depth != ReadDepth::Headers);
    c.compression = ch.method;
}

void OpenSSH(ByteSource& source, SSHContainer& container, ReadDepth depth) {
    container.palSlot = -2;
    try {
        ReadSSH(source, container, depth);
        return;
    } catch (const SshFormatError&) {
        // Not the strict layout: the general reader decides, and its reason is the one shown.
    }
    ReadSSHGeneral(source, container, depth);
}

void OpenSSH(const std::string& path, SSHContainer& container, ReadDepth depth) {
    FileSource file(path);
    OpenSSH(file, container, depth);
}

std::int64_t SlotDataBytes(const SSHContainer& c, std::int32_t slotNumber) {
    const auto k = static_cast<std::size_t>(slotNumber - 1);
    std::int64_t n = 0;
    if (c.layout == SSHLayout::Strict) {
        const SSHSlot& s = c.slots.at(k);
        for (const SSHBlock* b : {&s.image, &s.palette, &s.thirdBlock})
            n += ReadUInt24(b->size);
    } else if (c.chains.at(k)) {
        for (const SSHRecord& r : c.chains[k]->records)
            n += r.dataBytes;
    }
    return n;
}

std::pair<std::int16_t, std::int16_t> SlotPictureSize(const SSHContainer& c,
                                                      std::int32_t slotNumber) {
    const auto k = static_cast<std::size_t>(slotNumber - 1);
    if (c.layout == SSHLayout::Strict) {
        const SSHBlock& b = c.slots.at(k).image;
        return {b.width, b.height};
    }
    const SSHChain& chain = ChainOf(c, slotNumber);
    if (chain.image < 0)
        return {0, 0};
    const SSHRecord& r = chain.records[static_cast<std::size_t>(chain.image)];
    return {r.width, r.height};
}

SlotInfo DescribeSlot(const SSHContainer& c, std::int32_t slotNumber) {
    SlotInfo info;
    if (c.layout == SSHLayout::Strict) {
        const SSHSlot& s = c.slots.at(static_cast<std::size_t>(slotNumber - 1));
        info.typeId = s.image.id;
        info.pixelType = "8-bit";
        info.paletteColours =
            static_cast<int>(std::min<std::int64_t>(256, (ReadUInt24(s.palette.size) - 16) / 4));
        return info;
    }
    const SSHChain& chain = ChainOf(c, slotNumber);
    if (chain.name >= 0) {
        const CompactBytes& d = chain.records[static_cast<std::size_t>(chain.name)].data;
        const auto nul = std::find(d.begin(), d.end(), std::uint8_t{0});
        info.longName = SlotNameText(
            std::span<const std::uint8_t>(d.data(), static_cast<std::size_t>(nul - d.begin())));
    }
    if (chain.image < 0) {
        info.hasImage = false;
        info.pixelType = chain.palette >= 0 ? "palette" : chain.records.empty() ? "-" : "none";
    } else {
        const SSHRecord& r = chain.records[static_cast<std::size_t>(chain.image)];
        info.typeId = r.id;
        const ImageType t = DescribeImageType(FamilyOf(c), r.id & 0x7F);
        info.pixelType = t.known ? t.name : TypeText(r.id & 0x7F);
        info.mipmaps = r.words[3] >> 12;
    }
    // The palette the picture uses: its own, or for an indexed picture the file's palette slot.
    const SSHRecord* pal =
        chain.palette >= 0 ? &chain.records[static_cast<std::size_t>(chain.palette)] : nullptr;
    if (!pal && chain.image >= 0 &&
        DescribeImageType(FamilyOf(c),
                          chain.records[static_cast<std::size_t>(chain.image)].id & 0x7F)
            .indexed) {
        pal = PaletteRecordFor(chain, PalChainOf(c));
        info.noPalette = !pal;
    }
    if (pal) {
        try {
            info.paletteColours = static_cast<int>(
                DecodePalette(FamilyOf(c), pal->id & 0x7F, pal->width, pal->height, pal->data)
                    .size());
        } catch (const PixelDecodeError&) {
            info.paletteColours = -1;
        }
    }
    return info;
}

// What a picture record asks for (PictureDemand).
PictureDemand DemandOf(ContainerFamily family, const SSHRecord& r) {
    PictureDemand d;
    const std::uint8_t type = r.id & 0x7F;
    const auto decoded = DecodedBytes(family, type, r.width, r.height);
    const auto level = LevelBytes(family, type, r.width, r.height);
    if (!decoded || !level)
        return d; // unknown or empty: the decoder says why
    const std::string size = std::to_string(r.width) + " x " + std::to_string(r.height);
    if (*decoded > kMaxDecodedBytes) {
        d.refusal = "its " + size + " picture would take " + std::to_string(*decoded) +
                    " bytes once decoded, more than the " + std::to_string(kMaxDecodedBytes) +
                    " that one picture may take";
        return d;
    }
    if (r.id & kCompressedBit) {
        const std::uint64_t packed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, r.dataBytes));
        const std::uint64_t justified = RecordUnpackLimit(packed);
        if (*level > justified) {
            d.refusal = "its " + std::to_string(packed) + " bytes of compressed pixels cannot " +
                        "hold a " + size + " picture of " + std::to_string(*level) +
                        " bytes: compressed pixels unpack to at most " +
                        std::to_string(kUnpackRatio) + " times their size";
            return d;
        }
        // The picture with its smaller levels, within what the packed bytes justify.
        d.unpacked = std::min(*level * 4 + 4096, justified);
    }
    d.level = *level;
    d.decoded = *decoded;
    return d;
}

namespace {

// What decoding the picture of a general file's slot takes: its record, its pixel bytes once
// unpacked and the palette its indices see (with the record it came from).
struct ChainPixels {
    const SSHRecord* record = nullptr;
    ImageType type;
    ByteBuffer unpacked; // the pixels of a compressed record; empty otherwise
    std::vector<Rgba> palette;
    const SSHRecord* paletteRecord = nullptr;
    std::size_t paletteEntries = 0; // entries the palette record gives, in stored order
    bool consoleOrder = false; // the palette is stored in the PS2 console's order
    bool swizzled = false;
    std::span<const std::uint8_t> pixels() const {
        return (record->id & kCompressedBit) ? std::span<const std::uint8_t>(unpacked)
                                             : std::span<const std::uint8_t>(record->data);
    }
};

// Everything of a general file's slot but its pixels' decoding; throws SlotImageError as
// DecodeChain does.
ChainPixels PrepareChain(const SSHContainer& c, const SSHChain& chain, std::int32_t slotNumber,
                         const SSHChain* palSlot) {
    if (chain.image < 0) {
        if (chain.hasProblem())
            SlotFails(c, slotNumber, SlotProblem(c, slotNumber));
        SlotFails(c, slotNumber,
                  chain.palette >= 0 ? "it holds a palette, no picture" : "it holds no picture");
    }
    ChainPixels out;
    const SSHRecord& r = chain.records[static_cast<std::size_t>(chain.image)];
    out.record = &r;
    const ContainerFamily family = FamilyOf(c);
    const std::uint8_t type = r.id & 0x7F;
    const ImageType t = DescribeImageType(family, type);
    out.type = t;
    if (!t.known)
        SlotFails(c, slotNumber, "pixel " + TypeText(type) + " cannot be decoded", r.offset);
    // The size it asks for is checked before anything is unpacked or decoded.
    const PictureDemand demand = DemandOf(family, r);
    if (!demand.refusal.empty())
        SlotFails(c, slotNumber, std::string(t.name) + " pixels (" + TypeText(r.id) +
                                     "): " + demand.refusal,
                  r.offset);

    if (r.id & kCompressedBit) {
        try {
            out.unpacked = Decompress(r.data, c.path, demand.unpacked);
        } catch (const SshFormatError& e) {
            SlotFails(c, slotNumber,
                      "its compressed pixels (" + TypeText(r.id) +
                          ") cannot be unpacked: " + e.reason(),
                      r.offset);
        }
    }

    if (t.indexed) {
        const SSHRecord* pal = PaletteRecordFor(chain, palSlot);
        if (pal) {
            out.paletteRecord = pal;
            try {
                out.palette =
                    DecodePalette(family, pal->id & 0x7F, pal->width, pal->height, pal->data);
            } catch (const PixelDecodeError& e) {
                SlotFails(c, slotNumber, std::string("its palette cannot be read: ") + e.what(),
                          pal->offset);
            }
            // PS2 8-bit pictures keep their palette in the console's order when the palette
            // record says so: the second and third run of eight entries in every 32 trade
            // places.
            out.paletteEntries = out.palette.size();
            if (family == ContainerFamily::PS2 && t.bitsPerPixel == 8 &&
                (pal->words[2] & kPs2OrderFlag)) {
                out.palette = LinearFromConsoleOrder(out.palette);
                out.consoleOrder = true;
            }
        } else if (chain.hasProblem()) {
            SlotFails(c, slotNumber, SlotProblem(c, slotNumber));
        } else {
            out.palette = GreyPalette(t.bitsPerPixel == 4 ? 16 : 256);
        }
    }
    out.swizzled = family == ContainerFamily::PS2 && (r.words[2] & kPs2OrderFlag);
    return out;
}

// The picture of slot slotNumber of a general file, whose chain and palette slot are given:
// the container's own, or copies read from its file.
DecodedImage DecodeChain(const SSHContainer& c, const SSHChain& chain, std::int32_t slotNumber,
                         const SSHChain* palSlot) {
    const ChainPixels p = PrepareChain(c, chain, slotNumber, palSlot);
    const SSHRecord& r = *p.record;
    const std::uint8_t type = r.id & 0x7F;
    try {
        return DecodePixels(FamilyOf(c), type, r.width, r.height, p.pixels(), p.palette,
                            p.swizzled);
    } catch (const PixelDecodeError& e) {
        SlotFails(c, slotNumber,
                  std::string(p.type.name) + " pixels (" + TypeText(type) + "): " + e.what(),
                  r.offset);
    }
}

// Writes a decoded picture as a BMP or PNG file: `given` when the caller has decoded it already,
// else what `decode` gives (or why there is none). Every failure is the slot's outcome
// (WriteSlotGuarded).
WriteOutcome SaveDecoded(const SSHContainer& c, std::int32_t slotNumber,
                         const std::function<DecodedImage()>& decode, const std::string& outPath,
                         ImageFormat format, const BmpTemplate& bmpTemplate,
                         const DecodedImage* given) {
    return WriteSlotGuarded(c.path, slotNumber, outPath, [&]() -> WriteOutcome {
    DecodedImage own;
    if (!given)
        own = decode();
    const DecodedImage& image = given ? *given : own;
    ByteBuffer bytes;
    if (format == ImageFormat::Png)
        bytes = EncodePNG(image);
    else if (image.indexed)
        bytes = EncodeIndexedBMP(image, bmpTemplate);
    else
        bytes = EncodeRgbaBMP(image);
    FreeMemory(own.pixels);
    platform::OutputFile file(outPath);
    if (file.isOpen())
        file.write(bytes.data(), bytes.size());
    if (file.close())
        return {};
    return {false, outPath + ": " + file.error()};
    });
}

} // namespace

WriteOutcome SaveChainImage(const SSHContainer& c, const SSHChain& chain, std::int32_t slotNumber,
                            const SSHChain* palSlot, const std::string& outPath, ImageFormat format,
                            const BmpTemplate& bmpTemplate, const DecodedImage* decoded) {
    // A 32-bit picture of a PC or Xbox file is stored B, G, R, A, rows top to bottom: the
    // rows of EncodeRgbaBMP's file as they are. Its file is that header and the stored bytes,
    // without decoding them to R, G, B, A and encoding them back.
    if (format == ImageFormat::Bmp && !decoded && chain.image >= 0) {
        const SSHRecord& r = chain.records[static_cast<std::size_t>(chain.image)];
        const ContainerFamily family = FamilyOf(c);
        const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(0, int{r.width})) *
                                    static_cast<std::uint64_t>(std::max(0, int{r.height})) * 4;
        if ((family == ContainerFamily::PC || family == ContainerFamily::Xbox) && r.id == 0x7D &&
            bytes > 0 && bytes <= kMaxDecodedBytes && bytes <= r.data.size())
            return WriteSlotGuarded(c.path, slotNumber, outPath, [&]() -> WriteOutcome {
                PrepareChain(c, chain, slotNumber, palSlot); // the checks of any other slot
                const auto header = RgbaBmpHeader(r.width, r.height);
                platform::OutputFile file(outPath);
                if (file.isOpen())
                    file.write(header.data(), header.size(), r.data.data(),
                               static_cast<std::size_t>(bytes));
                if (file.close())
                    return {};
                return {false, outPath + ": " + file.error()};
            });
    }
    WriteOutcome outcome = SaveDecoded(
        c, slotNumber, [&] { return DecodeChain(c, chain, slotNumber, palSlot); }, outPath, format,
        bmpTemplate, decoded);
    if (outcome.written && chain.image >= 0 && !PaletteRecordFor(chain, palSlot) &&
        DescribeImageType(FamilyOf(c),
                          chain.records[static_cast<std::size_t>(chain.image)].id & 0x7F)
            .indexed)
        outcome.note = c.path + ": slot " + std::to_string(slotNumber) +
                       ": an indexed picture without a palette (neither its slot nor the file "
                       "holds one); written in grey";
    return outcome;
}

DecodedImage DecodeSlot(const SSHContainer& c, std::int32_t slotNumber) {
    if (c.layout == SSHLayout::Strict)
        return DecodeStrictSlot(c, slotNumber);
    return DecodeChain(c, ChainOf(c, slotNumber), slotNumber, PalChainOf(c));
}

namespace {

// The entries of a palette record as stored, in the order of the colours that DecodePalette
// gave (`entries` of them), put into linear order when the record keeps the console's.
std::vector<StoredColour> StoredPaletteOf(ContainerFamily family, const SSHRecord& pal,
                                          std::size_t entries, bool consoleOrder) {
    std::vector<StoredColour> stored;
    for (std::size_t e = 0; e < entries; ++e)
        stored.push_back(StoredColourAt(family, pal.id & 0x7F, pal.data, e).value_or(StoredColour{}));
    if (!consoleOrder)
        return stored;
    std::vector<StoredColour> linear;
    for (int i = 0; i < 256; ++i) {
        const auto e = static_cast<std::size_t>(LinearPaletteIndex(i));
        if (e < stored.size()) {
            linear.resize(static_cast<std::size_t>(i) + 1);
            linear[static_cast<std::size_t>(i)] = stored[e];
        }
    }
    return linear;
}

SlotPicture StrictSlotPicture(const SSHContainer& c, std::int32_t slotNumber) {
    SlotPicture out;
    out.family = FamilyOf(c);
    out.levels.push_back(DecodeStrictSlot(c, slotNumber));
    out.palette = out.levels[0].palette;
    // The entries as DecodeStrictSlot reads them: R, G, B, A, 4 bytes each, alpha 0..0x80 in
    // SHPS files, in linear order when the palette holds all 256.
    const CompactBytes& p = c.slots[static_cast<std::size_t>(slotNumber - 1)].palette.data;
    const bool reorder = p.size() >= 1024;
    for (std::size_t d = 0; d < out.palette.size(); ++d) {
        const std::size_t e =
            reorder ? static_cast<std::size_t>(LinearPaletteIndex(static_cast<int>(d))) : d;
        out.storedPalette.push_back(StoredColourAt(out.family, 0x21, p, e).value_or(StoredColour{}));
    }
    return out;
}

} // namespace

SlotPicture DecodeSlotPicture(const SSHContainer& c, std::int32_t slotNumber) {
    if (c.layout == SSHLayout::Strict)
        return StrictSlotPicture(c, slotNumber);
    const SSHChain& chain = ChainOf(c, slotNumber);
    const SSHChain* palSlot = PalChainOf(c);
    SlotPicture out;
    out.family = FamilyOf(c);
    const ContainerFamily family = out.family;
    // The slot's own palette, read as a palette slot's: in linear order when its record says
    // it keeps the console's.
    auto ownPalette = [&](bool throwing) {
        const SSHRecord& pal = chain.records[static_cast<std::size_t>(chain.palette)];
        try {
            out.palette = DecodePalette(family, pal.id & 0x7F, pal.width, pal.height, pal.data);
        } catch (const PixelDecodeError& e) {
            if (throwing)
                SlotFails(c, slotNumber, std::string("its palette cannot be read: ") + e.what(),
                          pal.offset);
            return;
        }
        const bool console = family == ContainerFamily::PS2 && (pal.words[2] & kPs2OrderFlag);
        out.storedPalette = StoredPaletteOf(family, pal, out.palette.size(), console);
        if (console)
            out.palette = LinearFromConsoleOrder(out.palette);
    };
    if (chain.image < 0) {
        if (chain.palette < 0)
            PrepareChain(c, chain, slotNumber, palSlot); // says why there is nothing
        ownPalette(true);
        return out;
    }
    const ChainPixels p = PrepareChain(c, chain, slotNumber, palSlot);
    const SSHRecord& r = *p.record;
    const std::uint8_t type = r.id & 0x7F;
    const std::span<const std::uint8_t> pixels = p.pixels();
    auto decode = [&](std::int32_t w, std::int32_t h, std::span<const std::uint8_t> bytes) {
        try {
            return DecodePixels(family, type, w, h, bytes, p.palette, p.swizzled);
        } catch (const PixelDecodeError& e) {
            SlotFails(c, slotNumber,
                      std::string(p.type.name) + " pixels (" + TypeText(type) + "): " + e.what(),
                      r.offset);
        }
    };
    out.levels.push_back(decode(r.width, r.height, pixels));
    if (p.type.indexed && p.paletteRecord) {
        out.palette = p.palette;
        out.storedPalette =
            StoredPaletteOf(family, *p.paletteRecord, p.paletteEntries, p.consoleOrder);
        out.sharedPalette = chain.palette < 0;
    } else if (!p.type.indexed && chain.palette >= 0) {
        ownPalette(false);
    }
    // The smaller levels follow the first, each in as many bytes as its size takes; a level
    // that the data does not hold whole ends the run.
    const int count = r.words[3] >> 12;
    std::int32_t w = r.width, h = r.height;
    std::uint64_t offset = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans{
        {0, LevelBytes(family, type, w, h).value_or(0)}};
    for (int k = 1; k <= count; ++k) {
        offset += spans.back().second;
        const std::uint64_t need =
            LevelBytes(family, type, std::max(1, w / 2), std::max(1, h / 2)).value_or(0);
        if ((w == 1 && h == 1) || need == 0 || offset + need > pixels.size()) {
            out.missingLevels = count - k + 1;
            break;
        }
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        try {
            out.levels.push_back(DecodePixels(family, type, w, h,
                                              pixels.subspan(static_cast<std::size_t>(offset)),
                                              p.palette, p.swizzled));
        } catch (const PixelDecodeError&) {
            out.missingLevels = count - k + 1;
            break;
        }
        spans.emplace_back(offset, need);
    }
    std::uint64_t storedBytes = 0;
    for (const auto& span : spans)
        storedBytes += span.second;
    if (!p.type.indexed && StoredColourAt(family, type, pixels, 0) &&
        storedBytes <= kMaxStoredLevelBytes) {
        out.directType = type;
        for (const auto& [at, bytes] : spans) {
            const auto first = pixels.begin() + static_cast<std::ptrdiff_t>(at);
            out.storedLevels.emplace_back(first, first + static_cast<std::ptrdiff_t>(bytes));
        }
    }
    return out;
}

std::optional<StoredColour> StoredPixel(const SlotPicture& picture, std::size_t level,
                                        std::int32_t x, std::int32_t y) {
    if (level >= picture.levels.size())
        return std::nullopt;
    const DecodedImage& image = picture.levels[level];
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return std::nullopt;
    const std::size_t i =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    if (image.indexed) {
        const std::uint8_t k = image.pixels[i];
        if (k >= picture.storedPalette.size() || picture.storedPalette[k].max == std::array<std::uint16_t, 4>{})
            return std::nullopt;
        return picture.storedPalette[k];
    }
    if (picture.directType == 0 || level >= picture.storedLevels.size())
        return std::nullopt;
    return StoredColourAt(picture.family, picture.directType, picture.storedLevels[level], i);
}

WriteOutcome SaveSlotImage(const SSHContainer& c, std::int32_t slotNumber,
                           const std::string& outPath, ImageFormat format,
                           const BmpTemplate& bmpTemplate, const DecodedImage* decoded) {
    if (c.layout == SSHLayout::Strict && format == ImageFormat::Bmp)
        return WriteSlotGuarded(c.path, slotNumber, outPath,
                                [&] { return SaveSlotBMP(c, slotNumber, outPath, bmpTemplate); });
    if (c.layout == SSHLayout::Strict)
        return SaveDecoded(
            c, slotNumber, [&] { return DecodeSlot(c, slotNumber); }, outPath, format, bmpTemplate,
            decoded);
    return SaveChainImage(c, ChainOf(c, slotNumber), slotNumber, PalChainOf(c), outPath, format,
                          bmpTemplate, decoded);
}

std::span<const std::uint8_t> SlotImageBytes(const SSHContainer& c, std::int32_t slotNumber) {
    if (c.layout == SSHLayout::Strict)
        return c.slots.at(static_cast<std::size_t>(slotNumber - 1)).image.data;
    const SSHChain& chain = ChainOf(c, slotNumber);
    if (chain.image < 0)
        return {};
    return chain.records[static_cast<std::size_t>(chain.image)].data;
}

std::span<const std::uint8_t> SlotPaletteBytes(const SSHContainer& c, std::int32_t slotNumber) {
    if (c.layout == SSHLayout::Strict)
        return c.slots.at(static_cast<std::size_t>(slotNumber - 1)).palette.data;
    const SSHChain& chain = ChainOf(c, slotNumber);
    if (chain.palette < 0)
        return {};
    return chain.records[static_cast<std::size_t>(chain.palette)].data;
}

} // namespace morvane
