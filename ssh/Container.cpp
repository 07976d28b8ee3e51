/*
 * Turns what the SSH readers found into one Container of entries, slots, records and gaps with the
 * same shape for both layouts. ReadContainer runs the readers, unpacks a compressed file first,
 * and hands the result to Model, which fills the header fields and then picks ModelStrict or
 * ModelGeneral. Those two make the slots in file order and point the directory entries at them.
 * FindGaps runs last, over finished slots, and only while the model is still tiled.
 */
#include "Container.h"

#include "Compression.h"
#include "PixelFormats.h"
#include "SSHFile.h"
#include "support/Errors.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace morvane {

namespace {

constexpr std::int64_t kHeaderSize = 16;

// Record headers come out of one window of the content at a time: the headers of
// neighbouring small slots in one read, nothing of a large picture's data.
class HeaderReader {
  public:
    explicit HeaderReader(ByteSource& source) : source_(source) {}

    // The n bytes at offset (n at most 16); bytes past the end of the content read as zero.
    std::array<std::uint8_t, 16> at(std::int64_t offset, std::size_t n) {
        std::array<std::uint8_t, 16> out{};
        // Refills when the request is not wholly inside the window, also when it lies before it,
        // since strict slots are visited in directory order and may jump backwards. The new window
        // begins at offset itself.
        if (offset < start_ || offset + static_cast<std::int64_t>(n) > start_ + length_) {
            window_.resize(kWindow);
            start_ = offset;
            length_ = static_cast<std::int64_t>(source_.readAt(offset, window_.data(), kWindow));
        }
        // With 10 bytes left in the content and n = 16, have is 10 and the last 6 bytes of out
        // keep their zeros.
        const std::int64_t have = std::min<std::int64_t>(
            static_cast<std::int64_t>(n), std::max<std::int64_t>(0, start_ + length_ - offset));
        if (have > 0)
            std::memcpy(out.data(), window_.data() + (offset - start_),
                        static_cast<std::size_t>(have));
        return out;
    }

  private:
    static constexpr std::size_t kWindow = 64 * 1024;
    ByteSource& source_;
    ByteBuffer window_;
    std::int64_t start_ = 0;
    std::int64_t length_ = 0;
};

// headerBytes keeps its default of 16, so dataBytes must be passed without the header for end() to
// come out right.
ContainerRecord StrictRecord(HeaderReader& in, std::int64_t at, std::int64_t dataBytes,
                             RecordRole role) {
    ContainerRecord r;
    r.header = in.at(at, 16);
    r.id = r.header[0];
    r.role = role;
    r.offset = at;
    r.dataBytes = dataBytes;
    return r;
}

// The strict layout: a slot per distinct directory offset, five records each.
void ModelStrict(const SSHContainer& c, HeaderReader& in, Container& m) {
    std::map<std::int64_t, int> byStart;
    std::vector<std::int64_t> starts;
    for (const auto& e : c.entries)
        starts.push_back(e.offset);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const std::int64_t start = c.entries[k].offset;
        // Entries with the same offset share one slot, built from the first of them in directory
        // order.
        auto [it, added] = byStart.emplace(start, 0);
        if (added) {
            const SSHSlot& s = c.slots[k];
            ContainerSlot slot;
            slot.start = start;
            std::int64_t at = start;
            const SSHBlock* blocks[] = {&s.image, &s.palette, &s.thirdBlock};
            const RecordRole roles[] = {RecordRole::Picture, RecordRole::Palette,
                                        RecordRole::Other};
            for (int b = 0; b < 3; ++b) {
                // The size field counts the block's own 16-byte header, so n leads to the next
                // block and n - 16 is the data. A slot at 32 with sizes 272, 1040 and 16 has its
                // blocks at 32, 304 and 1344, its trailers at 1360 and 1376, and ends at 1392.
                const std::int64_t n = ReadUInt24(blocks[b]->size);
                slot.records.push_back(StrictRecord(in, at, n - 16, roles[b]));
                at += n;
            }
            for (int t = 0; t < 2; ++t) {
                slot.records.push_back(StrictRecord(in, at, 0, RecordRole::Trailer));
                at += 16;
            }
            slot.picture = 0;
            slot.palette = 1;
            auto next = std::upper_bound(starts.begin(), starts.end(), start);
            // The last slot takes everything up to the end of the content. Its end is never below
            // at, so the overlap test that follows can only fire for a slot that has a successor.
            slot.end = next == starts.end() ? std::max(at, m.contentBytes) : *next;
            if (at > slot.end) {
                slot.problem = "its blocks run into the slot at offset " + std::to_string(slot.end);
                m.tiled = false;
            }
            // This index counts in directory order and holds only until the slots are sorted;
            // place translates it afterwards.
            it->second = static_cast<int>(m.slots.size());
            m.slots.push_back(std::move(slot));
        }
    }
    // Slots were added in directory order; the model keeps them in file order.
    std::vector<int> order(m.slots.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return m.slots[a].start < m.slots[b].start; });
    // The inverse of order: old index to new. Starts 300, 100, 200 give order {1, 2, 0} and place
    // {2, 0, 1}, so the slot at 300 moves from index 0 to 2.
    std::vector<int> place(order.size());
    std::vector<ContainerSlot> sorted;
    for (std::size_t i = 0; i < order.size(); ++i) {
        place[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(m.slots[static_cast<std::size_t>(order[i])]));
    }
    m.slots = std::move(sorted);
    for (std::size_t k = 0; k < c.entries.size(); ++k)
        m.entries[k].slot = place[static_cast<std::size_t>(byStart[c.entries[k].offset])];
    // The slots are sorted by now, so checking the first is enough to find one that begins inside
    // the directory.
    if (!m.slots.empty() && m.slots.front().start < m.directoryEnd())
        m.tiled = false;
}

