#pragma once

// The SSH image container ("SHPS"): reading a file into memory, the BMP writer and the
// extraction of every slot.
//
// File layout (all numbers little-endian):
//   header   16 bytes: magic[4], length (i32), count (i32), directory id[4]
//   directory count x 8 bytes: name[4], offset (i32) of the entry's slot
//   slot     at its entry's offset: image block, palette block, third block, then two
//            16-byte trailer records. A block is id (u8), size (u24, header included),
//            width (i16), height (i16), extra[8], then size - 16 bytes of data.

#include "ssh/BmpTemplate.h"
#include "ssh/CompactBytes.h"
#include "ssh/PaletteOrder.h"
#include "support/Bytes.h"
#include "support/Progress.h"
#include "support/WriteOutcome.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

class ByteSource;

struct SSHBlock {
    std::uint8_t id = 0;
    std::array<std::uint8_t, 3> size{};
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::array<std::uint8_t, 8> extra{};
    CompactBytes data;
    std::int64_t dataOffset = 0; // where data starts in the file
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

// The slots of a strict file, one for each directory entry (slot k is entry k's). An entry on
// the offset of the entry before it reads the very same bytes: after a read of headers it
// shares that entry's slot (shareLast), so that a file of many names on one slot costs 4 bytes
// an entry, not a slot each. Iterating visits each slot once, however many entries share it.
class SlotTable {
  public:
    std::size_t size() const { return index_.empty() ? slots_.size() : index_.size(); }
    bool empty() const { return size() == 0; }
    SSHSlot& operator[](std::size_t k) { return slots_[place(k)]; }
    const SSHSlot& operator[](std::size_t k) const { return slots_[place(k)]; }
    SSHSlot& at(std::size_t k) { return slots_[checked(k)]; }
    const SSHSlot& at(std::size_t k) const { return slots_[checked(k)]; }
    // The slot of the last entry.
    SSHSlot& back() { return slots_.back(); }
    const SSHSlot& back() const { return slots_.back(); }

    void push_back(SSHSlot slot) {
        if (!index_.empty())
            index_.push_back(static_cast<std::uint32_t>(slots_.size()));
        slots_.push_back(std::move(slot));
    }
    SSHSlot& emplace_back() {
        push_back({});
        return slots_.back();
    }
    // One more entry, on the slot of the entry before it.
    void shareLast() {
        if (index_.empty()) {
            index_.resize(slots_.size());
            for (std::size_t k = 0; k < index_.size(); ++k)
                index_[k] = static_cast<std::uint32_t>(k);
        }
        index_.push_back(static_cast<std::uint32_t>(slots_.size() - 1));
    }
    // Whether entry k reads the slot of entry k - 1.
    bool sharesWithPrevious(std::size_t k) const {
        return !index_.empty() && k > 0 && index_[k] == index_[k - 1];
    }
    void reserve(std::size_t n) { slots_.reserve(n); }
    // n entries: the first ones keep their slots, new ones get empty slots of their own.
    void resize(std::size_t n) {
        if (index_.empty()) {
            slots_.resize(n);
            return;
        }
        while (size() < n)
            emplace_back();
        if (n < size()) {
            index_.resize(n);
            slots_.resize(n == 0 ? 0 : index_.back() + std::size_t{1});
        }
    }
    void swap(SlotTable& other) noexcept {
        slots_.swap(other.slots_);
        index_.swap(other.index_);
    }

    // Each slot once.
    std::vector<SSHSlot>::iterator begin() { return slots_.begin(); }
    std::vector<SSHSlot>::iterator end() { return slots_.end(); }
    std::vector<SSHSlot>::const_iterator begin() const { return slots_.begin(); }
    std::vector<SSHSlot>::const_iterator end() const { return slots_.end(); }
    const SSHSlot* data() const { return slots_.data(); }

