// Streaming the general layout: a file read with ReadDepth::Stream keeps its pictures in the
// file; extraction and the viewer read each slot's chain when they need it and let it go
// after; the files are those of a whole read, byte for byte, from one thread or several; and
// a file that has changed since it was opened is refused, never read as something else.

#include "RecordingProgress.h"
#include "fixtures/CountingSource.h"
#include "fixtures/FolderContents.h"
#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/Extract.h"
#include "ssh/SlotExport.h"
#include "support/ByteSource.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

std::vector<ImageFormat> Formats() {
    std::vector<ImageFormat> formats{ImageFormat::Bmp};
    if (MORVANE_HAVE_PNG) // a build without the PNG encoder writes BMP files only
        formats.push_back(ImageFormat::Png);
    return formats;
}

// Picture records whose data a read holds in memory.
int PicturesInMemory(const SSHContainer& c) {
    int n = 0;
    for (const SSHChain& chain : c.chains.distinct())
        if (chain.image >= 0 &&
            !chain.records[static_cast<std::size_t>(chain.image)].data.empty())
            ++n;
    return n;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ExpectSameResult(const ExtractResult& a, const ExtractResult& b) {
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.failed, b.failed);
    EXPECT_EQ(a.withoutPicture, b.withoutPicture);
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_EQ(a.notes, b.notes);
}

TEST(GeneralStreaming, SlotBySlotGivesTheFilesOfAWholeRead) {
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    for (const GeneralFile& g : GeneralFiles()) {
        SCOPED_TRACE(g.name);
        TempDir dir;
        const std::string path = dir / g.name;
        WriteFile(path, g.bytes);
        SSHContainer whole, streamed;
        OpenSSH(path, whole);
        FileSource file(path);
        OpenSSH(file, streamed, ReadDepth::Stream);
        ASSERT_EQ(streamed.layout, SSHLayout::General);
        ASSERT_GT(PicturesInMemory(whole), 0);
        // A compressed file is unpacked whole; any other leaves its pictures in the file.
        EXPECT_EQ(PicturesInMemory(streamed),
                  whole.compression.empty() ? 0 : PicturesInMemory(whole));
        for (ImageFormat format : Formats()) {
            SCOPED_TRACE(FormatExtension(format));
            TempDir a;
            RecordingProgress quiet;
            const ExtractResult ra = ExtractAllSlots(whole, a.str(), format, quiet, {}, t);
            EXPECT_GT(ra.written, 0);
            const auto expected = FileContents(a.str());
            for (int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                TempDir b;
                const ExtractResult rb = ExtractAllSlots(streamed, b.str(), format, quiet, {}, t,
                                                         nullptr, &file, threads);
                ExpectSameResult(ra, rb);
                EXPECT_TRUE(FileContents(b.str()) == expected);
            }
        }
        EXPECT_EQ(PicturesInMemory(streamed),
                  whole.compression.empty() ? 0 : PicturesInMemory(whole));
    }
}

// The viewer opens with Stream and wraps each preview and export in LoadedSlots.
TEST(GeneralStreaming, TheViewerReadsTheSlotsItShowsAndLetsThemGo) {
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    for (const GeneralFile& g : GeneralFiles()) {
        SCOPED_TRACE(g.name);
        TempDir dir;
        const std::string path = dir / g.name;
        WriteFile(path, g.bytes);
        SSHContainer whole, streamed;
        OpenSSH(path, whole);
        OpenSSH(path, streamed, ReadDepth::Stream);
        const int inMemory = PicturesInMemory(streamed);
        const ChainTable opened = streamed.chains;
        std::vector<std::int32_t> all;
        for (std::int32_t n = 1; n <= whole.count; ++n) {
            SCOPED_TRACE(n);
            all.push_back(n);
            const LoadedSlots held(streamed, {n});
            // A copy made meanwhile reads the file's own chains: the loaded ones go with `held`.
            const SSHContainer copy = streamed;
            EXPECT_TRUE(copy.chains == opened);
            const auto image = SlotImageBytes(whole, n), palette = SlotPaletteBytes(whole, n);
            const auto gotImage = SlotImageBytes(streamed, n);
            const auto gotPalette = SlotPaletteBytes(streamed, n);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), gotImage.begin(), gotImage.end()));
            EXPECT_TRUE(
                std::equal(palette.begin(), palette.end(), gotPalette.begin(), gotPalette.end()));
            for (ImageFormat format : Formats()) {
                const std::string a = dir / "a.out", b = dir / "b.out";
                const WriteOutcome wa = SaveSlotImage(whole, n, a, format, t);
                const WriteOutcome wb = SaveSlotImage(streamed, n, b, format, t);
                EXPECT_EQ(wa.written, wb.written);
                EXPECT_EQ(wa.error, wb.error);
                EXPECT_EQ(wa.note, wb.note);
                if (wa.written) {
                    EXPECT_EQ(Slurp(a), Slurp(b));
                }
            }
        }
        EXPECT_EQ(PicturesInMemory(streamed), inMemory);
        // Exports of a selection: raw data and palettes, BMP and PNG files.
        std::vector<std::int32_t> picked = {all.back(), 1};
        for (const std::vector<std::int32_t>* selection : {&all, &picked}) {
            for (int kind = 0; kind < 3; ++kind) {
                if (kind == 2 && !MORVANE_HAVE_PNG)
                    continue;
                auto run = [&](const SSHContainer& c, const std::string& folder) {
                    if (kind == 0)
                        return ExportSlotsRaw(c, folder, *selection);
                    return ExportSlotsImage(c, folder, *selection,
                                            kind == 1 ? ImageFormat::Bmp : ImageFormat::Png);
                };
                TempDir a, b;
                const ExportResult ra = run(whole, a.str());
                ExportResult rb;
                {
                    const LoadedSlots held(streamed, *selection);
                    rb = run(streamed, b.str());
                }
                EXPECT_EQ(ra.filesWritten, rb.filesWritten) << kind;
                EXPECT_EQ(ra.failures, rb.failures) << kind;
                EXPECT_TRUE(FileContents(a.str()) == FileContents(b.str())) << kind;
            }
        }
        EXPECT_EQ(PicturesInMemory(streamed), inMemory);
    }
}

