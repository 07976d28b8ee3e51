#include "fixtures/RefPackBuilder.h"
#include "fixtures/TestData.h"
#include "ssh/Compression.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace morvane;
namespace fx = morvane::fixtures;

namespace {

using Bytes = fx::Bytes;

using fx::Append;
using fx::Noise;

Bytes Text(int repeats) {
    const std::string words[] = {"texture ", "palette ", "the ", "slot ", "mipmap ", "record ",
                                 "of ",      "a ",       "and ", "SHPI ", "\n"};
    std::mt19937 rng(5);
    std::string s;
    for (int i = 0; i < repeats; ++i)
        s += words[rng() % std::size(words)];
    return Bytes(s.begin(), s.end());
}

// 8-bit pixels as textures hold them: gradients, flat areas, noise, repeated rows.
Bytes Pixels(int w, int h) {
    std::mt19937 rng(9);
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = (x / 4 + y / 2) & 0xFF;
            if ((y / 16) % 3 == 0)
                v += static_cast<int>(rng() % 3);
            else if ((y / 16) % 3 == 1)
                v = x < w / 2 ? 0x11 : 0xEE;
            out.push_back(static_cast<std::uint8_t>(v));
        }
    return out;
}

// Every command kind and a match at each reach: literal runs, near repeats, a chunk from some
// kilobytes back, a long chunk from far back, runs and short periods.
Bytes Mixed() {
    Bytes d = Noise(70000, 1);
    Append(d, fx::ToBytes("the cat sat on the mat; the cat sat on the hat. "));
    Append(d, Bytes(d.begin() + 60000, d.begin() + 60040));
    Append(d, Bytes(d.begin() + 1000, d.begin() + 1900));
    Append(d, Bytes(3000, 'z'));
    for (int i = 0; i < 200; ++i)
        Append(d, fx::ToBytes("abc"));
    Append(d, Noise(37, 2));
    return d;
}

ByteBuffer Unpack(const Bytes& in) {
    return Decompress(std::span<const std::uint8_t>(in.data(), in.size()), "test.qfs");
}

Bytes Pack(const Bytes& data, const RefPackSettings& s = {}) {
    const ByteBuffer b = CompressRefPack(data, s);
    return Bytes(b.begin(), b.end());
}

// The commands of a stream, read from the command layout (not through the unpacker).
struct Commands {
    std::size_t shortCopies = 0, mediumCopies = 0, longCopies = 0, runs = 0;
    std::size_t stopLiterals = 0;
    std::size_t copies() const { return shortCopies + mediumCopies + longCopies; }
};
Commands Scan(const Bytes& s, std::size_t at) {
    Commands c;
    while (at < s.size()) {
        const std::uint8_t b = s[at];
        if (b < 0x80) {
            ++c.shortCopies;
            at += 2 + (b & 3);
        } else if (b < 0xC0) {
            ++c.mediumCopies;
            at += 3 + (s.at(at + 1) >> 6);
        } else if (b < 0xE0) {
            ++c.longCopies;
            at += 4 + (b & 3);
        } else if (b < 0xFC) {
            ++c.runs;
            at += 1 + ((b & 0x1F) + 1) * 4;
        } else {
            c.stopLiterals = b & 3;
            EXPECT_EQ(at + 1 + c.stopLiterals, s.size()) << "bytes after the stop command";
            return c;
        }
    }
    ADD_FAILURE() << "no stop command";
    return c;
}

std::size_t HeaderBytes(const Bytes& s) {
    return ReadCompressionHeader(s).headerSize;
}

} // namespace

TEST(RefPackPacker, HandWorkedStream) {
    // "abcabcabcabc": three literals ride on a short copy of 8 bytes from 3 back (0x17 0x02:
    // distance-1 = 2, length-3 = 5, 3 literals); the last byte rides on the stop command.
    const Bytes out = Pack(fx::ToBytes("abcabcabcabc"));
    EXPECT_EQ(out,
              fx::ToBytes({0x10, 0xFB, 0x00, 0x00, 0x0C, 0x17, 0x02, 'a', 'b', 'c', 0xFD, 'c'}));
}

TEST(RefPackPacker, RoundTripsOfVariedDataInEveryHeader) {
    struct Data {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Data> inputs = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"four bytes", fx::ToBytes("abcd")},
        {"five equal bytes", Bytes(5, 7)},
        {"noise", Noise(50000, 3)},
        {"a long run", Bytes(100000, 0)},
        {"text", Text(20000)},
        {"pixels", Pixels(256, 256)},
        {"every command", Mixed()},
    };
    struct Header {
        RefPackSettings settings;
        std::uint16_t signature;
        std::size_t headerSize;
    };
    const std::vector<Header> headers = {
        {{}, 0x10FB, 5},
        {{.flags = 0x11}, 0x11FB, 8},
        {{.flags = 0x90}, 0x90FB, 6},
        {{.flags = 0x91}, 0x91FB, 10},
        {{.dbpfPrefix = true}, 0x10FB, 9},
        {{.searchDepth = 1}, 0x10FB, 5},
    };
    for (const auto& in : inputs)
        for (const auto& h : headers) {
            SCOPED_TRACE(std::string(in.what) + ", signature " + std::to_string(h.signature) +
                         ", depth " + std::to_string(h.settings.searchDepth));
            const Bytes out = Pack(in.bytes, h.settings);
            const CompressionHeader read = ReadCompressionHeader(out);
            EXPECT_EQ(read.signature, h.signature);
            EXPECT_EQ(read.headerSize, h.headerSize);
            EXPECT_EQ(read.unpackedSize, in.bytes.size());
            const ByteBuffer back = Unpack(out);
            EXPECT_TRUE(Bytes(back.begin(), back.end()) == in.bytes);
            if (h.settings.flags & 0x01) { // compressed size: the stream from the signature on
                const std::size_t width = (h.settings.flags & 0x80) ? 4 : 3;
                std::uint64_t stated = 0;
                for (std::size_t i = 0; i < width; ++i)
                    stated = stated << 8 | out[2 + i];
                EXPECT_EQ(stated, out.size());
            }
            if (h.settings.dbpfPrefix) {
                EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24, int(out.size()));
            }
            // The stop command ends the stream; it carries literals whenever a copy exists
            // that could give one up (here: whenever there is a copy at all).
            const Commands c = Scan(out, HeaderBytes(out));
            if (c.copies() || in.bytes.size() % 4) {
                EXPECT_GT(c.stopLiterals, 0u);
            }
        }
}