  private:
    std::size_t place(std::size_t k) const { return index_.empty() ? k : index_[k]; }
    std::size_t checked(std::size_t k) const {
        if (k >= size())
            throw std::out_of_range("no slot " + std::to_string(k + 1));
        return place(k);
    }
    std::vector<SSHSlot> slots_;
    std::vector<std::uint32_t> index_; // entry -> slot; empty while every entry has its own
};

struct SSHDirEntry {
    std::array<std::uint8_t, 4> name{};
    std::int32_t offset = 0;
};

// One record of a slot's chain, as the general reader finds it: a 16-byte header (id, 24-bit
// size, width, height, four 16-bit words) and its payload. A long-name record (0x70) has only
// the id and size: its text starts at +4, and its width, height and words stay 0. The id and
// the size share one 32-bit word, so that a record takes 40 bytes: a file may declare millions.
struct SSHRecord {
    std::uint32_t id : 8 = 0;
    std::uint32_t size : 24 = 0; // the size field: distance to the next record, 0 for the last
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::array<std::uint16_t, 4> words{}; // at +8, +10, +12, +14
    std::int64_t offset = 0;              // of the header, in the (unpacked) file
    CompactBytes data;                    // size - header bytes, or up to the end of the span;
                                          // after a read of headers a part of that, or nothing
    std::int64_t dataBytes = 0;           // that length, also when data was left in the file
};

// Bytes of a record's header: 4 for a long-name record (0x70), 16 for every other one.
constexpr std::int64_t RecordHeaderBytes(std::uint8_t id) {
    return (id & 0x7F) == 0x70 ? 4 : 16;
}

// Why a chain ended before its span did, kept as the numbers that say so (its text is made
// when it is shown: SlotProblem), so that a file of millions of broken chains costs a few
// bytes for each.
struct ChainProblem {
    enum class Kind : std::uint8_t {
        UnderHeader, // the record at `at` has size `bytes`, less than its header
        CutShort,    // the record at `at` (`id`) needs `bytes` more than its slot holds
        TooSmall,    // the slot at `at` holds `bytes`, too few for a record
        Outside,     // the entry's offset lies outside the slot data, `at` to `bytes`
    };
    Kind kind = Kind::TooSmall;
    std::uint8_t id = 0;
    std::int64_t at = 0;
    std::int64_t bytes = 0;
};

// A slot of the general layout: its records in file order, a run of the file's one record
// store (or of a loaded copy's own records, LoadedChain), and where its picture, palette and
// long name are among them.
struct SSHChain {
    std::span<const SSHRecord> records;
    std::int32_t image = -1;   // index of the picture record, -1 when the slot holds none
    std::int32_t palette = -1; // index of the first palette record, -1 when none
    std::int32_t name = -1;    // index of the long-name record (0x70), -1 when none
    std::uint32_t problem = 0; // why the chain ended before its span did: 0 when it did not,
                               // else 1 + its place in the file's ChainTable::problems()
    bool hasProblem() const { return problem != 0; }
};

// A chain with its own records (the data of its used records read from the file): a copy
// that a slot is written or shown from. It stays where it is made (chain.records points into
// records).
struct LoadedChain {
    SSHChain chain;
    std::vector<SSHRecord> records;
    LoadedChain() = default;
    LoadedChain(const LoadedChain&) = delete;
    LoadedChain& operator=(const LoadedChain&) = delete;
};

// The chains of a general file and which one each directory entry reads. Every record of the
// file sits in one store shared by all chains, every chain in one vector, and an entry costs
// a 4-byte index: entries on one offset share a chain. The store is shared by copies of the
// container and only read. distinct() gives each chain once; operator[] gives an entry's.
class ChainTable {
  public:
    struct Store {
        std::vector<SSHRecord> records;
        std::vector<SSHChain> chains;
        std::vector<ChainProblem> problems;
    };

    ChainTable() = default;
    ChainTable(std::shared_ptr<const Store> store, std::vector<std::uint32_t> index)
        : store_(std::move(store)), index_(std::move(index)) {}
    // A copy reads the file's own chains: the loaded copies that entries read for a while
    // belong to whoever redirected them, and may go before the copy does.
    ChainTable(const ChainTable& other) : store_(other.store_), index_(other.index_) {
        for (std::uint32_t& i : index_)
            i = other.original(i);
    }
    ChainTable& operator=(const ChainTable& other) {
        if (this != &other) {
            ChainTable copy(other);
            swap(copy);
        }
        return *this;
    }
    ChainTable(ChainTable&&) noexcept = default;
    ChainTable& operator=(ChainTable&&) noexcept = default;

    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // The chain of entry k.
    const SSHChain* operator[](std::size_t k) const { return chainAt(index_[k]); }
    const SSHChain* at(std::size_t k) const {
        if (k >= index_.size())
            throw std::out_of_range("no slot " + std::to_string(k + 1));
        return (*this)[k];
    }
    // Each chain once, however many entries share it.
    std::span<const SSHChain> distinct() const {
        return store_ ? std::span<const SSHChain>(store_->chains) : std::span<const SSHChain>();
    }
    std::span<const ChainProblem> problems() const {
        return store_ ? std::span<const ChainProblem>(store_->problems)
                      : std::span<const ChainProblem>();
    }
    std::size_t recordCount() const { return store_ ? store_->records.size() : 0; }
    // Bytes the table takes beyond its records' data.
    std::int64_t modelBytes() const {
        if (!store_)
            return 0;
        return static_cast<std::int64_t>(index_.capacity() * sizeof(std::uint32_t) +
                                          store_->records.capacity() * sizeof(SSHRecord) +
                                          store_->chains.capacity() * sizeof(SSHChain) +
                                          store_->problems.capacity() * sizeof(ChainProblem));
    }

