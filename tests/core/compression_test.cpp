/*
 * Tests header reading and unpacking for RefPack, Huffman and BTree data. Streams written out by
 * hand pin the formats down without help from the encoders; round trips through the test encoders
 * then cover larger data, and the encoders' statistics show that the intended commands really
 * occurred. Broken, cut or oversized input must end in an SshFormatError. Decoding goes through
 * Unpack, which supplies the file name that errors must report and a default size limit.
 */
#include "fixtures/EaCodecBuilders.h"
#include "fixtures/RefPackBuilder.h"
#include "fixtures/TestData.h"
#include "ssh/Compression.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// Data that calls for every RefPack command: noise (literal runs), repeats a few bytes back
// (short copies), a chunk from some kilobytes back (medium), a long chunk from far back
// (long), runs and short periods (overlapping copies), and two odd bytes at the end (literals
// on the stop command).
Bytes MixedData() {
    Bytes d = Noise(70000, 1);
    Append(d, ToBytes("the cat sat on the mat; the cat sat on the hat. "));
    // The range is copied into a temporary first, because appending may move d's storage and leave
    // iterators into it dangling.
    Append(d, Bytes(d.begin() + 60000, d.begin() + 60040)); // 40 bytes from ~10 KB back
    Append(d, Bytes(d.begin() + 1000, d.begin() + 1900));   // 900 bytes from ~69 KB back
    Append(d, Bytes(3000, 'z'));
    for (int i = 0; i < 200; ++i)
        Append(d, ToBytes("abc"));
    // Literal runs carry a multiple of four bytes. These 36 fit that, so the two bytes added next
    // are left over for the stop command, which can carry up to three.
    Append(d, Noise(36, 2));
    Append(d, ToBytes({0xF1, 0x07}));
    return d;
}

