// UnpackAllBIG end to end: real archives on disk, the real batch runner and the real
// impbig.exe, copied into a program folder of the test's own.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "support/Errors.h"
#include "unpack/UnpackBIG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Records what the unpack does with its message window, and at each repaint (the moment
// before a batch run) the batch files as they stand in the program folder.
class RecordingMessage final : public MessageSink {
  public:
    explicit RecordingMessage(std::string programFolder) : program_(std::move(programFolder)) {}
    void setMessage(const std::string& text) override { events.push_back("text " + text); }
    void hideCancel() override { events.push_back("hideCancel"); }
    void show() override { events.push_back("show"); }
    void repaint() override {
        events.push_back("repaint");
        batches.push_back(BatchFiles());
    }
    void close() override { events.push_back("close"); }

    V events;
    std::vector<V> batches; // per repaint: "NAME:CONTENT" of each batch file present

  private:
    V BatchFiles() const {
        V out;
        for (const auto& e : fs::directory_iterator(program_))
            if (e.path().extension() == ".bat")
                out.push_back(e.path().filename().string() + ":" + TextOf(e.path().string()));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string program_;
};

struct Workspace {
    TempDir root;
    std::string program = root / "prog";
    std::string folder = root / "data";
    Workspace() {
        fs::create_directories(program);
        fs::create_directories(folder);
        InstallImpbig(program);
    }
    // Paths as the unpack joins them: "/" in rel stands for the native separator.
    static std::string Native(std::string rel) {
        for (char& c : rel)
            if (c == '/')
                c = platform::kSeparator;
        return rel;
    }
    std::string P(const std::string& name) const { return Native(program + "/" + name); }
    std::string F(const std::string& name) const { return Native(folder + "/" + name); }
    void Put(const std::string& rel, const BigSpec& spec) const {
        fs::create_directories(fs::path(F(rel)).parent_path());
        WriteFile(F(rel), spec.bytes());
    }
};

BigSpec Archive(std::vector<BigMember> members, bool littleEndian, std::string magic = "BIGF") {
    BigSpec s;
    s.magic = std::move(magic);
    s.sizeLittleEndian = littleEndian;
    s.members = std::move(members);
    return s;
}

TEST(UnpackAllBIG, UnpacksEveryUsableArchiveIntoTheChosenFolder) {
    Workspace run;
    const BigSpec a = Archive({{"menu.ssh", Pattern(3000, 1)},
                               {"art\\logo.ssh", Pattern(70000, 2)},
                               {"x,y.dat", Pattern(17, 3)}},
                              false);
    const BigSpec b = Archive({{"readme.txt", Pattern(40, 4)},
                               {"..\\evil.txt", Pattern(5, 5)},
                               {"\\abs.txt", Pattern(5, 6)},
                               {"c:stuff", Pattern(5, 7)},
                               {"ok\\..\\..\\bad", Pattern(5, 8)},
                               {"dir/deep/f.bin", Pattern(1, 9)},
                               {"two words.txt", Pattern(6, 10)}},
                              true, "BIG4");
    run.Put("sub/a.big", a);
    run.Put("b.big", b);
    run.Put("a&b.big", a);
    run.Put("has blank.BIG", a);
    WriteText(run.F("corrupt.big"), "BIGF but nothing after it");
    // Stale files of an earlier run that stopped half-way.
    WriteText(run.F("b.big.txt"), "stale listing\r\nx\r\nstale.ssh 1 2\r\n");
    WriteText(run.P("extractlist.bat"), "stale\r\n");
    WriteText(run.P("createlist.bat"), "stale\r\n");

    RecordingMessage message(run.program);
    int pumps = 0;
    BigReport r = UnpackAllBIG(
        run.folder, message, [&] { ++pumps; }, run.program);

    EXPECT_EQ(message.events,
              (V{"text Please wait", "hideCancel", "show", "text Listing contents of 3 BIG files.",
                 "repaint", "text Extracting contents of 3 BIG files.", "repaint", "close"}));
    EXPECT_GT(pumps, 0);
    const std::string tool = run.P("impbig.exe");
    ASSERT_EQ(message.batches.size(), 2u);
    // The stale extraction batch file goes only once the listing pass has run.
    EXPECT_EQ(
        message.batches[0],
        (V{"createlist.bat:" + tool + " /l " + run.F("sub/a.big") + " > " + run.F("sub/a.big") +
               ".txt\r\n" + tool + " /l " + run.F("b.big") + " > " + run.F("b.big") + ".txt\r\n" +
               tool + " /l " + run.F("corrupt.big") + " > " + run.F("corrupt.big") + ".txt\r\n",
           "extractlist.bat:stale\r\n"}));
    // The corrupt archive's listing is empty: it gets no list and no extraction line.
    EXPECT_EQ(
        message.batches[1],
        (V{"Extractlist.bat:" + tool + " /el " + run.F("sub/a.big") + " " + run.F("sub/a.big") +
               ".lst\r\n" + tool + " /el " + run.F("b.big") + " " + run.F("b.big") + ".lst\r\n",
           "createlist.bat:" + tool + " /l " + run.F("sub/a.big") + " > " + run.F("sub/a.big") +
               ".txt\r\n" + tool + " /l " + run.F("b.big") + " > " + run.F("b.big") + ".txt\r\n" +
               tool + " /l " + run.F("corrupt.big") + " > " + run.F("corrupt.big") + ".txt\r\n"}));

    // Lists name targets in the chosen folder, also for the archive in the subfolder; the
    // members that fail the check are left out; a name with a blank is cut at the blank.
    EXPECT_EQ(TextOf(run.F("sub/a.big.lst")), "menu.ssh " + run.F("menu.ssh") + "\r\n" +
                                                  "art\\logo.ssh " + run.F("art\\logo.ssh") +
                                                  "\r\n" + "x,y.dat " + run.F("x,y.dat") + "\r\n");
    EXPECT_EQ(TextOf(run.F("b.big.lst")), "readme.txt " + run.F("readme.txt") + "\r\n" +
                                              "dir/deep/f.bin " + run.F("dir/deep/f.bin") + "\r\n" +
                                              "two " + run.F("two") + "\r\n");

    EXPECT_EQ(ReadFile(run.F("menu.ssh")), a.members[0].data);
    EXPECT_EQ(ReadFile(run.F("art/logo.ssh")), a.members[1].data);
    EXPECT_EQ(ReadFile(run.F("x,y.dat")), a.members[2].data);
    EXPECT_EQ(ReadFile(run.F("readme.txt")), b.members[0].data);
    EXPECT_EQ(ReadFile(run.F("dir/deep/f.bin")), b.members[5].data);

    // Nothing else was written anywhere: no listing, no batch file, nothing outside F.
    EXPECT_EQ(
        TreeOf(run.folder),
        (std::set<std::string>{"sub", "sub/a.big", "sub/a.big.lst", "b.big", "b.big.lst", "a&b.big",
                               "has blank.BIG", "corrupt.big", "menu.ssh", "art", "art/logo.ssh",
                               "x,y.dat", "readme.txt", "dir", "dir/deep", "dir/deep/f.bin"}));
    EXPECT_EQ(TreeOf(run.program), std::set<std::string>{"impbig.exe"});
    std::set<std::string> everything{"prog", "prog/impbig.exe", "data"};
    for (const auto& f : TreeOf(run.folder))
        everything.insert("data/" + f);
    EXPECT_EQ(TreeOf(run.root.str()), everything);

    EXPECT_EQ(r.archivesFound, 5);
    EXPECT_EQ(r.archivesUsable, 3);
    ASSERT_EQ(r.unusable.size(), 2u);
    EXPECT_EQ(r.unusable[0].rfind(run.F("a&b.big") + ": ", 0), 0u) << r.unusable[0];
    EXPECT_EQ(r.unusable[1].rfind(run.F("has blank.BIG") + ": ", 0), 0u) << r.unusable[1];
    // The corrupt archive (impbig.exe refuses it, its listing is short) and the member that
    // impbig.exe could not find ("two").
    ASSERT_EQ(r.problems.size(), 3u) << ::testing::PrintToString(r.problems);
    EXPECT_NE(r.problems[0].find("createlist.bat: line 3"), std::string::npos) << r.problems[0];
    EXPECT_EQ(r.problems[1].rfind(run.F("corrupt.big") + ": ", 0), 0u) << r.problems[1];
    EXPECT_NE(r.problems[2].find("Extractlist.bat: line 2"), std::string::npos) << r.problems[2];
}

TEST(UnpackAllBIG, ArchiveWithoutAListingIsNotExtractedFromAnOlderList) {
    Workspace run;
    const BigSpec a = Archive({{"a.ssh", Pattern(20, 1)}}, false);
    const BigSpec b = Archive({{"b.ssh", Pattern(30, 2)}}, true);
    run.Put("a.big", a);
    run.Put("b.big", b);
    // The listing of a.big cannot be written: a folder stands where it would go. An older
    // list of a.big is still there.
    fs::create_directories(run.F("a.big.txt"));
    WriteText(run.F("a.big.lst"), "a.ssh " + run.F("old-target.ssh") + "\r\n");

    RecordingMessage message(run.program);
    BigReport r = UnpackAllBIG(run.folder, message, {}, run.program);
    ASSERT_EQ(message.batches.size(), 2u);
    const std::string tool = run.P("impbig.exe");
    EXPECT_EQ(message.batches[1][0], "Extractlist.bat:" + tool + " /el " + run.F("b.big") + " " +
                                         run.F("b.big") + ".lst\r\n");
    EXPECT_EQ(TextOf(run.F("a.big.lst")), "a.ssh " + run.F("old-target.ssh") + "\r\n");
    EXPECT_FALSE(fs::exists(run.F("old-target.ssh")));
    EXPECT_FALSE(fs::exists(run.F("a.ssh")));
    EXPECT_EQ(ReadFile(run.F("b.ssh")), b.members[0].data);
    EXPECT_EQ(r.archivesUsable, 2);
    ASSERT_EQ(r.problems.size(), 2u) << ::testing::PrintToString(r.problems);
    EXPECT_NE(r.problems[0].find("createlist.bat: line 1"), std::string::npos) << r.problems[0];
    EXPECT_EQ(r.problems[1], run.F("a.big") + ": no listing was written; not unpacked");
    EXPECT_EQ(TreeOf(run.program), std::set<std::string>{"impbig.exe"});
}

TEST(UnpackAllBIG, MissingToolIsSaidBeforeAnythingIsWritten) {
    Workspace run;
    fs::remove(run.P("impbig.exe"));
    run.Put("a.big", Archive({{"m.ssh", Pattern(10, 1)}}, false));
    WriteText(run.F("a.big.txt"), "left alone\r\n");
    const auto before = TreeOf(run.root.str());
    RecordingMessage message(run.program);
    try {
        UnpackAllBIG(run.folder, message, {}, run.program);
        FAIL() << "no error for a missing impbig.exe";
    } catch (const MorvaneError& e) {
        EXPECT_EQ(e.file(), run.P("impbig.exe"));
    }
    EXPECT_EQ(message.events, (V{"text Please wait", "hideCancel", "show", "close"}));
    EXPECT_EQ(TreeOf(run.root.str()), before);
    EXPECT_EQ(TextOf(run.F("a.big.txt")), "left alone\r\n");
}

TEST(UnpackAllBIG, NothingToUnpackWritesNothing) {
    struct Case {
        const char* what;
        std::string folderName;
        std::vector<std::string> archives;
        int found;
    };
    const std::vector<Case> cases = {
        {"no archive", "data", {}, 0},
        {"only unusable archives", "data", {"100%.big", "a^b.big", "q\"uote.big", "x>y.big"}, 4},
        {"a chosen folder with a blank", "my data", {"a.big", "sub/b.big"}, 2},
        {"a chosen folder with an ampersand", "d&d", {"a.big"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace run;
        const std::string folder = run.root / c.folderName;
        fs::create_directories(folder);
        for (const auto& a : c.archives) {
            fs::create_directories(fs::path(folder + "/" + a).parent_path());
            WriteFile(folder + "/" + a, Archive({{"m.ssh", Pattern(10, 1)}}, false).bytes());
        }
        WriteText(run.F("other.ssh"), "not an archive");
        const auto before = TreeOf(run.root.str());
        RecordingMessage message(run.program);
        BigReport r = UnpackAllBIG(folder, message, {}, run.program);
        EXPECT_EQ(message.events, (V{"text Please wait", "hideCancel", "show", "close"}));
        EXPECT_EQ(TreeOf(run.root.str()), before);
        EXPECT_EQ(r.archivesFound, c.found);
        EXPECT_EQ(r.archivesUsable, 0);
        EXPECT_EQ(r.unusable.size(), c.archives.size());
    }
}

TEST(UnpackAllBIG, ProgramFolderThatCannotStandInABatchLineLeavesEveryArchiveOut) {
    Workspace run;
    const std::string program = run.root / "my prog";
    fs::create_directories(program);
    InstallImpbig(program);
    run.Put("a.big", Archive({{"m.ssh", Pattern(10, 1)}}, false));
    const auto before = TreeOf(run.root.str());
    RecordingMessage message(program);
    BigReport r = UnpackAllBIG(run.folder, message, {}, program);
    EXPECT_EQ(r.archivesUsable, 0);
    ASSERT_EQ(r.unusable.size(), 1u);
    EXPECT_NE(r.unusable[0].find("program folder"), std::string::npos) << r.unusable[0];
    EXPECT_EQ(TreeOf(run.root.str()), before);
}

} // namespace
