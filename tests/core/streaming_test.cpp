// Streaming: a file read for its headers alone is checked as a full read checks it, list and
// info never read its pixels, and slots read one at a time give the files of a full read.

#include "RecordingProgress.h"
#include "fixtures/CountingSource.h"
#include "fixtures/FolderContents.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/Extract.h"
#include "ssh/SlotExport.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "unpack/UnpackSSH.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

// Six slots of 1024 x 768: larger than the files that an unpack reads whole (4 MiB), so that
// unpacking it streams.
SshSpec Large() {
    SshSpec spec;
    for (int i = 0; i < 6; ++i)
        spec.slots.push_back(ImageSlot("s" + std::to_string(i), 1024, 768));
    return spec;
}

TEST(Streaming, HeadersAloneReadAFewKilobytesOfAMegabyteFile) {
    const ByteBuffer bytes = Large().bytes();
    ASSERT_GT(bytes.size(), 4u << 20);
    CountingSource source(bytes);
    SSHContainer c;
    OpenSSH(source, c, ReadDepth::Headers);
    EXPECT_EQ(c.layout, SSHLayout::Strict);
    EXPECT_EQ(c.slots[5].image.width, 1024);
    EXPECT_TRUE(c.slots[5].image.data.empty());
    EXPECT_EQ(DescribeSlot(c, 1).paletteColours, 256);
    // The reader's buffer is 128 KiB; six slots of headers take no more than a few reads.
    EXPECT_LT(source.read, bytes.size() / 2) << source.read;
}

TEST(Streaming, HeadersAloneRefuseWhatAFullReadRefuses) {
    ByteBuffer bytes = Large().bytes();
    bytes.resize(bytes.size() - 5); // ends inside the last trailers
    for (ReadDepth depth : {ReadDepth::Everything, ReadDepth::Headers, ReadDepth::Stream}) {
        MemorySource source(bytes, "t.ssh");
        SSHContainer c;
        try {
            ReadSSH(source, c, depth);
            ADD_FAILURE() << "read";
        } catch (const SshFormatError& e) {
            EXPECT_NE(e.reason().find("trailer records of slot 6"), std::string::npos) << e.what();
        }
    }
}

TEST(Streaming, SlotBySlotGivesTheFilesOfAFullRead) {
    TempDir dir, full, streamed;
    SshSpec spec = Large();
    spec.slots.push_back(ImageSlot("odd5", 5, 3)); // padded rows
    spec.slots.push_back(ImageSlot("s1", 4, 4));   // a name taken twice: the later slot wins
    WriteFile(dir / "a.ssh", spec.bytes());
    SSHContainer c;
    ReadSSH(dir / "a.ssh", c);
    RecordingProgress quiet;
    const ExtractResult whole = ExtractAllBMP(c, full.str(), quiet);
    const ExtractResult slotBySlot = UnpackSingleSSH(dir / "a.ssh", streamed.str(), quiet);
    EXPECT_EQ(whole.written, 8);
    EXPECT_EQ(slotBySlot.written, 8);
    const auto a = FileContents(full.str()), b = FileContents(streamed.str());
    EXPECT_EQ(a.size(), 7u);
    EXPECT_TRUE(a == b);
    // From several threads: the same files, the later "s1" still the one that stays.
    for (int threads : {2, 5, 16}) {
        TempDir parallel;
        const ExtractResult r =
            UnpackSingleSSH(dir / "a.ssh", parallel.str(), quiet, {}, ImageFormat::Bmp, threads);
        EXPECT_EQ(r.written, 8) << threads;
        EXPECT_TRUE(FileContents(parallel.str()) == a) << threads;
    }
}

// A file of the strict layout whose directory has `count` entries on its one slot, as real
// files have (hundreds of entries on one large slot): header, directory, then the slot once.
ByteBuffer SharedSlotFile(const SlotSpec& slot, int count) {
    SshSpec one;
    one.slots.push_back(slot);
    const ByteBuffer single = one.bytes();
    const std::size_t dirEnd = 16 + 8 * static_cast<std::size_t>(count);
    ByteBuffer out(single.begin(), single.begin() + 4);
    PutLE(out, dirEnd + single.size() - 24, 4);
    PutLE(out, static_cast<std::uint32_t>(count), 4);
    out.insert(out.end(), single.begin() + 12, single.begin() + 16);
    for (int k = 0; k < count; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "e%03d", k % 1000);
        out.insert(out.end(), name, name + 4);
        PutLE(out, dirEnd, 4);
    }
    out.insert(out.end(), single.begin() + 24, single.end());
    return out;
}