// The default limit of 4 GiB is above the sizes declared in these tests, so the limit matters just
// where a test passes its own.
ByteBuffer Unpack(const Bytes& in, std::uint64_t maxUnpacked = std::uint64_t{1} << 32) {
    return Decompress(std::span<const std::uint8_t>(in.data(), in.size()), "test.qfs", maxUnpacked);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string Text(const ByteBuffer& b) {
    return std::string(b.begin(), b.end());
}

// A header without a compressed size: first byte, 0xFB, then the unpacked size in three bytes,
// highest first. Size 6 gives 00 00 06. Bits above the 24th are dropped, so larger sizes need
// another header form.
Bytes Header5(int first, std::uint32_t size) {
    return ToBytes({first, 0xFB, int(size >> 16) & 0xFF, int(size >> 8) & 0xFF, int(size) & 0xFF});
}

// Takes a by value, so a shared piece can be joined into many inputs without being changed.
Bytes Cat(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}

// --- headers ------------------------------------------------------------------------------

TEST(CompressionHeader, ReadsEveryDocumentedLayout) {
    // One header and the fields it must give. headerSize counts from the start of the input and
    // includes the prefix: with a 4-byte prefix and a 5-byte header it is 9.
    struct Case {
        const char* what;
        Bytes bytes;
        bool compressed;
        std::uint16_t signature;
        const char* method;
        std::uint64_t unpacked;
        std::size_t headerSize;
        std::size_t prefix;
    };
    // In the first byte, bit 0 adds a compressed size before the unpacked one and bit 7 widens
    // both from 3 to 4 bytes. So 11 FB takes 2 + 3 + 3 = 8 bytes and 91 FB takes 2 + 4 + 4 = 10.
    // The DBPF prefix is stored lowest byte first and may count all 10 bytes or the 6 after it. A
    // prefix of 7 matches neither, so the signature is read from the very first bytes as 0x0700.
    const std::vector<Case> cases = {
        {"10 FB", ToBytes({0x10, 0xFB, 0x01, 0x02, 0x03, 0xFC}), true, 0x10FB, "RefPack (10 FB)",
         0x010203, 5, 0},
        {"11 FB skips the compressed size", ToBytes({0x11, 0xFB, 9, 9, 9, 0x00, 0x01, 0x02}), true,
         0x11FB, "RefPack (11 FB)", 0x102, 8, 0},
        {"90 FB has 4-byte sizes", ToBytes({0x90, 0xFB, 0x01, 0x00, 0x00, 0x00}), true, 0x90FB,
         "RefPack (90 FB)", 0x01000000, 6, 0},
        {"91 FB", ToBytes({0x91, 0xFB, 9, 9, 9, 9, 0x00, 0x00, 0x10, 0x00}), true, 0x91FB,
         "RefPack (91 FB)", 0x1000, 10, 0},
        {"DBPF prefix holding the whole length",
         ToBytes({10, 0, 0, 0, 0x10, 0xFB, 0x00, 0x00, 0x04, 0xFC}), true, 0x10FB,
         "RefPack (10 FB)", 4, 9, 4},
        {"DBPF prefix holding the length after it",
         ToBytes({6, 0, 0, 0, 0x10, 0xFB, 0x00, 0x00, 0x04, 0xFC}), true, 0x10FB, "RefPack (10 FB)",
         4, 9, 4},
        {"a prefix of another length is not one",
         ToBytes({7, 0, 0, 0, 0x10, 0xFB, 0x00, 0x00, 0x04, 0xFC}), false, 0x0700, "", 0, 0, 0},
        {"30 FB", ToBytes({0x30, 0xFB, 0, 0, 7}), true, 0x30FB, "Huffman (30 FB)", 7, 5, 0},
        {"33 FB", ToBytes({0x33, 0xFB, 9, 9, 9, 0, 0, 7}), true, 0x33FB,
         "Huffman with delta (33 FB)", 7, 8, 0},
        {"B4 FB", ToBytes({0xB4, 0xFB, 0, 0, 0, 7}), true, 0xB4FB,
         "Huffman with double delta (B4 FB)", 7, 6, 0},
        {"46 FB", ToBytes({0x46, 0xFB, 0, 1, 0}), true, 0x46FB, "BTree (46 FB)", 256, 5, 0},
        {"47 FB", ToBytes({0x47, 0xFB, 9, 9, 9, 0, 1, 0}), true, 0x47FB, "BTree (47 FB)", 256, 8,
         0},
        {"a family not known", ToBytes({0x22, 0xFB, 0, 0, 4}), false, 0x22FB,
         "unknown method (22 FB)", 0, 0, 0},
        {"an SSH file", ToBytes("SHPS"), false, 0x5348, "", 0, 0, 0},
        {"a header cut short", ToBytes({0x91, 0xFB, 0, 0, 0}), true, 0x91FB, "RefPack (91 FB)", 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CompressionHeader h = ReadCompressionHeader(c.bytes);
        EXPECT_EQ(h.compressed, c.compressed);
        // In these rows a recognised method is also a supported one. The unknown family 22 FB
        // fails both flags but still gets a method text for messages.
        EXPECT_EQ(h.supported, c.compressed);
        EXPECT_EQ(h.signature, c.signature);
        EXPECT_EQ(h.method, c.method);
        EXPECT_EQ(h.unpackedSize, c.unpacked);
        EXPECT_EQ(h.headerSize, c.headerSize);
        EXPECT_EQ(h.prefixSize, c.prefix);
    }
}

// --- streams worked out by hand -----------------------------------------------------------

TEST(Decompress, HandMadeStreamsGiveTheirKnownOutput) {
    const Bytes abcd = ToBytes("abcd");
    struct Case {
        const char* what;
        Bytes input;
        std::string expected;
    };
    // Command 00 03 copies 3 bytes from 4 back. 09 00 first takes one literal, then copies 5 from
    // 1 back, so a single a becomes six. 80 80 05 takes two literals, then copies 4 from 6 back,
    // and C0 00 03 03 copies 8 from 4 back. In the BTree row 0x81 stands for 0x80 twice, hence
    // abab. Its expected text is split after \x01, because a and b are hex digits and would be
    // read as part of the escape.
    const std::vector<Case> cases = {
        {"literal run and stop with two literals",
         Cat(Header5(0x10, 6), ToBytes({0xE0, 'a', 'b', 'c', 'd', 0xFE, 'e', 'f'})), "abcdef"},
        {"short copy: 3 bytes from 4 back",
         Cat(Header5(0x10, 7), ToBytes({0xE0, 'a', 'b', 'c', 'd', 0x00, 0x03, 0xFC})), "abcdabc"},
        {"short copy carrying a literal, overlapping by distance 1",
         Cat(Header5(0x10, 6), ToBytes({0x09, 0x00, 'a', 0xFC})), "aaaaaa"},
        {"medium copy with two literals: 4 bytes from 6 back",
         Cat(Header5(0x10, 10),
             ToBytes({0xE0, 'a', 'b', 'c', 'd', 0x80, 0x80, 0x05, 'e', 'f', 0xFC})),
         "abcdefabcd"},
        {"long copy overlapping: 8 bytes from 4 back",
         Cat(Header5(0x10, 12), ToBytes({0xE0, 'a', 'b', 'c', 'd', 0xC0, 0x00, 0x03, 0x03, 0xFC})),
         "abcdabcdabcd"},
        {"stop command with three literals only",
         Cat(Header5(0x10, 3), ToBytes({0xFF, 'x', 'y', 'z'})), "xyz"},
        {"no stop command, input ends at the declared size",
         Cat(Header5(0x10, 4), ToBytes({0xE0, 'a', 'b', 'c', 'd'})), "abcd"},
        {"bytes after the stop command are not read",
         Cat(Header5(0x10, 4), ToBytes({0xE0, 'a', 'b', 'c', 'd', 0xFC, 0x00, 0x12})), "abcd"},
        {"empty output", Cat(Header5(0x10, 0), ToBytes({0xFC})), ""},
        {"BTree: nested pair, leaf, escaped escape byte, pair, end",
         Cat(Header5(0x46, 8), ToBytes({0x01, 2, 0x80, 'a', 'b', 0x81, 0x80, 0x80, 0x81, 'c', 0x01,
                                        0x01, 0x80, 0x01, 0x00})),
         "ababc\x01"
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(Unpack(c.input)), c.expected);
    }
}

// Two codes of one bit: 0 for the escape byte 0x00, 1 for 'A'.
const char* const kHuffmanTables = "00000000"     // escape byte 0x00
                                   "110"          // two codes of length 1: complete
                                   "100"          // first code: skip 0 unused values -> 0x00
                                   "00001000100"; // second: skip 64 unused values -> 0x41
// Seven bytes come out: three A from codes, three from the run and one zero byte. A run count of 0
// means no run; the bit after it tells a literal byte (0) from the end (1).
const char* const kHuffmanBody = "111"            // A A A
                                 "0111"           // escape, 3: the last byte three more times
                                 "0100000000000"  // escape, 0, 0, one literal byte 0x00
                                 "01001";         // escape, 0, 1: the end

TEST(Decompress, HandMadeHuffmanStreamsAndTheirDeltaVariants) {
    const Bytes bits = BitsToBytes(std::string(kHuffmanTables) + kHuffmanBody);
    struct Case {
        int first;
        Bytes expected;
    };
    // All three rows share the same bits, which unpack to 41 41 41 41 41 41 00 before any delta
    // pass. 0x32 turns them into running sums modulo 256: 41, 82, C3, 04, 45, 86, 86. 0x34 sums
    // those once more: 41, C3, 86, 8A, CF, 55, DB.
    const std::vector<Case> cases = {
        {0x30, ToBytes({'A', 'A', 'A', 'A', 'A', 'A', 0x00})},
        {0x32, ToBytes({0x41, 0x82, 0xC3, 0x04, 0x45, 0x86, 0x86})},
        {0x34, ToBytes({0x41, 0xC3, 0x86, 0x8A, 0xCF, 0x55, 0xDB})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const ByteBuffer out = Unpack(Cat(Header5(c.first, 7), bits));
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.expected);
    }
}

TEST(Decompress, FourByteSizesHoldOutputsBeyondThreeBytes) {
    // 4 literals, then 16,400 long copies of 1028 bytes from 4 back: 16,859,204 bytes.
    RefPackWriter w;
    // The copies below repeat from 4 back, so these four bytes set the pattern of the whole
    // output.
    w.Literals(ToBytes("wxyz"));
    const std::size_t copies = 16400;
    for (std::size_t i = 0; i < copies; ++i)
        w.Long({}, 4, 1028);
    w.Stop();
    const std::uint64_t size = 4 + copies * 1028;
    // Makes sure the size really needs more than three bytes, should the counts above be changed.
    ASSERT_GT(size, 0xFFFFFFu);
    const ByteBuffer out = Unpack(w.Finish(size, {.flags = 0x90}));
    // Must stop the test on a mismatch, since the loop below indexes up to the size.
    ASSERT_EQ(out.size(), size);
    const std::string expect = "wxyz";
    // The step leaves remainder 3 when divided by 4, so the samples pass through all four letters
    // of the pattern in turn.
    for (std::size_t i = 0; i < out.size(); i += 4099)
        ASSERT_EQ(out[i], expect[i % 4]) << i;
}

// --- round trips through the test encoders --------------------------------------------------

TEST(Decompress, RefPackRoundTripsUseEveryCommandAndHeaderVariant) {
    const Bytes data = MixedData();
    struct Case {
        const char* what;
        RefPackOptions options;
    };
    const std::vector<Case> cases = {
        {"10 FB", {}},
        {"11 FB", {.header = {.flags = 0x11}}},
        {"90 FB", {.header = {.flags = 0x90}}},
        {"91 FB", {.header = {.flags = 0x91}}},
        {"DBPF prefix, whole length", {.header = {.dbpfPrefix = true}}},
        {"DBPF prefix, length after it",
         {.header = {.dbpfPrefix = true, .prefixCountsItself = false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefPackStats st;
        const Bytes packed = RefPackEncode(data, c.options, &st);
        // The encoder chooses the commands, so these counts prove that the data still calls for
        // each kind. Without them a change to the encoder or to MixedData could quietly narrow
        // what the round trip covers.
        EXPECT_GT(st.shortCopies, 0u);
        EXPECT_GT(st.mediumCopies, 0u);
        EXPECT_GT(st.longCopies, 0u);
        EXPECT_GT(st.literalRuns, 0u);
        EXPECT_GT(st.overlapping, 0u);
        EXPECT_EQ(st.stopLiterals, 2u);
        EXPECT_TRUE(Unpack(packed) == data);
    }
}

TEST(Decompress, RefPackRoundTripsOfAwkwardSizes) {
    // Empty, shorter than a copy, a run only, and a stream without its stop command.
    for (const Bytes& data : {Bytes{}, ToBytes("ab"), Bytes(5000, 0x5A), Noise(4096, 3)}) {
        SCOPED_TRACE(data.size());
        EXPECT_TRUE(Unpack(RefPackEncode(data)) == data);
        // With no stop command, reaching the declared size at the end of the input has to count as
        // a proper end.
        EXPECT_TRUE(Unpack(RefPackEncode(data, {.header = {}, .omitStop = true})) == data);
    }
}

TEST(Decompress, HuffmanRoundTripsOfEveryVariant) {
    // Runs, a gradient (small deltas), text, and every byte value (so the escape byte occurs in
    // the data and must be sent escaped).
    Bytes data = Bytes(300, 7);
    // Each value comes three times before the next, so differences are 0 or 1, and the cast wraps
    // from 255 back to 0.
    for (int i = 0; i < 2000; ++i)
        data.push_back(static_cast<std::uint8_t>(i / 3));
    Append(data, ToBytes("Huffman codes give frequent bytes short codes. "));
    for (int v = 0; v < 256; ++v)
        data.push_back(static_cast<std::uint8_t>(v));
    Append(data, Noise(1000, 4));
    // Byte 'A' + k about fib(k) times, shuffled: the rare bytes get codes longer than the
    // look-up table.
    {
        Bytes skewed;
        std::size_t a = 1, b = 1;
        // The step sets b to the next Fibonacci number and then a to the old b, so a runs 1, 1, 2,
        // 3, 5 and ends at 17711 for k = 21. Such counts give a very lopsided code tree, where
        // each rarer byte costs about one more bit.
        for (int k = 0; k < 22; ++k, b = a + b, a = b - a)
            skewed.insert(skewed.end(), a, static_cast<std::uint8_t>('A' + k));
        // Mixing the bytes breaks up the long runs, which could otherwise be sent as run counts
        // and leave the long codes little used. The fixed seed keeps the data the same from run to
        // run.
        std::shuffle(skewed.begin(), skewed.end(), std::mt19937(5));
        Append(data, skewed);
    }
    // The plain, delta and double-delta methods (0x30, 0x32, 0x34), with bit 0 for a compressed
    // size and bit 7 for 4-byte sizes.
    for (int first : {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0xB0, 0xB1, 0xB2, 0xB5}) {
        SCOPED_TRACE(first);
        HuffmanStats st;
        const Bytes packed = HuffmanEncode(data, {.first = static_cast<std::uint8_t>(first)}, &st);
        EXPECT_GT(st.runs, 0u);
        // The mask removes the 4-byte-size bit, so 0xB0 and 0xB1 count as plain Huffman too.
        if ((first & 0x7F) < 0x32) { // the delta passes change which bytes occur how often
            EXPECT_GT(st.escapedBytes, 0u);
            EXPECT_GT(st.longestCode, 11) << "past the one-look-up table";
        }
        EXPECT_TRUE(Unpack(packed) == data);
    }
    // Nothing at all, one byte, and one value repeated: code tables with hardly any symbols in
    // them.
    for (const Bytes& small : {Bytes{}, ToBytes("q"), Bytes(100, 'q')}) {
        SCOPED_TRACE(small.size());
        EXPECT_TRUE(Unpack(HuffmanEncode(small)) == small);
    }
}

TEST(Decompress, BTreeRoundTrips) {
    Bytes text;
    for (int i = 0; i < 40; ++i)
        Append(text, ToBytes("banana bandana cabana; "));
    for (bool withSize : {false, true}) {
        SCOPED_TRACE(withSize);
        BTreeStats st;
        const Bytes packed =
            BTreeEncode(text, {.compressedSize = withSize, .clue = {}, .maxPairs = 64}, &st);
        // A nested pair refers to another pair, so the decoder has to expand to more than one
        // level.
        EXPECT_GT(st.nestedPairs, 0u);
        EXPECT_TRUE(Unpack(packed) == text);
    }
    // The escape byte chosen among the data's own bytes: each of them goes out escaped.
    BTreeStats st;
    const Bytes packed = BTreeEncode(text, {.clue = ';'}, &st);
    // The text holds one semicolon per phrase and 40 phrases.
    EXPECT_EQ(st.escapedBytes, 40u);
    EXPECT_TRUE(Unpack(packed) == text);
}

// --- broken streams -------------------------------------------------------------------------

TEST(Decompress, RefusesBrokenStreamsWithTheOffsetAndTheReason) {
    // One command for four literals, not bare text as in the test above. After a 5-byte header it
    // fills offsets 5 to 9, so a faulty command placed behind it is reported at offset 10.
    const Bytes abcd = ToBytes({0xE0, 'a', 'b', 'c', 'd'});
    const std::string tables = kHuffmanTables;
    // reason needs to be just a part of the message. offset counts from the start of the input,
    // header included.
    struct Case {
        const char* what;
        Bytes input;
        const char* reason;
        std::int64_t offset; // -1: not checked
    };
    // Offsets name the start of the faulty command or field, or the end of the input where it ran
    // out. The Huffman tables take 8 + 3 + 3 + 11 = 25 bits, so the code after them starts in byte
    // 3 behind the header, at offset 8. BTree pairs start at offset 7, after the escape byte and
    // the pair count. The bound of 257 comes from the longest copy, 1028 bytes from a 4-byte
    // command. The single BTree row with no pairs cannot grow at all, so its three bytes give at
    // most three.
    const std::vector<Case> cases = {
        {"too short for a signature", ToBytes({0x10}), "too short to hold a compression header", 0},
        {"not compressed", ToBytes("SHPS...."), "does not start with an EA compression signature",
         0},
        {"unsupported method", Cat(Header5(0x22, 4), abcd),
         "compressed with an unsupported method (22 FB)", 0},
        {"header cut short", ToBytes({0x10, 0xFB, 0x00}), "ends inside the RefPack (10 FB) header",
         3},
        {"11 FB header cut short", ToBytes({0x11, 0xFB, 0, 0, 5, 0, 0}),
         "ends inside the RefPack (11 FB) header", 7},
        {"2-byte command cut short", Cat(Cat(Header5(0x10, 8), abcd), ToBytes({0x00})),
         "ends inside a 2-byte command", 10},
        {"3-byte command cut short", Cat(Cat(Header5(0x10, 8), abcd), ToBytes({0x80, 0x00})),
         "ends inside a 3-byte command", 10},
        {"4-byte command cut short", Cat(Cat(Header5(0x10, 8), abcd), ToBytes({0xC0, 0, 0})),
         "ends inside a 4-byte command", 10},
        {"literal run past the input", Cat(Header5(0x10, 8), ToBytes({0xE1, 1, 2, 3})),
         "takes 8 literal bytes but only 3 remain", 5},
        {"stop literals past the input", Cat(Header5(0x10, 3), ToBytes({0xFF, 'x'})),
         "takes 3 literal bytes but only 1 remain", 5},
        {"copy literals past the input",
         Cat(Cat(Header5(0x10, 9), abcd), ToBytes({0x03, 0x00, 'e'})),
         "takes 3 literal bytes but only 1 remain", 10},
        {"copy before anything is unpacked", Cat(Header5(0x10, 3), ToBytes({0x00, 0x00})),
         "a back-reference 1 bytes back reaches before the start of the output (0 bytes", 5},
        {"back-reference before the start", Cat(Cat(Header5(0x10, 8), abcd), ToBytes({0x00, 0x04})),
         "a back-reference 5 bytes back reaches before the start of the output (4 bytes", 10},
        {"copy past the declared end", Cat(Cat(Header5(0x10, 6), abcd), ToBytes({0x00, 0x03})),
         "a copy of 3 bytes runs past the declared unpacked size 6", 10},
        {"literals past the declared end", Cat(Cat(Header5(0x10, 2), abcd), ToBytes({0xFC})),
         "4 literal bytes run past the declared unpacked size 2", 5},
        {"stop before the declared size", Cat(Cat(Header5(0x10, 8), abcd), ToBytes({0xFC})),
         "the stop command comes with 4 of 8 bytes unpacked: the output is short", 10},
        {"input ends short of the declared size", Cat(Header5(0x10, 8), abcd),
         "the data ends before the stop command, with 4 of 8 bytes unpacked", 10},
        {"declared size too big for the input", Cat(Header5(0x10, 0xFFFFFF), ToBytes({0xFC})),
         "declared unpacked size 16777215 cannot come from 1 bytes of RefPack data (at most 257)",
         2},
        {"Huffman stream cut short", Cat(Header5(0x30, 7), BitsToBytes(tables + "111" + "0111")),
         "the data ends inside the Huffman stream", -1},
        {"Huffman run before any byte", Cat(Header5(0x30, 7), BitsToBytes(tables + "0111")),
         "a run repeats the last byte before any byte was unpacked", 8},
        {"Huffman code lengths over-full", Cat(Header5(0x30, 7), BitsToBytes("00000000 111")),
         "the Huffman code lengths hold more codes than fit", 6},
        {"Huffman code lengths never close",
         Cat(Header5(0x30, 7), BitsToBytes("00000000" + Repeat("100", 16))),
         "the Huffman code lengths do not close within 16 bits", -1},
        {"Huffman without a code for its escape byte",
         Cat(Header5(0x30, 7), BitsToBytes("00000101" + tables.substr(8) + kHuffmanBody)),
         "has no code for its escape byte 0x05", -1},
        {"Huffman output past the declared size",
         Cat(Header5(0x30, 2), BitsToBytes(tables + kHuffmanBody)),
         "the data continues past the declared unpacked size 2", -1},
        {"Huffman end code before the declared size",
         Cat(Header5(0x30, 9), BitsToBytes(tables + kHuffmanBody)),
         "the end code comes with 7 of 9 bytes unpacked: the output is short", -1},
        {"BTree pair table cut short", Cat(Header5(0x46, 2), ToBytes({0x01, 2, 0x80, 'a', 'b'})),
         "the data ends inside the BTree pair table", 10},
        {"BTree pair containing itself",
         Cat(Header5(0x46, 2), ToBytes({0x01, 1, 0x80, 0x80, 'a', 0x80, 0x01, 0x00})),
         "the BTree pair 0x80 contains itself", 7},
        {"BTree pair on the escape byte",
         Cat(Header5(0x46, 2), ToBytes({0x01, 1, 0x80, 0x01, 'a', 0x80, 0x01, 0x00})),
         "a BTree pair refers to the escape byte 0x01", 7},
        {"BTree pair past the declared size",
         Cat(Header5(0x46, 1), ToBytes({0x01, 1, 0x80, 'a', 'b', 0x80, 0x01, 0x00})),
         "the data continues past the declared unpacked size 1", 10},
        {"BTree stream ends after the escape byte",
         Cat(Header5(0x46, 1), ToBytes({0x01, 0, 'a', 0x01})),
         "the data ends after the BTree escape byte", 8},
        {"BTree declared size too big for the input",
         Cat(Header5(0x46, 4096), ToBytes({0x01, 0, 'a', 0x01, 0x00})),
         "declared unpacked size 4096 cannot come from 3 bytes of BTree data (at most 3)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain try block instead of EXPECT_THROW, because the caught error's fields are
        // checked. ADD_FAILURE reports a stream that was accepted, and the loop still goes on to
        // the other cases.
        try {
            Unpack(c.input);
            ADD_FAILURE() << "no error";
        } catch (const SshFormatError& e) {
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            EXPECT_EQ(e.file(), "test.qfs");
            // Offset 0 is a real expectation here, so the unchecked rows are marked by a negative
            // number.
            if (c.offset >= 0) {
                EXPECT_EQ(e.offset(), c.offset) << e.reason();
            }
        }
    }
}

TEST(Decompress, RefusesADeclaredSizeAboveTheCallersLimit) {
    const Bytes packed = RefPackEncode(Bytes(100, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    EXPECT_EQ(Unpack(packed, 100).size(), 100u);
    try {
        Unpack(packed, 99);
        ADD_FAILURE() << "no error";
    } catch (const SshFormatError& e) {
        EXPECT_NE(e.reason().find("declared unpacked size 100 is above the limit of 99 bytes"),
                  std::string::npos)
            << e.reason();
        // The size field starts right after the two signature bytes, and that is the place the
        // error names.
        EXPECT_EQ(e.offset(), 2);
    }
}

TEST(Decompress, EveryCutOfAValidStreamIsAnErrorOrTheWholeOutput) {
    // A stream cut anywhere must never read past its end. The only cut that may succeed is
    // the one just before a stop or end code that carries nothing: the output is whole there.
    struct Case {
        const char* what;
        Bytes packed;
        std::size_t acceptedCut; // length of the one cut that is complete, or 0
    };
    const Bytes data = MixedData();
    // The last 3000 bytes of the mixed data: 2362 of the z run, 600 of abc, 36 of noise and the
    // two odd bytes. They keep the loop over all cuts short while still holding runs, copies and
    // literals.
    Bytes small(data.end() - 3000, data.end());
    const Bytes refpack = RefPackEncode(small);
    Bytes bare(small.begin(), small.end() - 2);
    Append(bare, Bytes(8, 'z')); // ends with a copy: the stop command carries nothing
    const Bytes refpackNoTail = RefPackEncode(bare);
    Bytes btreeText;
    for (int i = 0; i < 10; ++i)
        Append(btreeText, ToBytes("tick tock "));
    const Bytes btree = BTreeEncode(btreeText);
    // A bare RefPack stop is one byte and the BTree end is two, the escape byte and 0, so the
    // accepted cuts lie that far before the end. In the rows marked 0 every cut must fail.
    const std::vector<Case> cases = {
        {"RefPack, stop with literals", refpack, 0},
        {"RefPack, bare stop", refpackNoTail, refpackNoTail.size() - 1},
        {"Huffman", HuffmanEncode(small), 0},
        {"BTree", btree, btree.size() - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The uncut stream has to work first; otherwise the errors expected below would prove
        // nothing.
        ASSERT_NO_THROW(Unpack(c.packed));
        for (std::size_t cut = 0; cut < c.packed.size(); ++cut) {
            // A separate vector of just the cut length, so the missing bytes do not follow it in
            // the same buffer.
            const Bytes part(c.packed.begin(), c.packed.begin() + cut);
            // The test for a nonzero cut keeps the marker 0 from accepting the empty input, which
            // must fail like the others.
            if (cut == c.acceptedCut && cut) {
                EXPECT_NO_THROW(Unpack(part));
                continue;
            }
            EXPECT_THROW(Unpack(part), SshFormatError) << "cut at " << cut;
        }
    }
}

} // namespace