// Notes how many bytes the source had handed out when each file was written; from any thread.
class ReadWhenWritten final : public SlotFileSink {
  public:
    explicit ReadWhenWritten(const CountingSource& source) : source_(source) {}
    WriteOutcome put(const std::string& path, const std::function<WriteOutcome()>& write) override {
        {
            std::lock_guard lock(mutex_);
            at[path] = source_.read;
        }
        return write();
    }
    std::map<std::string, std::size_t> at;

  private:
    const CountingSource& source_;
    std::mutex mutex_;
};

// A record after the picture that runs to the end of a 1 GiB file (size 0, a hole) is never
// read: not by a read of headers, not when the viewer shows the slot. A palette keeps only
// what a listing needs until the slot is shown.
TEST(GeneralStreaming, RecordsThatNoPictureUsesStayInTheFile) {
    TempDir dir;
    const std::string path = dir / "tail.ssh";
    RecordFile f;
    f.length = 0; // the whole file
    // A palette record of 2048 entries, of which a picture uses the first 256.
    f.slots.push_back(
        {"long", {Ps2Image8(1, 1, BytesOf({200, 0, 0, 0})), Ps2Palette(2048, false)}});
    f.slots.push_back({"tail",
                       {Ps2Image8(1, 1, BytesOf({1, 0, 0, 0})), Ps2Palette(2, false),
                        {.id = 0x6F, .width = 1, .height = 1, .last = true}}});
    WriteFile(path, f.bytes());
    std::filesystem::resize_file(path, std::uintmax_t{1} << 30);

    for (ReadDepth depth : {ReadDepth::Headers, ReadDepth::Stream}) {
        SSHContainer c;
        OpenSSH(path, c, depth);
        ASSERT_EQ(c.layout, SSHLayout::General);
        const SSHChain& tail = *c.chains[1];
        ASSERT_EQ(tail.records.size(), 3u);
        EXPECT_EQ(tail.records[2].dataBytes, (std::int64_t{1} << 30) - tail.records[2].offset - 16);
        EXPECT_TRUE(tail.records[2].data.empty());
        EXPECT_TRUE(tail.records[0].data.empty());
        EXPECT_EQ(tail.records[1].data.size(), 8u);
        EXPECT_EQ(DescribeSlot(c, 1).paletteColours, 256);
        EXPECT_EQ(DescribeSlot(c, 2).paletteColours, 2);
        // Of the long palette a listing keeps 4 KiB; shown, the slot has its whole record.
        EXPECT_EQ(c.chains[0]->records[1].data.size(), 4096u);
        if (depth == ReadDepth::Stream) {
            const LoadedSlots held(c, {1, 2});
            EXPECT_TRUE(c.chains[1]->records[2].data.empty());
            EXPECT_EQ(c.chains[0]->records[1].data.size(), 2048u * 4);
            EXPECT_EQ(DecodeSlot(c, 1).at(0, 0), (Rgba{200, 55, 7, 255}));
            EXPECT_EQ(DecodeSlot(c, 2).at(0, 0), (Rgba{1, 254, 7, 255}));
        }
    }
}