// Writes the files of the slots whose path ends in one of `wanted`; the others are counted
// as written without touching the disk.
class WriteSome final : public SlotFileSink {
  public:
    explicit WriteSome(std::vector<std::string> wanted) : wanted_(std::move(wanted)) {}
    WriteOutcome put(const std::string& path, const std::function<WriteOutcome()>& write) override {
        for (const std::string& w : wanted_)
            if (path.size() >= w.size() && path.compare(path.size() - w.size(), w.size(), w) == 0)
                return write();
        return {};
    }

  private:
    std::vector<std::string> wanted_;
};

// 300 entries on one slot of 256 KiB: holding every entry's data would take more than the
// whole read allows, but the strict layout is kept wherever the data stays in the file (list,
// info, the viewer, the unpack): the strict names and the strict BMP bytes (console palette
// order), the shared slot read once.
TEST(Streaming, ManyEntriesOnOneSlotKeepTheStrictLayout) {
    constexpr int kEntries = 300;
    const SlotSpec slot = ImageSlot("e000", 512, 512);
    const ByteBuffer shared = SharedSlotFile(slot, kEntries);
    ASSERT_GT(std::int64_t{kEntries} * 512 * 512, 4 * std::int64_t(shared.size()) + (64 << 20));
    SshSpec one;
    one.slots.push_back(slot);
    SSHContainer reference;
    const ByteBuffer oneBytes = one.bytes();
    MemorySource oneSource(oneBytes, "one.ssh");
    ReadSSH(oneSource, reference);
    const BmpTemplate t = LoadBmpTemplate(BmpTemplatePath());
    const ByteBuffer expected = EncodeSlotBMP(reference, 1, t);

    {
        MemorySource whole(shared, "c.ssh");
        SSHContainer c;
        EXPECT_THROW(ReadSSH(whole, c, ReadDepth::Everything), SshFormatError);
    }
    for (ReadDepth depth : {ReadDepth::Headers, ReadDepth::Stream}) {
        CountingSource source(shared);
        SSHContainer c;
        OpenSSH(source, c, depth);
        EXPECT_EQ(c.layout, SSHLayout::Strict);
        ASSERT_EQ(c.count, kEntries);
        EXPECT_EQ(c.slots[kEntries - 1].image.width, 512);
        // The headers of the shared slot are read once, not once an entry.
        EXPECT_LT(source.read, shared.size() / 4) << source.read;
    }

    TempDir out;
    CountingSource source(shared);
    SSHContainer c;
    OpenSSH(source, c, ReadDepth::Stream);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        source.read = 0;
        RecordingProgress quiet;
        WriteSome sink({"c.ssh_e000.bmp", "c.ssh_e010.bmp", "c.ssh_e299.bmp"});
        const ExtractResult r = ExtractAllSlots(c, out.str(), ImageFormat::Bmp, quiet, {}, t,
                                                &sink, &source, threads);
        // The entries may write 16 times what the file holds: the first twenty, then every
        // later one is refused by name.
        EXPECT_EQ(r.written + r.failed, kEntries);
        EXPECT_GE(r.written, 16);
        EXPECT_LE(std::uint64_t(r.written) * expected.size(), OutputAllowance(c));
        ASSERT_FALSE(r.errors.empty());
        EXPECT_NE(r.errors.back().find("slot 300: "), std::string::npos) << r.errors.back();
        EXPECT_NE(r.errors.back().find("16 times what it holds"), std::string::npos);
        EXPECT_EQ(FilesIn(out.str()),
                  (std::vector<std::string>{"c.ssh_e000.bmp", "c.ssh_e010.bmp"}));
        for (const std::string name : {"c.ssh_e000.bmp", "c.ssh_e010.bmp"})
            EXPECT_TRUE(ReadFile(out / name) == expected) << name;
        // Each thread reads the shared slot once, however many entries it writes.
        EXPECT_LE(source.read, static_cast<std::size_t>(threads) * (shared.size() + (1 << 20)))
            << source.read;
    }
}

} // namespace

namespace {

// Asks to stop once `after` slots have been shown.
class StopAfter final : public ProgressSink {
  public:
    explicit StopAfter(int after) : after_(after), stop_(after <= 0) {}
    void setMaximum(ProgressBar, int) override {}
    void setValue(ProgressBar bar, int value) override {
        if (bar == ProgressBar::Slots && value >= after_)
            stop_ = true;
    }
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override {}
    bool cancelled() const override { return stop_; }