TEST(RefPackPacker, UsesEveryCommandAndBeatsAGreedyParse) {
    struct Case {
        const char* what;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"every command", Mixed()}, {"text", Text(40000)}, {"pixels", Pixels(512, 512)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same bound on the search as the greedy encoder's: 256 places a position.
        const Bytes ours = Pack(c.data, {.searchDepth = 256});
        const Bytes greedy = fx::RefPackEncode(c.data);
        EXPECT_LT(ours.size(), greedy.size());
        if (c.data == Mixed()) {
            const Commands k = Scan(ours, HeaderBytes(ours));
            EXPECT_GT(k.shortCopies, 0u);
            EXPECT_GT(k.mediumCopies, 0u);
            EXPECT_GT(k.longCopies, 0u);
            EXPECT_GT(k.runs, 0u);
        }
    }
    // Noise costs about one byte in 112 more than itself.
    const Bytes noise = Noise(112 * 1000, 8);
    EXPECT_LE(Pack(noise).size(), noise.size() + 1000 + 5 + 1 + 8);
}

TEST(RefPackPacker, EveryCutOfItsOutputIsRefused) {
    // Eight lengths in a row of text, and of pixels followed by noise: tails of every length
    // modulo 4 after the last copy, so some that would end on a multiple of 4 literals.
    std::vector<Bytes> inputs = {fx::ToBytes("x"), fx::ToBytes("abcabcabcabc")};
    const Bytes text = Text(300), pixels = Pixels(64, 40);
    for (std::size_t n = 0; n < 8; ++n) {
        inputs.emplace_back(text.begin(), text.begin() + 900 + n);
        inputs.emplace_back(pixels.begin(), pixels.begin() + 2000);
        Append(inputs.back(), Noise(20 + n, 7));
    }
    for (const auto& data : inputs) {
        for (const RefPackSettings& s : {RefPackSettings{}, RefPackSettings{.flags = 0x91}}) {
            const Bytes out = Pack(data, s);
            SCOPED_TRACE(std::to_string(data.size()) + " bytes packed to " +
                         std::to_string(out.size()));
            for (std::size_t cut = 0; cut < out.size(); ++cut)
                EXPECT_THROW(Unpack(Bytes(out.begin(), out.begin() + cut)), SshFormatError)
                    << "cut at " << cut;
        }
    }
    // Where no copy exists and the literals come in fours, the stop command is bare: the one
    // cut that unpacks is the one without it, and it gives the whole data.
    const Bytes four = Noise(8, 4);
    const Bytes out = Pack(four);
    ASSERT_EQ(out.back(), 0xFC);
    const ByteBuffer back = Unpack(Bytes(out.begin(), out.end() - 1));
    EXPECT_TRUE(Bytes(back.begin(), back.end()) == four);
}

TEST(RefPackPacker, SizesPastThreeBytesTakeTheWideHeader) {
    // 17 MiB: runs and repeats with noise between them.
    Bytes data;
    const Bytes noise = Noise(3000, 6);
    while (data.size() < (std::size_t{17} << 20)) {
        Append(data, noise);
        data.insert(data.end(), 40000, static_cast<std::uint8_t>(data.size() >> 12));
    }
    data.push_back(1);
    ASSERT_GT(data.size(), 0xFFFFFFu);
    for (const auto& [asked, given] : {std::pair{0x10, 0x90FB}, {0x11, 0x91FB}}) {
        SCOPED_TRACE(asked);
        const Bytes out = Pack(data, {.flags = static_cast<std::uint8_t>(asked)});
        const CompressionHeader h = ReadCompressionHeader(out);
        EXPECT_EQ(h.signature, given);
        EXPECT_EQ(h.unpackedSize, data.size());
        EXPECT_LT(out.size(), data.size() / 10);
        const ByteBuffer back = Unpack(out);
        EXPECT_TRUE(Bytes(back.begin(), back.end()) == data);
    }
    // Just below the limit the narrow header stays.
    const Bytes below(0xFFFFFF, 3);
    EXPECT_EQ(ReadCompressionHeader(Pack(below)).signature, 0x10FB);
}

TEST(RefPackPacker, RefusesHeadersThatAreNotRefPack) {
    for (int flags : {0x00, 0x30, 0x12, 0x46, 0xFB})
        EXPECT_THROW(
            CompressRefPack(fx::ToBytes("abc"), {.flags = static_cast<std::uint8_t>(flags)}),
            CompressionError)
            << flags;
}