TEST(GeneralStreaming, ReadsAboutOneSlotAtATime) {
    // 2.1 MB: 120 slots of 16 KiB pixels and a 1 KiB palette, and two of 250,000 bytes.
    RecordFile f;
    for (int k = 0; k < 122; ++k) {
        const std::int16_t side = k == 40 || k == 100 ? 500 : 128;
        f.slots.push_back(
            {"s" + std::to_string(k),
             {Ps2Image8(side, side, PixelPattern(side, side, k)), Ps2Palette(256, false, true)}});
    }
    const ByteBuffer bytes = f.bytes();
    CountingSource source(bytes);
    SSHContainer c;
    OpenSSH(source, c, ReadDepth::Stream);
    ASSERT_EQ(c.layout, SSHLayout::General);
    // Headers and palettes: a small part of the file.
    EXPECT_LT(source.read, bytes.size() / 8) << source.read;

    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    TempDir out;
    const auto paths = SlotOutputPaths(c, out.str(), ".bmp", false);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        source.read = 0;
        source.largest = 0;
        ReadWhenWritten sink(source);
        RecordingProgress quiet;
        const ExtractResult r =
            ExtractAllSlots(c, out.str(), ImageFormat::Bmp, quiet, {}, t, &sink, &source, threads);
        EXPECT_EQ(r.written, 122);
        // No read larger than the largest record, and no byte read twice, however many
        // threads share the slots.
        EXPECT_LE(source.largest, 500u * 500) << source.largest;
        EXPECT_LE(source.read, bytes.size()) << source.read;
        if (threads > 1)
            continue;
        // One after the other, nothing is read past the slot being written.
        ASSERT_EQ(sink.at.size(), paths.size());
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const SSHRecord& last = c.chains[k]->records.back();
            const auto slotEnd = static_cast<std::size_t>(last.offset + 16 + last.dataBytes);
            EXPECT_LE(sink.at[paths[k]], slotEnd) << "slot " << k + 1;
        }
    }
}

// Slot 2's picture record: where its width is stored.
std::size_t WidthOfSlot2(const ByteBuffer& bytes) {
    const std::size_t entry = 16 + 8 + 4;
    const std::size_t at = bytes[entry] | bytes[entry + 1] << 8 | bytes[entry + 2] << 16;
    return at + 4;
}

TEST(GeneralStreaming, AFileThatChangedSinceItWasOpenedIsRefused) {
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    ByteBuffer original;
    for (const GeneralFile& g : GeneralFiles())
        if (std::string(g.name) == "mixed_sizes.ssh")
            original = g.bytes;
    ASSERT_FALSE(original.empty());
    struct Case {
        const char* name;
        ByteBuffer bytes;
        const char* reasonPart;
    };
    ByteBuffer shrunk = original;
    shrunk.resize(WidthOfSlot2(original) + 100);
    ByteBuffer changed = original;
    changed[WidthOfSlot2(original)] ^= 1;
    const Case cases[] = {{"Shrunk", shrunk, "shrunk"}, {"Changed", changed, "changed"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemorySource opened(original, "m.ssh");
        SSHContainer c;
        OpenSSH(opened, c, ReadDepth::Stream);
        for (int threads : {1, 4}) {
            MemorySource now(k.bytes, "m.ssh");
            TempDir out;
            RecordingProgress quiet;
            // The run ends at the slot that finds it, and says so; what was written before
            // is counted.
            const ExtractResult r =
                ExtractAllSlots(c, out.str(), ImageFormat::Bmp, quiet, {}, t, nullptr, &now,
                                threads);
            ASSERT_FALSE(r.fileError.empty()) << "extracted " << threads;
            // From several threads, a later slot may be the first to find it.
            EXPECT_NE(r.fileError.find(threads == 1 ? "slot 2" : "slot "), std::string::npos)
                << r.fileError;
            EXPECT_NE(r.fileError.find(k.reasonPart), std::string::npos) << r.fileError;
            EXPECT_EQ(r.written, static_cast<int>(FileContents(out.str()).size()));
            if (threads == 1) {
                EXPECT_EQ(r.written, 1); // slot 1, before the change
            }
            EXPECT_FALSE(r.cancelled);
        }
        // The viewer: the slot is not shown, and the container stays as it was opened.
        TempDir dir;
        const std::string path = dir / "v.ssh";
        WriteFile(path, original);
        SSHContainer viewed;
        OpenSSH(path, viewed, ReadDepth::Stream);
        const auto before = viewed.chains;
        WriteFile(path, k.bytes);
        EXPECT_THROW(LoadedSlots(viewed, {1, 2}), SshFormatError);
        EXPECT_TRUE(viewed.chains == before);
        EXPECT_EQ(PicturesInMemory(viewed), 0);
    }
}

} // namespace