    // Entry k reads `chain` (a copy with its data, which the caller keeps alive) until put
    // back; returns what it read before, for putBack.
    std::uint32_t redirect(std::size_t k, const SSHChain* chain) {
        const std::uint32_t was = index_.at(k);
        index_[k] = static_cast<std::uint32_t>(storeChains() + redirected_.size());
        redirected_.push_back({chain, was});
        ++redirects_;
        return was;
    }
    void putBack(std::size_t k, std::uint32_t was) {
        index_.at(k) = was;
        if (--redirects_ == 0)
            redirected_.clear();
    }

    // The same chain for every entry.
    friend bool operator==(const ChainTable& a, const ChainTable& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k])
                return false;
        return true;
    }

    void swap(ChainTable& other) noexcept {
        store_.swap(other.store_);
        index_.swap(other.index_);
        redirected_.swap(other.redirected_);
        std::swap(redirects_, other.redirects_);
    }

  private:
    std::size_t storeChains() const { return store_ ? store_->chains.size() : 0; }
    const SSHChain* chainAt(std::uint32_t i) const {
        const std::size_t n = storeChains();
        return i < n ? &store_->chains[i] : redirected_[i - n].first;
    }
    // The store's chain behind index i.
    std::uint32_t original(std::uint32_t i) const {
        const std::size_t n = storeChains();
        while (i >= n)
            i = redirected_[i - n].second;
        return i;
    }
    std::shared_ptr<const Store> store_;
    std::vector<std::uint32_t> index_;          // entry -> chain
    // Chains that entries read for a while, each with the index it stands in for.
    std::vector<std::pair<const SSHChain*, std::uint32_t>> redirected_;
    std::size_t redirects_ = 0;                 // entries that read one of them
};

// Which reader filled a container.
enum class SSHLayout : std::uint8_t { Strict, General };

struct SSHContainer {
    std::array<std::uint8_t, 4> magic{};
    std::int32_t fileLength = 0;
    std::int32_t count = 0;
    std::array<std::uint8_t, 4> directoryId{};
    std::vector<SSHDirEntry> entries;
    SlotTable slots;
    std::string path;
    std::string fileName;
    // Set by the general reader (the strict reader leaves Strict, no compression and no
    // chains). A general file leaves `slots` empty: each slot is its chain in `chains` (its
    // records' headers, and their data once read; SlotPictureSize gives the picture's size);
    // slots whose entries share an offset share one chain, so that an entry costs little more
    // than its 8 bytes.
    SSHLayout layout = SSHLayout::Strict;
    std::string compression; // "RefPack (10 FB)" for a file that was unpacked first
    ChainTable chains;
    // The slot (0-based) whose palette any slot of a general file may take, -1 when none; -2
    // until the general reader has worked it out, once for the file (looked up per slot, it
    // made every slot cost a pass over millions of entries).
    int palSlot = -2;
};

// Why the chain of slot slotNumber (1-based) of a general file ended before its span did, as
// the list and the writers tell it; empty when it did not, and in the strict layout.
std::string SlotProblem(const SSHContainer& container, std::int32_t slotNumber);

// Reads the whole file into `container`, replacing what it held. Every failure is thrown
// (FileAccessError, SshFormatError) with the file, the offset and what was wrong. Every
// count, offset and size is checked against the file before anything is allocated.
// After a failure the container holds what was read before it.
void ReadSSH(const std::string& path, SSHContainer& container);
// The same from any source of bytes; the source's name stands for the path.
void ReadSSH(ByteSource& source, SSHContainer& container);

// How much of a file a read keeps in memory. Headers: every header, count, offset and size is
// read and checked exactly as by a full read (the same file is refused with the same message),
// but the blocks' data is left in the file, to be read slot by slot (LoadSlotData) when it is
// written. One exception: a full read refuses a file whose slots overlap so much that holding
// every slot's data would take more than 4 times the file's size in memory (many directory
// entries on one large slot); a read of headers takes it, as it holds no data. Stream: the
// same as Headers, except that the general reader reads a compressed file whole (it is
// unpacked in memory anyway).
enum class ReadDepth { Everything, Headers, Stream };
void ReadSSH(ByteSource& source, SSHContainer& container, ReadDepth depth);