  private:
    int after_;
    std::atomic<bool> stop_;
};

// The viewer's and mrvn's exports on a file opened headers first: the chosen slots are read a
// few MB at a time (here 12 slots of 1 MiB: more than one part) and let go after.
TEST(ExportLoadingSlots, GivesTheFilesOfAWholeReadAndLetsTheDataGo) {
    TempDir dir;
    SshSpec spec;
    for (int i = 0; i < 12; ++i) {
        spec.slots.push_back(ImageSlot("s" + std::to_string(i), 1024, 1024));
        for (std::size_t p = 0; p < spec.slots.back().image.data.size(); ++p)
            spec.slots.back().image.data[p] = static_cast<std::uint8_t>(p * 7 + i);
    }
    WriteFile(dir / "a.ssh", spec.bytes());
    SSHContainer whole, streamed;
    OpenSSH(dir / "a.ssh", whole);
    OpenSSH(dir / "a.ssh", streamed, ReadDepth::Stream);
    std::vector<std::int32_t> all;
    for (std::int32_t i = 12; i >= 1; --i)
        all.push_back(i);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "bmp");
        const SlotExporter exporter = [raw](const SSHContainer& c, const std::string& to,
                                            const std::vector<std::int32_t>& part,
                                            ProgressSink* progress) {
            return raw ? ExportSlotsRaw(c, to, part, progress)
                       : ExportSlotsImage(c, to, part, ImageFormat::Bmp, progress);
        };
        TempDir a, b;
        const ExportResult expected = exporter(whole, a.str(), all, nullptr);
        RecordingProgress progress;
        const ExportResult got = ExportLoadingSlots(streamed, b.str(), all, exporter, &progress);
        EXPECT_EQ(got.filesWritten, expected.filesWritten);
        EXPECT_EQ(got.slotsDone, 12);
        EXPECT_TRUE(FileContents(a.str()) == FileContents(b.str()));
        for (const SSHSlot& slot : streamed.slots) {
            EXPECT_TRUE(slot.image.data.empty());
            EXPECT_EQ(slot.image.data.capacity(), 0u);
        }
        // A stop after the tenth slot, in the second part, counts the slots of both parts.
        TempDir c;
        StopAfter stop(10);
        const ExportResult stopped = ExportLoadingSlots(streamed, c.str(), all, exporter, &stop);
        EXPECT_TRUE(stopped.cancelled);
        EXPECT_EQ(stopped.slotsDone, 10);
        EXPECT_EQ(FileContents(c.str()).size(), raw ? 20u : 10u);
    }
}

TEST(Cancel, StopsAfterTheCurrentSlotAndSaysHowFarItGot) {
    TempDir dir;
    SshSpec spec;
    for (int i = 0; i < 40; ++i)
        spec.slots.push_back(ImageSlot("s" + std::to_string(i), 64, 64));
    WriteFile(dir / "a.ssh", spec.bytes());
    // One after the other: the stop comes after the third slot. Side by side: a stop that
    // is already asked for lets no slot start.
    for (auto [threads, after, written] : {std::tuple{1, 3, 3}, std::tuple{4, 0, 0}}) {
        TempDir out;
        StopAfter stop(after);
        const ExtractResult r =
            UnpackSingleSSH(dir / "a.ssh", out.str(), stop, {}, ImageFormat::Bmp, threads);
        EXPECT_TRUE(r.cancelled) << threads;
        EXPECT_EQ(r.written, written) << threads;
        const auto files = FileContents(out.str());
        EXPECT_EQ(files.size(), static_cast<std::size_t>(written)) << threads;
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(bytes.size(), 1078u + 64 * 64) << name; // whole
    }
    // A folder run stops before its next file.
    TempDir tree;
    for (int i = 0; i < 6; ++i)
        WriteFile(tree / ("f" + std::to_string(i) + ".ssh"), spec.bytes());
    for (auto [workers, after, files] : {std::tuple{1, 2, 1}, std::tuple{3, 0, 0}}) {
        StopAfter stop(after);
        const UnpackReport report = UnpackAllSSH(tree.str(), stop, {}, workers);
        EXPECT_TRUE(report.cancelled) << workers;
        EXPECT_EQ(report.filesDone, files) << workers;
    }
    // The exports stop the same way, and a stop that never comes lets them write everything.
    SSHContainer c;
    OpenSSH(dir / "a.ssh", c);
    const std::vector<std::int32_t> chosen{1, 2, 3, 4, 5, 6};
    for (auto [raw, after, slots, files] :
         {std::tuple{false, 2, 2, 2}, std::tuple{true, 2, 2, 4}, std::tuple{false, 99, 6, 6}}) {
        TempDir out;
        StopAfter stop(after);
        const ExportResult r =
            raw ? ExportSlotsRaw(c, out.str(), chosen, &stop)
                : ExportSlotsImage(c, out.str(), chosen, ImageFormat::Bmp, &stop);
        EXPECT_EQ(r.cancelled, after < 6) << raw;
        EXPECT_EQ(r.slotsDone, slots) << raw;
        EXPECT_EQ(r.filesWritten, files) << raw;
        EXPECT_EQ(FileContents(out.str()).size(), static_cast<std::size_t>(files)) << raw;
    }
}

} // namespace
