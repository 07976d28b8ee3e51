#include "ssh/Compression.h"

#include "support/Errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace morvane {
namespace {

enum class Family { None, RefPack, Huffman, BTree };

Family FamilyOf(std::uint8_t first) {
    switch (first) {
    case 0x10:
    case 0x11:
    case 0x90:
    case 0x91:
        return Family::RefPack;
    case 0x46:
    case 0x47:
        return Family::BTree;
    default:
        break;
    }
    const std::uint8_t low = first & 0x7F;
    if (low >= 0x30 && low <= 0x35)
        return Family::Huffman;
    return Family::None;
}

std::string HexByte(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string ByteText(unsigned value) {
    return "0x" + HexByte(value);
}

std::string SignatureText(std::uint16_t signature) {
    return HexByte(signature >> 8) + " " + HexByte(signature & 0xFF);
}

std::string MethodName(Family family, std::uint16_t signature) {
    const std::string sig = " (" + SignatureText(signature) + ")";
    switch (family) {
    case Family::RefPack:
        return "RefPack" + sig;
    case Family::Huffman: {
        const unsigned variant = ((signature >> 8) & 0x7F) >> 1; // 0x18, 0x19, 0x1A
        if (variant == 0x19)
            return "Huffman with delta" + sig;
        if (variant == 0x1A)
            return "Huffman with double delta" + sig;
        return "Huffman" + sig;
    }
    case Family::BTree:
        return "BTree" + sig;
    case Family::None:
        break;
    }
    return "unknown method" + sig;
}

std::uint64_t ReadBE(std::span<const std::uint8_t> data, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | data[at + i];
    return v;
}

CompressionHeader ParseAt(std::span<const std::uint8_t> data, std::size_t prefix) {
    CompressionHeader h;
    if (data.size() < prefix + 2)
        return h;
    const std::uint8_t first = data[prefix];
    h.signature = static_cast<std::uint16_t>((first << 8) | data[prefix + 1]);
    if (data[prefix + 1] != 0xFB)
        return h;
    const Family family = FamilyOf(first);
    h.method = MethodName(family, h.signature);
    if (family == Family::None)
        return h;
    h.compressed = true;
    h.supported = true;
    h.prefixSize = prefix;
    const std::size_t width = (family != Family::BTree && (first & 0x80)) ? 4 : 3;
    const std::size_t sizeAt = prefix + 2 + ((first & 0x01) ? width : 0);
    if (data.size() < sizeAt + width)
        return h; // headerSize 0: cut short
    h.unpackedSize = ReadBE(data, sizeAt, width);
    h.headerSize = sizeAt + width;
    return h;
}

[[noreturn]] void Fail(const std::string& name, std::uint64_t offset, const std::string& reason) {
    throw SshFormatError(name, static_cast<std::int64_t>(offset), reason);
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Copies `len` bytes from `dist` bytes back in the output to `d`. The source may overlap the
// destination (dist < len): the bytes then repeat with period dist, so the copy doubles a
// block that is already in place instead of going byte by byte.
inline void CopyBack(std::uint8_t* d, std::size_t dist, std::size_t len) {
    const std::uint8_t* s = d - dist;
    if (dist >= len) {
        std::memcpy(d, s, len);
        return;
    }
    if (dist == 1) {
        std::memset(d, *s, len);
        return;
    }
    std::size_t have = dist; // distance from s to d: always a multiple of the period
    while (len) {
        const std::size_t n = std::min(have, len);
        std::memcpy(d, s, n);
        d += n;
        len -= n;
        have += n;
    }
}

// ---------------------------------------------------------------------------------------------
// RefPack. Each command gives a number of literal bytes, copied from the input first, and then
// a back-reference (length, distance) into the output:
//   0x00-0x7F  2 bytes  0DDLLLPP dddddddd            P literals, 3-10 bytes, distance 1-1024
//   0x80-0xBF  3 bytes  10LLLLLL PPDDDDDD dddddddd   P literals, 4-67 bytes, distance 1-16384
//   0xC0-0xDF  4 bytes  110DLLPP dddddddd dddddddd llllllll
//                                                    P literals, 5-1028 bytes, distance 1-131072
//   0xE0-0xFB  1 byte   ((b & 0x1F) + 1) * 4 literals (4-112), no copy
//   0xFC-0xFF  1 byte   b & 3 literals, then the end of the stream

ByteBuffer UnpackRefPack(std::span<const std::uint8_t> data, const CompressionHeader& h,
                         const std::string& name) {
    const std::uint8_t* in = data.data();
    const std::size_t n = data.size();
    std::size_t ip = h.headerSize;
    const std::uint64_t bound = SaturatingMul(n - ip, kRefPackMaxRatio);
    if (h.unpackedSize > bound)
        Fail(name, h.prefixSize + 2,
             "declared unpacked size " + std::to_string(h.unpackedSize) + " cannot come from " +
                 std::to_string(n - ip) + " bytes of RefPack data (at most " +
                 std::to_string(bound) + ")");

    const std::size_t end = static_cast<std::size_t>(h.unpackedSize);
    ByteBuffer out;
    out.resize(end);
    std::uint8_t* op = out.data();
    std::size_t pos = 0;

    for (;;) {
        if (ip == n) {
            // Some encoders leave out the stop command: a stream that ends exactly at the
            // declared size is complete.
            if (pos == end)
                return out;
            Fail(name, ip,
                 "the data ends before the stop command, with " + std::to_string(pos) + " of " +
                     std::to_string(end) + " bytes unpacked");
        }
        const std::size_t at = ip;
        const std::uint8_t b0 = in[ip];
        std::size_t size = 1;
        std::size_t literals = 0;
        std::size_t length = 0;
        std::size_t dist = 0;
        bool stop = false;
        if (b0 < 0xE0) {
            size = b0 < 0x80 ? 2 : b0 < 0xC0 ? 3 : 4;
            if (n - ip < size)
                Fail(name, at,
                     "the data ends inside a " + std::to_string(size) + "-byte command (" +
                         ByteText(b0) + ")");
            const std::uint8_t b1 = in[ip + 1];
            if (b0 < 0x80) {
                literals = b0 & 3;
                length = ((b0 >> 2) & 7) + 3;
                dist = ((std::size_t(b0) & 0x60) << 3) + b1 + 1;
            } else if (b0 < 0xC0) {
                literals = b1 >> 6;
                length = (b0 & 0x3F) + 4;
                dist = ((std::size_t(b1) & 0x3F) << 8) + in[ip + 2] + 1;
            } else {
                literals = b0 & 3;
                length = ((std::size_t(b0) & 0x0C) << 6) + in[ip + 3] + 5;
                dist = ((std::size_t(b0) & 0x10) << 12) + (std::size_t(b1) << 8) + in[ip + 2] + 1;
            }
        } else if (b0 < 0xFC) {
            literals = ((b0 & 0x1F) + 1) * 4;
        } else {
            literals = b0 & 3;
            stop = true;
        }
        ip += size;

        if (literals) {
            if (n - ip < literals)
                Fail(name, at,
                     "a command takes " + std::to_string(literals) + " literal bytes but only " +
                         std::to_string(n - ip) + " remain in the data");
            if (end - pos < literals)
                Fail(name, at,
                     std::to_string(literals) +
                         " literal bytes run past the declared unpacked size " +
                         std::to_string(end));
            std::memcpy(op + pos, in + ip, literals);
            ip += literals;
            pos += literals;
        }
        if (stop) {
            if (pos != end)
                Fail(name, at,
                     "the stop command comes with " + std::to_string(pos) + " of " +
                         std::to_string(end) + " bytes unpacked: the output is short");
            return out; // whatever follows the stop command is not part of the stream
        }
        if (length) {
            if (dist > pos)
                Fail(name, at,
                     "a back-reference " + std::to_string(dist) +
                         " bytes back reaches before the start of the output (" +
                         std::to_string(pos) + " bytes so far)");
            if (end - pos < length)
                Fail(name, at,
                     "a copy of " + std::to_string(length) +
                         " bytes runs past the declared unpacked size " + std::to_string(end));
            CopyBack(op + pos, dist, length);
            pos += length;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Huffman. After the header, a bit stream read from the most significant bit of each byte:
//   8 bits      the escape ("clue") byte value
//   numbers     for code lengths 1, 2, ...: how many codes have that length, until the lengths
//               close a complete prefix code (canonical codes, assigned in order)
//   numbers     for each code in order, which byte it stands for: the count of still unused byte
//               values to skip, cyclically, from the previous one
//   codes       each code gives a byte, except the escape code, which is followed by a number:
//               N > 0 repeats the last byte N times; 0 is followed by one bit, 1 for the end of
//               the stream, 0 for 8 bits of one literal byte
// A number is k zero bits, a one bit and then k + 2 bits v: the value is v + 2^(k+2) - 4.
// The 32/33 variants then undo one delta pass over the output, 34/35 two.

class BitReader {
  public:
    BitReader(std::span<const std::uint8_t> data, std::size_t start)
        : data_(data), next_(start), consumed_(std::uint64_t{start} * 8) {}

    // The next k bits (k <= 32), as an unsigned number; bits past the data read as zero.
    std::uint32_t Peek(int k) {
        if (count_ < k)
            Refill();
        return static_cast<std::uint32_t>(buf_ >> (64 - k));
    }
    void Skip(int k) {
        buf_ <<= k;
        count_ -= k;
        consumed_ += static_cast<unsigned>(k);
    }
    std::uint32_t Get(int k) {
        if (k == 0)
            return 0;
        const std::uint32_t v = Peek(k);
        Skip(k);
        return v;
    }
    // True once more bits were taken than the data holds.
    bool Overrun() const { return consumed_ > std::uint64_t{data_.size()} * 8; }
    std::uint64_t ByteOffset() const {
        return std::min<std::uint64_t>(consumed_ / 8, data_.size());
    }

  private:
    void Refill() {
        if (data_.size() - std::min(next_, data_.size()) >= 8) {
            // Eight bytes at once; the bits below the whole bytes taken are loaded again next
            // time, so OR-ing them in now does no harm.
            std::uint64_t w = 0;
            for (int i = 0; i < 8; ++i)
                w = (w << 8) | data_[next_ + static_cast<std::size_t>(i)];
            buf_ |= w >> count_;
            next_ += static_cast<std::size_t>((63 - count_) >> 3);
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t b = next_ < data_.size() ? data_[next_] : 0;
            ++next_;
            buf_ |= b << (56 - count_);
            count_ += 8;
        }
    }

    std::span<const std::uint8_t> data_;
    std::size_t next_;
    std::uint64_t consumed_;
    std::uint64_t buf_ = 0;
    int count_ = 0;
};

class HuffmanDecoder {
  public:
    HuffmanDecoder(std::span<const std::uint8_t> data, const CompressionHeader& h,
                   const std::string& name)
        : name_(name), bits_(data, h.headerSize), end_(static_cast<std::size_t>(h.unpackedSize)),
          variant_(((h.signature >> 8) & 0x7F) >> 1) {}

    ByteBuffer Run() {
        ReadTables();
        ByteBuffer out;
        std::size_t pos = 0;
        for (;;) {
            CheckData();
            const std::size_t at = Offset();
            const unsigned symbol = NextSymbol();
            CheckData();
            if (symbol != clue_) {
                if (pos == out.size())
                    Put(out, pos, at, 1);
                out[pos++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            const std::uint64_t run = Number();
            if (run) {
                CheckData();
                if (pos == 0)
                    Fail(name_, at, "a run repeats the last byte before any byte was unpacked");
                if (run > end_ - pos)
                    Fail(name_, at,
                         "a run of " + std::to_string(run) +
                             " bytes runs past the declared unpacked size " + std::to_string(end_));
                Put(out, pos, at, static_cast<std::size_t>(run));
                std::memset(out.data() + pos, out[pos - 1], static_cast<std::size_t>(run));
                pos += static_cast<std::size_t>(run);
                continue;
            }
            if (bits_.Get(1)) {
                CheckData();
                if (pos != end_)
                    Fail(name_, at,
                         "the end code comes with " + std::to_string(pos) + " of " +
                             std::to_string(end_) + " bytes unpacked: the output is short");
                break;
            }
            const std::uint32_t literal = bits_.Get(8);
            CheckData();
            Put(out, pos, at, 1);
            out[pos++] = static_cast<std::uint8_t>(literal);
        }
        out.resize(pos);
        Undelta(out);
        return out;
    }

  private:
    static constexpr int kMaxBits = 16;
    static constexpr int kFastBits = 11;

    std::size_t Offset() const { return static_cast<std::size_t>(bits_.ByteOffset()); }

    void CheckData() {
        if (bits_.Overrun())
            Fail(name_, Offset(), "the data ends inside the Huffman stream");
    }

    std::uint64_t Number() {
        const std::size_t at = Offset();
        const std::uint32_t look = bits_.Peek(32);
        const int zeros = std::countl_zero(look);
        if (zeros > 28) {
            bits_.Skip(zeros);
            CheckData();
            Fail(name_, at, "a number in the Huffman stream is too long");
        }
        bits_.Skip(zeros + 1);
        const int width = zeros + 2;
        const std::uint64_t v = bits_.Get(width);
        return v + (std::uint64_t{1} << width) - 4;
    }

    void ReadTables() {
        clue_ = bits_.Get(8);
        unsigned codes = 0;
        std::uint32_t next = 0; // first code of the current length
        for (int len = 1;; ++len) {
            if (len > kMaxBits)
                Fail(name_, Offset(), "the Huffman code lengths do not close within 16 bits");
            next <<= 1;
            const std::size_t at = Offset();
            const std::uint64_t count = Number();
            CheckData();
            if (count > 256 - codes)
                Fail(name_, at, "the Huffman table declares more than 256 codes");
            first_[len] = next;
            index_[len] = codes;
            count_[len] = static_cast<unsigned>(count);
            codes += static_cast<unsigned>(count);
            next += static_cast<std::uint32_t>(count);
            if (next > (std::uint32_t{1} << len))
                Fail(name_, at, "the Huffman code lengths hold more codes than fit");
            if (count && next == (std::uint32_t{1} << len)) {
                maxLen_ = len;
                break;
            }
        }

        // Which byte each code stands for.
        std::array<bool, 256> used{};
        unsigned unused = 256;
        unsigned current = 255;
        bool clueCoded = false;
        for (unsigned i = 0; i < codes; ++i) {
            std::uint64_t skip = Number() % unused;
            CheckData();
            for (;;) {
                current = (current + 1) & 0xFF;
                if (!used[current]) {
                    if (skip == 0)
                        break;
                    --skip;
                }
            }
            used[current] = true;
            --unused;
            symbols_[i] = static_cast<std::uint8_t>(current);
            clueCoded = clueCoded || current == clue_;
        }
        if (!clueCoded)
            Fail(name_, Offset(),
                 "the Huffman table has no code for its escape byte " + ByteText(clue_) +
                     ", so the stream cannot end");

        // Codes up to kFastBits long decode with one table look-up.
        fastBits_ = std::min(maxLen_, kFastBits);
        fast_.assign(std::size_t{1} << fastBits_, 0);
        for (int len = 1; len <= fastBits_; ++len) {
            for (unsigned j = 0; j < count_[len]; ++j) {
                const std::uint32_t code = first_[len] + j;
                const std::uint16_t entry =
                    static_cast<std::uint16_t>(symbols_[index_[len] + j] | (len << 8));
                const int shift = fastBits_ - len;
                std::fill(fast_.begin() + (code << shift), fast_.begin() + ((code + 1) << shift),
                          entry);
            }
        }
    }

    unsigned NextSymbol() {
        const std::uint16_t entry = fast_[bits_.Peek(fastBits_)];
        if (entry) {
            bits_.Skip(entry >> 8);
            return entry & 0xFF;
        }
        const std::uint32_t look = bits_.Peek(maxLen_);
        for (int len = fastBits_ + 1; len <= maxLen_; ++len) {
            const std::uint32_t code = look >> (maxLen_ - len);
            if (code - first_[len] < count_[len]) {
                bits_.Skip(len);
                return symbols_[index_[len] + (code - first_[len])];
            }
        }
        return clue_; // not reached: the code is complete
    }

    // Makes room for n more bytes at pos, growing the buffer with what the stream really
    // produces (a short stream may declare a large size), never beyond the declared size.
    void Put(ByteBuffer& out, std::size_t pos, std::size_t at, std::size_t n) {
        if (n > end_ - pos)
            Fail(name_, at,
                 "the data continues past the declared unpacked size " + std::to_string(end_));
        if (out.size() - pos >= n)
            return;
        std::size_t grown = std::max({out.size() * 2, pos + n, std::size_t{1} << 16});
        out.resize(std::min(grown, end_));
    }

    void Undelta(ByteBuffer& out) const {
        if (variant_ == 0x19) {
            std::uint8_t sum = 0;
            for (auto& b : out)
                b = sum = static_cast<std::uint8_t>(sum + b);
        } else if (variant_ == 0x1A) {
            std::uint8_t step = 0;
            std::uint8_t value = 0;
            for (auto& b : out) {
                step = static_cast<std::uint8_t>(step + b);
                b = value = static_cast<std::uint8_t>(value + step);
            }
        }
    }

    const std::string& name_;
    BitReader bits_;
    std::size_t end_;
    unsigned variant_;
    unsigned clue_ = 0;
    int maxLen_ = 0;
    int fastBits_ = 0;
    std::array<std::uint32_t, kMaxBits + 1> first_{};
    std::array<unsigned, kMaxBits + 1> index_{};
    std::array<unsigned, kMaxBits + 1> count_{};
    std::array<std::uint8_t, 256> symbols_{};
    std::vector<std::uint16_t> fast_;
};

// ---------------------------------------------------------------------------------------------
// BTree. After the header: the escape byte, a count of pair codes and for each three bytes
// (code, left, right). In the stream a pair code stands for its left and then its right
// expansion (recursively), the escape byte followed by a non-zero byte for that byte itself,
// the escape byte followed by 0 for the end, and any other byte for itself.

ByteBuffer UnpackBTree(std::span<const std::uint8_t> data, const CompressionHeader& h,
                       const std::string& name) {
    enum Kind : std::uint8_t { Leaf, Pair, Escape };
    const std::uint8_t* in = data.data();
    const std::size_t n = data.size();
    std::size_t ip = h.headerSize;
    if (n - ip < 2)
        Fail(name, n, "the data ends inside the BTree pair table");
    std::array<Kind, 256> kind{};
    std::array<std::uint8_t, 256> left{};
    std::array<std::uint8_t, 256> right{};
    const std::uint8_t clue = in[ip++];
    kind[clue] = Escape;
    const unsigned pairs = in[ip++];
    if ((n - ip) / 3 < pairs)
        Fail(name, n, "the data ends inside the BTree pair table");
    for (unsigned i = 0; i < pairs; ++i, ip += 3) {
        kind[in[ip]] = Pair; // a pair code may take over the escape byte
        left[in[ip]] = in[ip + 1];
        right[in[ip]] = in[ip + 2];
    }

    // Expansion lengths, refusing cycles and pairs built on the escape byte.
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 48;
    std::array<std::uint64_t, 256> length{};
    std::array<std::uint8_t, 256> state{}; // 0 not seen, 1 on the path, 2 done
    const std::size_t tableAt = h.headerSize + 2;
    auto measure = [&](auto& self, unsigned code) -> std::uint64_t {
        if (kind[code] == Leaf)
            return 1;
        if (kind[code] == Escape)
            Fail(name, tableAt, "a BTree pair refers to the escape byte " + ByteText(code));
        if (state[code] == 2)
            return length[code];
        if (state[code] == 1)
            Fail(name, tableAt, "the BTree pair " + ByteText(code) + " contains itself");
        state[code] = 1;
        const std::uint64_t sum = self(self, left[code]) + self(self, right[code]);
        state[code] = 2;
        return length[code] = std::min(sum, kHuge);
    };
    std::uint64_t longest = 1;
    for (unsigned code = 0; code < 256; ++code)
        if (kind[code] == Pair)
            longest = std::max(longest, measure(measure, code));

    const std::uint64_t bound = SaturatingMul(n - ip, longest);
    if (h.unpackedSize > bound)
        Fail(name, h.prefixSize + 2,
             "declared unpacked size " + std::to_string(h.unpackedSize) + " cannot come from " +
                 std::to_string(n - ip) + " bytes of BTree data (at most " + std::to_string(bound) +
                 ")");

    const std::size_t end = static_cast<std::size_t>(h.unpackedSize);
    ByteBuffer out;
    out.resize(end);
    std::size_t pos = 0;
    std::array<std::uint8_t, 512> stack{};
    auto pastEnd = [&](std::size_t at) {
        Fail(name, at, "the data continues past the declared unpacked size " + std::to_string(end));
    };
    for (;;) {
        if (ip == n) {
            if (pos == end)
                return out; // a table whose pairs took over the escape byte has no end code
            Fail(name, ip,
                 "the data ends before the end code, with " + std::to_string(pos) + " of " +
                     std::to_string(end) + " bytes unpacked");
        }
        const std::size_t at = ip;
        const std::uint8_t b = in[ip++];
        if (kind[b] == Leaf) {
            if (pos == end)
                pastEnd(at);
            out[pos++] = b;
        } else if (kind[b] == Pair) {
            if (length[b] > end - pos)
                pastEnd(at);
            std::size_t sp = 0;
            stack[sp++] = b;
            while (sp) {
                const std::uint8_t c = stack[--sp];
                if (kind[c] == Pair) {
                    stack[sp++] = right[c];
                    stack[sp++] = left[c];
                } else {
                    out[pos++] = c;
                }
            }
        } else {
            if (ip == n)
                Fail(name, at, "the data ends after the BTree escape byte");
            const std::uint8_t literal = in[ip++];
            if (literal == 0) {
                if (pos != end)
                    Fail(name, at,
                         "the end code comes with " + std::to_string(pos) + " of " +
                             std::to_string(end) + " bytes unpacked: the output is short");
                return out;
            }
            if (pos == end)
                pastEnd(at);
            out[pos++] = literal;
        }
    }
}

} // namespace

CompressionHeader ReadCompressionHeader(std::span<const std::uint8_t> data) {
    CompressionHeader h = ParseAt(data, 0);
    if (h.compressed || data.size() < 6)
        return h;
    // A DBPF entry: the length of the entry, little-endian, in front of a RefPack header.
    if (data[5] == 0xFB && FamilyOf(data[4]) == Family::RefPack) {
        const std::uint64_t length = std::uint64_t{data[0]} | (std::uint64_t{data[1]} << 8) |
                                     (std::uint64_t{data[2]} << 16) |
                                     (std::uint64_t{data[3]} << 24);
        if (length == data.size() || length + 4 == data.size())
            return ParseAt(data, 4);
    }
    return h;
}

ByteBuffer Decompress(std::span<const std::uint8_t> data, const std::string& name,
                      std::uint64_t maxUnpacked) {
    const CompressionHeader h = ReadCompressionHeader(data);
    if (!h.compressed) {
        if (data.size() >= 2 && data[1] == 0xFB)
            Fail(name, 0,
                 "compressed with an unsupported method (" + SignatureText(h.signature) + ")");
        Fail(name, 0,
             data.size() < 2 ? "too short to hold a compression header"
                             : "does not start with an EA compression signature (xx FB)");
    }
    if (!h.supported)
        Fail(name, h.prefixSize,
             "compressed with an unsupported method (" + SignatureText(h.signature) + ")");
    if (h.headerSize == 0)
        Fail(name, data.size(), "the data ends inside the " + h.method + " header");
    if (h.unpackedSize > maxUnpacked)
        Fail(name, h.prefixSize + 2,
             "declared unpacked size " + std::to_string(h.unpackedSize) +
                 " is above the limit of " + std::to_string(maxUnpacked) + " bytes");
    if (h.unpackedSize > std::numeric_limits<std::size_t>::max())
        Fail(name, h.prefixSize + 2,
             "declared unpacked size " + std::to_string(h.unpackedSize) +
                 " does not fit in memory");

    switch (FamilyOf(static_cast<std::uint8_t>(h.signature >> 8))) {
    case Family::RefPack:
        return UnpackRefPack(data, h, name);
    case Family::Huffman:
        return HuffmanDecoder(data, h, name).Run();
    case Family::BTree:
        return UnpackBTree(data, h, name);
    case Family::None:
        break;
    }
    Fail(name, h.prefixSize,
         "compressed with an unsupported method (" + SignatureText(h.signature) + ")");
}

} // namespace morvane

namespace morvane {

// ---------------------------------------------------------------------------------------------
// RefPack packing.
//
// The match finder keeps, for each hash of three bytes, a binary tree of the earlier positions
// with that hash (see MatchFinder). At each position it reports the longest match it meets
// within each distance the commands can reach (1,024, 16,384 and 131,072), which fixes what a
// copy of every length costs there: 2, 3 or 4 bytes.
//
// The parse is the cheapest path through a block of the input: each position is reached
// either by a literal (one byte, plus a run command each time a run of literals reaches 4,
// 116, 228, ... since the last copy, as runs go out 112 at a time and the last 0-3 ride on the
// next command) or by a copy from an earlier position. A match of `kNiceLength` bytes or more
// is taken at once and the positions it covers are not looked at: long runs and repeats cost
// little time.

namespace {

constexpr std::uint32_t kWindow = 131072;
constexpr std::uint32_t kMaxCopy = 1028;
constexpr std::uint32_t kNiceLength = 256;
constexpr int kSkipDepth = 8;
constexpr std::uint32_t kSkipOrder = 32;
constexpr int kHashBits = 17;
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;
constexpr std::size_t kParseBlock = std::size_t{1} << 18;

// The form a copy takes, by its bytes: 2 (short), 3 (medium), 4 (long); 0 where none can.
constexpr int CopyCost(std::uint32_t length, std::uint32_t dist) {
    if (length >= 3 && length <= 10 && dist <= 1024)
        return 2;
    if (length >= 4 && length <= 67 && dist <= 16384)
        return 3;
    if (length >= 5 && length <= kMaxCopy && dist <= kWindow)
        return 4;
    return 0;
}

inline std::uint32_t Hash3(const std::uint8_t* p, int bits) {
    const std::uint32_t v =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (v * 2654435761u) >> (32 - bits);
}

// How many bytes at a and b agree, up to cap.
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t cap) {
    std::uint32_t n = 0;
    while (n + 8 <= cap) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            const std::uint64_t diff = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<std::uint32_t>(std::countr_zero(diff) >> 3);
            else
                return n + static_cast<std::uint32_t>(std::countl_zero(diff) >> 3);
        }
        n += 8;
    }
    while (n < cap && a[n] == b[n])
        ++n;
    return n;
}

struct Matches {
    // The longest match within 1,024, 16,384 and 131,072 bytes back, and its distance.
    std::array<std::uint32_t, 3> length{};
    std::array<std::uint32_t, 3> dist{};
};

// A binary tree of the earlier positions with the same three bytes, ordered by the bytes that
// follow them, rebuilt with each position as its new root: the walk from the root meets ever
// longer matches, at most `depth` steps (a walk cut short drops the older part of the tree).
// Its slots hold the last 262,144 positions, so that none within a copy's reach of 131,072 is
// overwritten. The positions inside a long copy, which the parse skips, are put in with a
// short walk (kSkipDepth steps, ordered by kSkipOrder bytes).
class MatchFinder {
  public:
    MatchFinder(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(size),
          // Small inputs get small tables: every position still has a slot of its own.
          hashBits_(std::clamp(static_cast<int>(std::bit_width(size)), 8, kHashBits)),
          treeMask_(std::bit_ceil(std::clamp<std::size_t>(size, 1, kTreeSize)) - 1),
          head_(std::size_t{1} << hashBits_, kNoPosition), left_(treeMask_ + 1, kNoPosition),
          right_(treeMask_ + 1, kNoPosition) {}

    // Adds position i (after every position added before) and returns its matches of at most
    // cap bytes.
    Matches Insert(std::size_t i, std::uint32_t cap, int depth, std::uint32_t order) {
        Matches m;
        if (i + 3 > size_)
            return m;
        const std::uint8_t* here = data_ + i;
        // The tree is ordered by up to `order` bytes, whatever the caller may use here; a match
        // that long is taken as it is (the older position leaves the tree), and lengthened
        // once the walk is done.
        const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(order, size_ - i));
        std::uint32_t& h = head_[Hash3(here, hashBits_)];
        std::uint32_t cur = h;
        h = static_cast<std::uint32_t>(i);
        std::uint32_t* smaller = &left_[i & treeMask_]; // where the next smaller node goes
        std::uint32_t* larger = &right_[i & treeMask_];
        std::uint32_t lenSmaller = 0, lenLarger = 0;
        for (int step = 0;; ++step) {
            if (cur == kNoPosition || i - cur > kWindow || step == depth) {
                *smaller = *larger = kNoPosition;
                break;
            }
            const std::uint8_t* there = data_ + cur;
            std::uint32_t len = std::min(lenSmaller, lenLarger);
            len += MatchLength(there + len, here + len, limit - len);
            const auto dist = static_cast<std::uint32_t>(i - cur);
            const std::uint32_t usable = std::min(len, cap);
            for (int k = dist <= 1024 ? 0 : dist <= 16384 ? 1 : 2; k < 3; ++k)
                if (usable > m.length[static_cast<std::size_t>(k)]) {
                    m.length[static_cast<std::size_t>(k)] = usable;
                    m.dist[static_cast<std::size_t>(k)] = dist;
                }
            const std::size_t slot = cur & treeMask_;
            if (len == limit) { // equal as far as can be told: cur's place is taken over
                *smaller = left_[slot];
                *larger = right_[slot];
                break;
            }
            if (there[len] < here[len]) {
                *smaller = cur;
                smaller = &right_[slot];
                cur = *smaller;
                lenSmaller = len;
            } else {
                *larger = cur;
                larger = &left_[slot];
                cur = *larger;
                lenLarger = len;
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t& len = m.length[k];
            if (len < 3)
                len = 0;
            else if (len == limit && cap > len)
                len += MatchLength(here - m.dist[k] + len, here + len, cap - len);
        }
        return m;
    }

  private:
    static constexpr std::size_t kTreeSize = std::size_t{2} * kWindow;
    const std::uint8_t* data_;
    std::size_t size_;
    int hashBits_;
    std::size_t treeMask_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> left_;
    std::vector<std::uint32_t> right_;
};

class RefPackPacker {
  public:
    RefPackPacker(std::span<const std::uint8_t> data, int depth, ByteBuffer& out)
        : data_(data.data()), n_(data.size()), depth_(std::max(depth, 1)),
          finder_(data.data(), data.size()), out_(out) {}

    void Run() {
        std::vector<Node> nodes;
        for (std::size_t start = 0; start < n_;) {
            const std::size_t end = std::min(n_, start + kParseBlock);
            ParseBlock(start, end, nodes);
            start = end;
        }
        Finish();
    }

  private:
    // How the cheapest path reaches a position: from a literal (len 0) or a copy.
    struct Node {
        std::uint32_t price = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t literals = 0; // literals since the last copy on that path
        std::uint32_t len = 0;
        std::uint32_t dist = 0;
    };
    struct Copy {
        std::size_t at = 0; // where its literals begin
        std::size_t pos = 0;
        std::uint32_t len = 0, dist = 0;
    };

    static std::uint32_t LiteralPrice(std::uint32_t literalsAfter) {
        return 1 + (literalsAfter >= 4 && (literalsAfter - 4) % 112 == 0 ? 1 : 0);
    }

    void ParseBlock(std::size_t start, std::size_t end, std::vector<Node>& nodes) {
        const std::size_t span = end - start;
        nodes.assign(span + 1, Node{});
        nodes[0].price = 0;
        nodes[0].literals = static_cast<std::uint32_t>(start - litStart_);
        // In the last block no copy reaches the last byte: the stop command carries it.
        const std::size_t copyEnd = end == n_ ? n_ - 1 : end;
        std::size_t j = 0;
        while (j < span) {
            const std::size_t pos = start + j;
            const Node here = nodes[j];
            Relax(nodes[j + 1], here.price + LiteralPrice(here.literals + 1), here.literals + 1, 0,
                  0);
            const std::uint32_t cap =
                pos < copyEnd
                    ? static_cast<std::uint32_t>(std::min<std::size_t>(kMaxCopy, copyEnd - pos))
                    : 0;
            const Matches m = finder_.Insert(pos, cap, depth_, kNiceLength);
            const std::uint32_t longest = m.length[2];
            if (longest < 3) {
                ++j;
                continue;
            }
            // Each length goes out in the cheapest form whose reach holds a match that long.
            std::uint32_t len = 3;
            const std::array<std::uint32_t, 3> least{3, 4, 5}, most{10, 67, 67};
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t top = std::min(m.length[k], most[k]);
                const std::uint32_t price = here.price + 2 + static_cast<std::uint32_t>(k);
                for (len = std::max(len, least[k]); len <= top; ++len)
                    Relax(nodes[j + len], price, 0, len, m.dist[k]);
            }
            if (longest > 67)
                Relax(nodes[j + longest], here.price + 4, 0, longest, m.dist[2]);
            if (longest >= kNiceLength) {
                for (std::uint32_t k = 1; k < longest; ++k)
                    finder_.Insert(pos + k, 0, kSkipDepth, kSkipOrder);
                j += longest;
                continue;
            }
            ++j;
        }

        // Back from the block's end along the cheapest path, then out in order.
        path_.clear();
        for (std::size_t t = span; t > 0;) {
            const Node& node = nodes[t];
            if (node.len) {
                path_.push_back({0, start + t - node.len, node.len, node.dist});
                t -= node.len;
            } else {
                --t;
            }
        }
        for (auto it = path_.rbegin(); it != path_.rend(); ++it)
            Emit(*it);
    }

    static void Relax(Node& node, std::uint32_t price, std::uint32_t literals, std::uint32_t len,
                      std::uint32_t dist) {
        if (price < node.price)
            node = {price, literals, len, dist};
    }

    // Holds each copy back until the next one, so that the last can still give up a byte to
    // the stop command.
    void Emit(Copy copy) {
        if (pending_)
            Write(*pending_);
        copy.at = litStart_;
        pending_ = copy;
        litStart_ = copy.pos + copy.len;
    }

    void Runs(std::size_t from, std::size_t to) {
        while (to - from >= 4) {
            const std::size_t k = std::min<std::size_t>(112, (to - from) & ~std::size_t{3});
            out_.push_back(static_cast<std::uint8_t>(0xE0 | (k / 4 - 1)));
            out_.insert(out_.end(), data_ + from, data_ + from + k);
            from += k;
        }
    }

    void Write(const Copy& c) {
        Runs(c.at, c.pos);
        const std::size_t carried = (c.pos - c.at) & 3;
        const std::uint8_t* lit = data_ + c.pos - carried;
        const std::uint32_t d = c.dist - 1;
        const auto p = static_cast<std::uint32_t>(carried);
        switch (CopyCost(c.len, c.dist)) {
        case 2:
            out_.push_back(static_cast<std::uint8_t>(((d >> 8) << 5) | ((c.len - 3) << 2) | p));
            out_.push_back(static_cast<std::uint8_t>(d & 0xFF));
            break;
        case 3:
            out_.push_back(static_cast<std::uint8_t>(0x80 | (c.len - 4)));
            out_.push_back(static_cast<std::uint8_t>((p << 6) | (d >> 8)));
            out_.push_back(static_cast<std::uint8_t>(d & 0xFF));
            break;
        default: {
            const std::uint32_t l = c.len - 5;
            out_.push_back(
                static_cast<std::uint8_t>(0xC0 | ((d >> 16) << 4) | ((l >> 8) << 2) | p));
            out_.push_back(static_cast<std::uint8_t>((d >> 8) & 0xFF));
            out_.push_back(static_cast<std::uint8_t>(d & 0xFF));
            out_.push_back(static_cast<std::uint8_t>(l & 0xFF));
            break;
        }
        }
        out_.insert(out_.end(), lit, lit + carried);
    }

    void Finish() {
        // A tail of a multiple of 4 literals would leave the stop command empty, and a stream
        // cut just before it would still unpack. The last copy gives up its last byte where a
        // shorter copy is still a command, or else becomes literals where that leaves a tail
        // that is not a multiple of 4.
        if (pending_ && (n_ - litStart_) % 4 == 0) {
            if (CopyCost(pending_->len - 1, pending_->dist)) {
                --pending_->len;
                --litStart_;
            } else if ((n_ - pending_->at) % 4 != 0) {
                litStart_ = pending_->at;
                pending_.reset();
            }
        }
        if (pending_)
            Write(*pending_);
        Runs(litStart_, n_);
        const std::size_t tail = (n_ - litStart_) & 3;
        out_.push_back(static_cast<std::uint8_t>(0xFC | tail));
        out_.insert(out_.end(), data_ + n_ - tail, data_ + n_);
    }

    const std::uint8_t* data_;
    std::size_t n_;
    int depth_;
    MatchFinder finder_;
    ByteBuffer& out_;
    std::size_t litStart_ = 0; // first literal not yet sent
    std::optional<Copy> pending_;
    std::vector<Copy> path_;
};

void PutBE(ByteBuffer& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

ByteBuffer CompressRefPack(std::span<const std::uint8_t> data, const RefPackSettings& settings) {
    std::uint8_t flags = settings.flags;
    if (FamilyOf(flags) != Family::RefPack)
        throw CompressionError("RefPack header " + ByteText(flags) +
                               " FB is not one of 10, 11, 90, 91");
    if (data.size() > 0xFFFFFFFFu)
        throw CompressionError("RefPack cannot hold " + std::to_string(data.size()) +
                               " bytes: its size field ends at 4,294,967,295");
    if (data.size() > 0xFFFFFF)
        flags |= 0x80;

    ByteBuffer body;
    body.reserve(data.size() + data.size() / 64 + 16);
    RefPackPacker(data, settings.searchDepth, body).Run();

    // The header; a compressed size past 3 bytes widens both fields.
    std::size_t width = (flags & 0x80) ? 4 : 3;
    const auto headerSize = [&] { return 2 + ((flags & 0x01) ? 2 * width : width); };
    if ((flags & 0x01) && width == 3 && headerSize() + body.size() > 0xFFFFFF) {
        flags |= 0x80;
        width = 4;
    }
    const std::uint64_t streamSize = headerSize() + body.size();
    const std::size_t prefix = settings.dbpfPrefix ? 4 : 0;
    if (streamSize + prefix > 0xFFFFFFFFu && (settings.dbpfPrefix || (flags & 0x01)))
        throw CompressionError("a RefPack stream of " + std::to_string(streamSize) +
                               " bytes does not fit its 4-byte size field");
    ByteBuffer out;
    out.reserve(static_cast<std::size_t>(streamSize) + prefix);
    if (settings.dbpfPrefix) {
        const std::uint64_t total = streamSize + prefix;
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    }
    out.push_back(flags);
    out.push_back(0xFB);
    if (flags & 0x01)
        PutBE(out, streamSize, width);
    PutBE(out, data.size(), width);
    out.insert(out.end(), body.begin(), body.end());
    FreeMemory(body);

    // The check: the stream must give back exactly the input.
    ByteBuffer back;
    try {
        back = Decompress(out, "RefPack packer", data.size());
    } catch (const SshFormatError& e) {
        throw CompressionError("internal error: the packed RefPack stream is refused by the "
                               "unpacker: " +
                               e.reason());
    }
    if (back.size() != data.size() || !std::equal(back.begin(), back.end(), data.begin())) {
        const auto at = std::mismatch(back.begin(), back.end(), data.begin(), data.end());
        throw CompressionError("internal error: the packed RefPack stream unpacks to other bytes "
                               "(first difference at byte " +
                               std::to_string(at.first - back.begin()) + ")");
    }
    return out;
}

} // namespace morvane