RecordRole RoleIn(const SSHChain& chain, std::size_t i) {
    const auto k = static_cast<int>(i);
    if (k == chain.image)
        return RecordRole::Picture;
    if (k == chain.palette)
        return RecordRole::Palette;
    if (k == chain.name)
        return RecordRole::LongName;
    return RecordRole::Other;
}

// The general layout: the readers' chains, one per distinct start.
void ModelGeneral(const SSHContainer& c, ByteSource& source, HeaderReader& in, Container& m) {
    std::map<const SSHChain*, int> byChain;
    struct Found {
        std::int64_t first;
        const SSHChain* second;
        std::size_t entry; // an entry that reads it
        bool operator<(const Found& o) const { return first < o.first; }
    };
    std::vector<Found> chains;
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const SSHChain* chain = c.chains[k];
        // A chain makes a slot only when its first record sits exactly at the entry's offset; an
        // entry whose chain gets no slot ends up with -1 below.
        if (chain->records.empty() || chain->records.front().offset != c.entries[k].offset)
            continue;
        // The 0 is a placeholder: the slot's index is known only after sorting by offset.
        if (byChain.emplace(chain, 0).second)
            chains.push_back({c.entries[k].offset, chain, k});
    }
    std::sort(chains.begin(), chains.end());
    // The end of the slot data: the header's length where the reader takes it.
    const std::int64_t dataEnd =
        c.fileLength >= m.directoryEnd() && c.fileLength <= m.contentBytes ? c.fileLength
                                                                           : m.contentBytes;
    for (std::size_t s = 0; s < chains.size(); ++s) {
        const SSHChain& chain = *chains[s].second;
        ContainerSlot slot;
        slot.start = chains[s].first;
        // If the header's length is taken as 4000 in a content of 4096 bytes, the last slot ends
        // at 4000 and FindGaps records the other 96 bytes as a gap.
        slot.end = s + 1 < chains.size() ? chains[s + 1].first : dataEnd;
        slot.picture = chain.image;
        slot.palette = chain.palette;
        slot.longName = chain.name;
        // SlotProblem counts slots from 1, hence the + 1.
        slot.problem = SlotProblem(c, static_cast<std::int32_t>(chains[s].entry + 1));
        for (std::size_t i = 0; i < chain.records.size(); ++i) {
            const SSHRecord& r = chain.records[i];
            ContainerRecord out;
            out.id = r.id;
            out.role = RoleIn(chain, i);
            // Must be set before the header is read and before dataOffset() is used, as both
            // depend on it.
            out.headerBytes = static_cast<std::uint8_t>(RecordHeaderBytes(r.id));
            out.header = in.at(r.offset, out.headerBytes);
            out.offset = r.offset;
            out.dataBytes = r.dataBytes;
            // Bit 0x80 marks compressed data, but 0xF0 is left out because its low bits are those
            // of a long name. Fewer than 2 bytes cannot hold a signature.
            if ((r.id & 0x80) && (r.id & 0x7F) != 0x70 && r.dataBytes >= 2) {
                std::uint8_t head[16] = {};
                const std::size_t got = source.readAt(
                    out.dataOffset(), head,
                    static_cast<std::size_t>(std::min<std::int64_t>(16, r.dataBytes)));
                const CompressionHeader ch =
                    ReadCompressionHeader(std::span<const std::uint8_t>(head, got));
                if (ch.compressed)
                    out.compression = ch.method;
            }
            slot.records.push_back(std::move(out));
        }
        // m.slots grows by one per pass, so s is also the index of the slot pushed next.
        byChain[chains[s].second] = static_cast<int>(s);
        m.slots.push_back(std::move(slot));
    }
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const SSHChain* chain = c.chains[k];
        auto it = byChain.find(chain);
        m.entries[k].slot = it == byChain.end() ? -1 : it->second;
    }
    // PalSlotIndex gives a directory entry, which is translated here to a slot index.
    if (const int k = PalSlotIndex(c); k >= 0)
        m.paletteSlot = m.entries[static_cast<std::size_t>(k)].slot;
}