// Reads the data of the three blocks of a slot of a container read with Headers or Stream
// into `slot` (the container's own slot, or a scratch copy), reusing its buffers.
void LoadSlotData(ByteSource& source, const SSHContainer& container, std::int32_t slotNumber,
                  SSHSlot& slot);

// The same for many slots of one file: small slots are read a window of neighbours at a time.
class SlotLoader {
  public:
    explicit SlotLoader(ByteSource& source) : source_(source) {}
    void load(const SSHContainer& container, std::int32_t slotNumber, SSHSlot& slot);

  private:
    static constexpr std::int64_t kWindow = 1 << 20;
    ByteSource& source_;
    ByteBuffer window_;
    std::int64_t start_ = 0;
};

// bytes[0] + 256 * bytes[1] + 65536 * bytes[2].
std::int32_t ReadUInt24(std::span<const std::uint8_t, 3> bytes);

// One character per byte through Windows-1252, as UTF-8. Zero bytes stay as U+0000.
std::string SlotNameText(std::span<const std::uint8_t> bytes);

// Writes slot slotNumber (1-based) as an 8-bit BMP file with rows top to bottom, its palette
// put into linear order on the way (the container is only read). A template failure is
// thrown before outPath is touched; later failures are skipped and reported only in the
// result.
WriteOutcome SaveSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath);
WriteOutcome SaveSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const std::string& outPath, const BmpTemplate& bmpTemplate);

// The same BMP file as SaveSlotBMP writes, built in memory (for a preview that cannot be
// written to disk).
ByteBuffer EncodeSlotBMP(const SSHContainer& container, std::int32_t slotNumber,
                         const BmpTemplate& bmpTemplate);

// folder + separator + fileName "_" slotName + extension, with characters that a file name
// cannot hold replaced.
std::string SlotOutputPath(std::string_view folder, std::string_view fileName,
                           std::string_view slotName, std::string_view extension);

// Runs `write`, the writing of slot slotNumber of the file `file` to outPath, and makes every
// failure of that one slot its outcome: a picture that cannot be made, an encoder that refuses
// it, memory that runs out, anything else the core raises for it. The message names the file
// and the slot. Failures of the whole file or run (FileAccessError, SshFormatError,
// TemplateError) still reach the caller.
WriteOutcome WriteSlotGuarded(const std::string& file, std::int32_t slotNumber,
                              const std::string& outPath,
                              const std::function<WriteOutcome()>& write);

struct ExtractResult {
    int written = 0;
    int failed = 0;
    int withoutPicture = 0;          // palette-only and text-only slots: nothing to write
    std::string firstError;          // "PATH: reason" of the first slot that could not be written
    std::vector<std::string> errors; // every such failure, in slot order
    std::vector<std::string> notes;  // slots written with a note (WriteOutcome::note)
    bool cancelled = false;          // the progress sink asked to stop; later slots not written
    // The failure that ended the file's run before its last slot (it has shrunk or changed since
    // it was opened, it can no longer be read), with the counts above of what was done before
    // it; empty when the run went to its end.
    std::string fileError;

    // Counts the outcome of one slot's file.
    void add(const WriteOutcome& outcome) {
        if (outcome.written) {
            ++written;
            if (!outcome.note.empty())
                notes.push_back(outcome.note);
            return;
        }
        if (failed == 0)
            firstError = outcome.error;
        errors.push_back(outcome.error);
        ++failed;
    }
};

// Writes every slot as folder/fileName_NAME.bmp, driving the Slots bar and label of
// `progress` and letting events run once per slot. A missing template is thrown; slots whose
// file cannot be written are skipped and counted.
ExtractResult ExtractAllBMP(const SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump = {});

// Where the files of an extraction go: each slot's file is handed over as its output path and
// the routine that writes it, and put() returns what became of the file. Without a sink every
// file is written at once.
class SlotFileSink {
  public:
    virtual ~SlotFileSink() = default;
    // The path a slot's file is written under, given the one the extraction chose; the
    // default keeps it.
    virtual std::string placed(const std::string& path) { return path; }
    virtual WriteOutcome put(const std::string& path,
                             const std::function<WriteOutcome()>& write) = 0;
};

// The same with a template already loaded and an optional sink for the files.
// Stops before the next slot once progress.cancelled() says so.
ExtractResult ExtractAllBMP(const SSHContainer& container, const std::string& folder,
                            ProgressSink& progress, const EventPump& pump,
                            const BmpTemplate& bmpTemplate, SlotFileSink* sink = nullptr);

} // namespace morvane
