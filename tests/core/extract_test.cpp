#include "RecordingProgress.h"
#include "fixtures/FolderContents.h"
#include "fixtures/ProgramFolder.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/SHPMod.h"
#include "ssh/SlotExport.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "unpack/UnpackSSH.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

SshSpec Named(std::initializer_list<const char*> names) {
    SshSpec s;
    int i = 0;
    for (const char* n : names)
        s.slots.push_back(ImageSlot(n, 4, static_cast<std::int16_t>(1 + i++)));
    return s;
}

TEST(ExtractAllBMP, OneFilePerSlotNamedAfterFileAndSlot) {
    TempDir dir, out;
    WriteFile(dir / "tex.ssh", Named({"0001", "ab  ", "../x", "ab  "}).bytes());
    SSHContainer c;
    ReadSSH(dir / "tex.ssh", c);
    RecordingProgress progress;
    int pumped = 0;
    ExtractResult r = ExtractAllBMP(c, out.str(), progress, [&] { ++pumped; });

    EXPECT_EQ(r.written, 4);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(pumped, 4);
    // Zero bytes of a short name become "_" in a file name.
    // Trailing blanks stay in bulk names; a slash cannot leave the folder; the later of two
    // equal names wins.
    EXPECT_EQ(FilesIn(out.str()), (std::vector<std::string>{"tex.ssh_.._x.bmp", "tex.ssh_0001.bmp",
                                                            "tex.ssh_ab  .bmp"}));
    EXPECT_EQ(ReadFile(out / "tex.ssh_ab  .bmp").size(), 1078u + 16u); // slot 4: 4 x 4
    ASSERT_GE(progress.log.size(), 5u);
    EXPECT_EQ(progress.log[0], "pb2.max=4");
    EXPECT_EQ(progress.log[1], "show");
    EXPECT_EQ(progress.log[2], "pb2.value=1");
    EXPECT_EQ(progress.log[3], "pb2.label=" + out / "tex.ssh_0001.bmp");
    EXPECT_EQ(progress.log.back(), "pb2.label=" + out / "tex.ssh_ab  .bmp");
    EXPECT_EQ(std::count(progress.log.begin(), progress.log.end(), "close"), 0);
}

TEST(ExtractAllBMP, MissingFolderSkipsEverySlotAndSaysSo) {
    TempDir dir;
    WriteFile(dir / "t.ssh", Named({"a", "b"}).bytes());
    SSHContainer c;
    ReadSSH(dir / "t.ssh", c);
    RecordingProgress progress;
    ExtractResult r = ExtractAllBMP(c, dir / "missing", progress);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.failed, 2);
    EXPECT_NE(r.firstError.find("cannot create"), std::string::npos);
    EXPECT_EQ(progress.log[progress.log.size() - 2], "pb2.value=2"); // the bar ran to the end
}

TEST(SlotExport, RawFilesHoldTheStoredBytesExactly) {
    TempDir dir, out;
    SshSpec spec = Named({"logo", "pad ", "cccc", "d"});
    spec.slots[1].palette.data.resize(1100, 0x77);
    WriteFile(dir / "menu.ssh", spec.bytes());
    SSHContainer c;
    ReadSSH(dir / "menu.ssh", c);
    WriteFile(out / "menu.ssh_pad.raw", Bytes(9000, 1)); // an older, longer file

    ExportResult r = ExportSlotsRaw(c, out.str(), {2, 4});
    EXPECT_EQ(r.filesWritten, 4);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(FilesIn(out.str()),
              (std::vector<std::string>{"menu.ssh_d___.pal", "menu.ssh_d___.raw",
                                        "menu.ssh_pad.pal", "menu.ssh_pad.raw"}));
    EXPECT_EQ(ReadFile(out / "menu.ssh_pad.raw"), spec.slots[1].image.data);
    EXPECT_EQ(ReadFile(out / "menu.ssh_pad.pal"), spec.slots[1].palette.data); // not reordered
    EXPECT_EQ(ReadFile(out / "menu.ssh_d___.pal").size(), 1024u);
}