// Every byte outside header, directory and records, in file order.
void FindGaps(Container& m) {
    std::int64_t at = m.directoryEnd();
    auto gap = [&](std::int64_t from, std::int64_t to) {
        // Touching or overlapping bounds add nothing, so no gap is ever empty.
        if (to > from)
            m.gaps.push_back({from, to - from});
    };
    for (const ContainerSlot& s : m.slots) {
        gap(at, s.start);
        at = s.records.empty() ? s.start : s.records.back().end();
        gap(at, s.end);
        // The cursor never moves back, even if the records reach beyond the slot's end.
        at = std::max(at, s.end);
    }
    gap(at, m.contentBytes);
}

void Model(const SSHContainer& c, ByteSource& content, Container& m) {
    m.layout = c.layout;
    m.magic = c.magic;
    m.length = c.fileLength;
    m.count = c.count;
    m.directoryId = c.directoryId;
    m.contentBytes = content.size();
    // The layout functions write entries[k].slot by index and use directoryEnd() and contentBytes,
    // so entries, count and contentBytes must be set before they run.
    m.entries.resize(c.entries.size());
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        m.entries[k].name = c.entries[k].name;
        m.entries[k].offset = c.entries[k].offset;
    }
    HeaderReader in(content);
    if (c.layout == SSHLayout::Strict)
        ModelStrict(c, in, m);
    else
        ModelGeneral(c, content, in, m);
    if (m.tiled)
        FindGaps(m);
}

} // namespace

Container ReadContainer(ByteSource& source, ByteBuffer& content) {
    content.clear();
    SSHContainer c;
    OpenSSH(source, c, ReadDepth::Headers);
    Container m;
    if (c.compression.empty()) {
        Model(c, source, m);
        return m;
    }
    // A compressed file: its model describes what it unpacks to.
    ByteBuffer packed(static_cast<std::size_t>(source.size()));
    if (source.readAt(0, packed.data(), packed.size()) != packed.size())
        throw SshFormatError(source.name(), 0, "file ends inside the compressed data");
    const CompressionHeader ch = ReadCompressionHeader(packed);
    // A 40,000-byte file may unpack to 16 MiB, since 300 times its size is only 12,000,000; at
    // 100,000 bytes the limit is 30,000,000.
    content = Decompress(packed, source.name(), FileUnpackLimit(packed.size()));
    MemorySource inner(content, source.name());
    SSHContainer unpacked;
    try {
        // The strict layout is tried first; only a format error leads to the general reader, whose
        // own error goes to the caller.
        ReadSSH(inner, unpacked, ReadDepth::Headers);
    } catch (const SshFormatError&) {
        ReadSSHGeneral(inner, unpacked, ReadDepth::Headers);
    }
    Model(unpacked, inner, m);
    // Filled in only here, so an empty method tells a file stored as it is. storedBytes is the
    // packed size, while contentBytes is the unpacked one.
    m.compression.method = ch.method;
    m.compression.signature = ch.signature;
    m.compression.prefixBytes = ch.prefixSize;
    m.compression.storedBytes = static_cast<std::int64_t>(packed.size());
    return m;
}

} // namespace morvane
