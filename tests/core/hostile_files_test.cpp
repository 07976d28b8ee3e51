// Files that ask for more than they hold: the run streams that build them, a slot's failures
// kept to that slot, and pictures refused from their headers before anything is decoded.

#include "RecordingProgress.h"
#include "fixtures/FolderContents.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/TempDir.h"
#include "ssh/Compression.h"
#include "ssh/Extract.h"
#include "support/ByteSource.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// The few-byte run stream is the stream that the general encoder writes for that many bytes,
// and unpacks to them.
TEST(HostileFiles, HuffmanRunIsTheEncodersStreamForThatManyBytes) {
    for (const auto& [value, count] : {std::pair<int, std::size_t>{0, 5000}, {0x41, 70000},
                                       {0xFF, 1}, {7, 2}}) {
        SCOPED_TRACE(count);
        const Bytes data(count, static_cast<std::uint8_t>(value));
        const Bytes run = HuffmanRun(static_cast<std::uint8_t>(value), count);
        EXPECT_EQ(run, HuffmanEncode(data));
        EXPECT_LT(run.size(), 40u);
        const ByteBuffer out = Decompress(run, "run");
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin(), data.end()));
    }
    // 4-byte sizes for 64 MiB, still a few dozen bytes.
    const Bytes big = HuffmanRun(0, std::uint64_t{64} << 20, 0xB0);
    EXPECT_LT(big.size(), 40u);
    EXPECT_EQ(ReadCompressionHeader(big).unpackedSize, std::uint64_t{64} << 20);
}

TEST(HostileFiles, EveryFailureOfOneSlotIsItsOutcome) {
    struct Case {
        const char* name;
        std::function<WriteOutcome()> write;
        const char* message;
    };
    const Case cases[] = {
        {"encoder", [] () -> WriteOutcome { throw std::runtime_error("cannot write a BMP file"); },
         "f.fsh: slot 3: out.bmp not written: cannot write a BMP file"},
        {"memory", [] () -> WriteOutcome { throw std::bad_alloc(); },
         "f.fsh: slot 3: out.bmp not written: not enough memory for its picture"},
        {"picture",
         [] () -> WriteOutcome { throw SlotImageError("f.fsh", 24, "slot 3: no picture"); },
         "f.fsh: offset 24: slot 3: no picture"},
        {"anything", [] () -> WriteOutcome { throw 42; },
         "f.fsh: slot 3: out.bmp not written: an unexpected failure"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const WriteOutcome o = WriteSlotGuarded("f.fsh", 3, "out.bmp", k.write);
        EXPECT_FALSE(o.written);
        EXPECT_EQ(o.error, k.message);
    }
    // What fails the whole file or run still reaches the caller.
    EXPECT_THROW(WriteSlotGuarded("f.fsh", 3, "out.bmp",
                                  []() -> WriteOutcome {
                                      throw SshFormatError("f.fsh", 0, "it has shrunk");
                                  }),
                 SshFormatError);
    EXPECT_THROW(WriteSlotGuarded("f.fsh", 3, "out.bmp",
                                  []() -> WriteOutcome { throw TemplateError("t", {}, "missing"); }),
                 TemplateError);
}

// Refused from the record's header: no slot's file is written, each refusal names the slot,
// and the memory a slot is counted at is its stored bytes alone.
TEST(HostileFiles, PicturesThatAskForTooMuchAreRefusedBeforeDecoding) {
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    struct Case {
        const char* name;
        ByteBuffer bytes;
        int slots;
        const char* reason;
    };
    const Case cases[] = {
        {"decodes past 2 GiB", DecodesPast2GiB(), 1, "more than the 1073741824"},
        {"64 MiB from 16 bytes", TinyFileHugePicture(), 1, "at most 300 times their size"},
        {"eight names on it", SharedHugePicture(), 8, "at most 300 times their size"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemorySource source(k.bytes, "h.fsh");
        SSHContainer c;
        OpenSSH(source, c, ReadDepth::Stream);
        ASSERT_EQ(c.count, k.slots);
        EXPECT_EQ(LargestSlotCost(c, ImageFormat::Bmp), LargestSlotBytes(c));
        EXPECT_THROW(DecodeSlot(c, 1), SlotImageError);
        TempDir out;
        RecordingProgress quiet;
        for (int threads : {1, 4}) {
            const ExtractResult r =
                ExtractAllSlots(c, out.str(), ImageFormat::Bmp, quiet, {}, t, nullptr, &source,
                                threads);
            EXPECT_EQ(r.written, 0);
            ASSERT_EQ(r.failed, k.slots);
            for (int i = 0; i < k.slots; ++i) {
                EXPECT_NE(r.errors[static_cast<std::size_t>(i)].find(
                              "slot " + std::to_string(i + 1) + ": "),
                          std::string::npos);
                EXPECT_NE(r.errors[static_cast<std::size_t>(i)].find(k.reason), std::string::npos)
                    << r.errors[static_cast<std::size_t>(i)];
            }
            EXPECT_TRUE(FileContents(out.str()).empty());
        }
    }
}

} // namespace