TEST(SlotExport, BmpExportTrimsNamesAndReportsUnwritableFiles) {
    TempDir dir, out;
    WriteFile(dir / "menu.ssh", Named({" a b ", "x"}).bytes());
    SSHContainer c;
    ReadSSH(dir / "menu.ssh", c);
    EXPECT_EQ(TrimmedSlotName(c, 1), " a b");
    ExportResult r = ExportSlotsBMP(c, out.str(), {1});
    EXPECT_EQ(FilesIn(out.str()), (std::vector<std::string>{"menu.ssh_ a b.bmp"}));
    SaveSlotBMP(c, 1, dir / "direct.bmp");
    EXPECT_EQ(ReadFile(out / "menu.ssh_ a b.bmp"), ReadFile(dir / "direct.bmp"));

    ExportResult failed = ExportSlotsBMP(c, out / "missing", {1, 2});
    EXPECT_EQ(failed.filesWritten, 0);
    EXPECT_EQ(failed.failures.size(), 2u);
}

TEST(UnpackAllSSH, EveryFileUnderTheFolderLandsInTheFolder) {
    TempDir root;
    fs::create_directories(root.path() / "sub" / "deeper");
    WriteFile(root / "a.ssh", Named({"aaa1"}).bytes());
    WriteFile(root / "sub/b.ssh", Named({"bbb1", "bbb2"}).bytes());
    WriteFile(root / "sub/c.SSH", Named({"ccc1"}).bytes());
    WriteFile(root / "sub/deeper/broken.ssh", Bytes{'S', 'H', 'P', 'S', 0, 0});
    WriteFile(root / "sub/notes.txt", Bytes{1});

    RecordingProgress progress;
    UnpackReport r = UnpackAllSSH(root.str(), progress);
    EXPECT_EQ(r.filesFound, 4);
    EXPECT_EQ(r.filesUnpacked, 3);
    EXPECT_EQ(r.slotsWritten, 4);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].path, root / "sub/deeper/broken.ssh");
    EXPECT_NE(r.skipped[0].reason.find("16-byte file header"), std::string::npos);
    for (const char* f : {"a.ssh_aaa1.bmp", "b.ssh_bbb1.bmp", "b.ssh_bbb2.bmp", "c.SSH_ccc1.bmp"})
        EXPECT_TRUE(fs::exists(root / f)) << f;
    EXPECT_FALSE(fs::exists(root / "sub/b.ssh_bbb1.bmp"));

    // Subfolders first, deepest first, then the folder's own files.
    std::vector<std::string> labels;
    for (const auto& line : progress.log)
        if (line.rfind("pb1.label=", 0) == 0)
            labels.push_back(line.substr(10));
    EXPECT_EQ(labels, (std::vector<std::string>{root / "sub/deeper/broken.ssh", root / "sub/b.ssh",
                                                root / "sub/c.SSH", root / "a.ssh"}));
    EXPECT_EQ(progress.log.front(), "pb1.max=4");
    EXPECT_EQ(progress.log.back(), "close");
}

TEST(RunOutputNames, FilesTakeTheirNamesInRunOrderWhateverOrderTheyComeIn) {
    RunOutputNames names;
    std::unordered_map<std::string, std::string> second, third;
    // The run's second and third files ask first; each waits for the files before it.
    std::thread late([&] { third = names.claim(2, {"o/x.ssh_AAAA.bmp", "o/x.ssh_BBBB.bmp"}); });
    std::thread middle([&] { second = names.claim(1, {"o/X.SSH_aaaa.bmp", "o/x.ssh_CCCC.bmp"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(second.empty() && third.empty()); // still waiting for the first file
    const auto first = names.claim(0, {"o/x.ssh_AAAA.bmp", "o/x.ssh_AAAA.bmp"});
    middle.join();
    late.join();
    // Two slots of one file with one name stay one name (the slot-name rule holds within it).
    EXPECT_TRUE(first.empty());
    // Case is ignored: X.SSH_aaaa is x.ssh_AAAA; its own spelling keeps, with the suffix.
    EXPECT_EQ(second, (std::unordered_map<std::string, std::string>{
                          {"o/X.SSH_aaaa.bmp", "o/X.SSH_aaaa~2.bmp"}}));
    EXPECT_EQ(third, (std::unordered_map<std::string, std::string>{
                         {"o/x.ssh_AAAA.bmp", "o/x.ssh_AAAA~3.bmp"}}));
    // A file that takes nothing lets the next one go.
    names.pass(3);
    EXPECT_EQ(names.claim(4, {"o/x.ssh_CCCC.bmp"}).at("o/x.ssh_CCCC.bmp"), "o/x.ssh_CCCC~2.bmp");
    EXPECT_EQ(names.next(), 5);
}

TEST(UnpackAllSSH, CountsTheFilesReallyWrittenWhenNamesClash) {
    // Three t.ssh in three folders, each with slots "aaa1" and "bbb1": nine pictures, six
    // under a suffixed name, all kept, and the count is what is on disk.
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TempDir root;
        for (const char* folder : {"p", "q", "r"}) {
            fs::create_directories(root.path() / folder);
            WriteFile(root / (std::string(folder) + "/t.ssh"), Named({"aaa1", "bbb1"}).bytes());
        }
        WriteFile(root / "p/u.ssh", Named({"aaa1"}).bytes());
        RecordingProgress progress;
        UnpackAllOptions options;
        options.workers = workers;
        options.target = root / "out";
        UnpackReport r = UnpackAllSSH(root.str(), progress, {}, options);
        EXPECT_EQ(r.slotsWritten, 7);
        EXPECT_EQ(r.namesClashed, 4);
        EXPECT_EQ(r.renamed.size(), 2u);
        std::set<std::string> written;
        for (const auto& e : fs::directory_iterator(root.path() / "out"))
            written.insert(e.path().filename().string());
        EXPECT_EQ(written, (std::set<std::string>{"t.ssh_aaa1.bmp", "t.ssh_aaa1~2.bmp",
                                                  "t.ssh_aaa1~3.bmp", "t.ssh_bbb1.bmp",
                                                  "t.ssh_bbb1~2.bmp", "t.ssh_bbb1~3.bmp",
                                                  "u.ssh_aaa1.bmp"}));
    }
}

TEST(UnpackAllSSH, NothingFoundShowsNothing) {
    TempDir root;
    WriteFile(root / "a.txt", Bytes{1});
    RecordingProgress progress;
    UnpackReport r = UnpackAllSSH(root.str(), progress);
    EXPECT_EQ(r.filesFound, 0);
    EXPECT_TRUE(progress.log.empty());
    EXPECT_EQ(UnpackAllSSH(root / "missing", progress).filesFound, 0);
}

TEST(UnpackAllSSH, MissingTemplateStopsTheRunAndClosesTheDisplay) {
    TempDir root, program;
    WriteFile(root / "a.ssh", Named({"aaa1"}).bytes());
    RecordingProgress progress;
    {
        const fixtures::ScopedProgramFolder own(program.str());
        EXPECT_THROW(UnpackAllSSH(root.str(), progress), TemplateError);
    }
    EXPECT_EQ(progress.log.back(), "close");
}

} // namespace

namespace {

std::map<std::string, Bytes> BmpFilesIn(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".bmp")
            files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
}

TEST(UnpackAllSSH, SideBySideLeavesWhatOneAfterTheOtherLeaves) {
    // Files of one name in many folders write the same BMP names: the one that comes later in
    // the search order must win, whichever thread finishes first.
    TempDir a, b;
    for (const TempDir* root : {&a, &b}) {
        for (int f = 0; f < 24; ++f) {
            const fs::path folder =
                root->path() / ("d" + std::to_string(f % 5)) / ("e" + std::to_string(f % 3));
            fs::create_directories(folder);
            SshSpec spec;
            for (int s = 0; s < 1 + f % 4; ++s)
                spec.slots.push_back(ImageSlot("s" + std::to_string(s) + "__",
                                               static_cast<std::int16_t>(4 + 4 * (f % 3)),
                                               static_cast<std::int16_t>(1 + f)));
            WriteFile((folder / (f % 2 ? "same.ssh" : "own" + std::to_string(f) + ".ssh")).string(),
                      spec.bytes());
        }
        WriteFile((root->path() / "d1/broken.ssh").string(), Bytes{'S', 'H', 'P', 'S'});
    }
    RecordingProgress one, many;
    UnpackReport sequential = UnpackAllSSH(a.str(), one);
    UnpackReport sideBySide = UnpackAllSSH(b.str(), many, {}, 6);

    EXPECT_EQ(BmpFilesIn(a.str()), BmpFilesIn(b.str()));
    EXPECT_FALSE(BmpFilesIn(a.str()).empty());
    EXPECT_EQ(sideBySide.filesFound, sequential.filesFound);
    EXPECT_EQ(sideBySide.filesUnpacked, sequential.filesUnpacked);
    EXPECT_EQ(sideBySide.slotsWritten, sequential.slotsWritten);
    ASSERT_EQ(sideBySide.skipped.size(), 1u);
    EXPECT_EQ(sideBySide.skipped[0].path, b / "d1/broken.ssh");
    // The file bar moves in file order and the display is closed at the end.
    std::vector<std::string> labelsA, labelsB;
    for (const auto& l : one.log)
        if (l.rfind("pb1.label=", 0) == 0)
            labelsA.push_back(l.substr(10 + a.str().size()));
    for (const auto& l : many.log)
        if (l.rfind("pb1.label=", 0) == 0)
            labelsB.push_back(l.substr(10 + b.str().size()));
    EXPECT_EQ(labelsA, labelsB);
    EXPECT_EQ(many.log.back(), "close");
}

TEST(UnpackAllSSH, SideBySideStopsOnAMissingTemplate) {
    TempDir root, program;
    for (int f = 0; f < 5; ++f)
        WriteFile(root / ("f" + std::to_string(f) + ".ssh"), Named({"aaaa"}).bytes());
    RecordingProgress progress;
    {
        const fixtures::ScopedProgramFolder own(program.str());
        EXPECT_THROW(UnpackAllSSH(root.str(), progress, {}, 4), TemplateError);
    }
    EXPECT_TRUE(BmpFilesIn(root.str()).empty());
    EXPECT_EQ(progress.log.back(), "close");
}

} // namespace

namespace {

// Files of a few tiny slots, unpacked one after another as `mrvn unpack FILE...` does: the
// work of each file is far shorter than any wait, so a wait after each file shows at once.
TEST(UnpackSingleSSH, MoreJobsCostNoMoreThanASmallFactorOverOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "thread starts under a sanitizer cost too much for a ratio to mean anything";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "thread starts under a sanitizer cost too much for a ratio to mean anything";
#endif
#endif
    TempDir in;
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) {
        SshSpec spec;
        for (int s = 0; s < 4; ++s)
            spec.slots.push_back(ImageSlot("s" + std::to_string(s), 8, 8));
        files.push_back(in / ("f" + std::to_string(i) + ".ssh"));
        WriteFile(files.back(), spec.bytes());
    }
    RecordingProgress quiet;
    std::map<std::string, std::string> firstOutputs;
    auto timed = [&](int jobs) {
        TempDir out;
        const auto start = std::chrono::steady_clock::now();
        int written = 0;
        for (const auto& f : files)
            written += UnpackSingleSSH(f, out.str(), quiet, {}, ImageFormat::Bmp, jobs).written;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(written, 200) << jobs;
        const auto outputs = FileContents(out.str());
        if (firstOutputs.empty())
            firstOutputs = outputs;
        EXPECT_TRUE(outputs == firstOutputs) << jobs;
        return took.count();
    };
    // The best of five runs of each, in turn, so that a busy moment of the machine does not
    // fall on one side only.
    const std::vector<int> jobs = {1, 2, 8};
    std::vector<double> best(jobs.size(), 1e9);
    for (int run = 0; run < 5; ++run)
        for (std::size_t k = 0; k < jobs.size(); ++k)
            best[k] = std::min(best[k], timed(jobs[k]));
    // Generous: starting threads costs something, and the machine may be busy. Waiting 20 ms
    // after each file would take a second on its own.
    for (std::size_t k = 1; k < jobs.size(); ++k)
        EXPECT_LE(best[k], 4 * best[0] + 0.5)
            << jobs[k] << " jobs: " << best[k] << " s against " << best[0] << " s";
}

} // namespace
