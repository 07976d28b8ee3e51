// UnpackAllBIG end to end: real archives on disk, the real batch runner and the real
// impbig.exe, copied into a program folder of the test's own.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "support/Errors.h"
#include "support/FileOps.h"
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
    // The short form of an existing path, as the batch lines hold it (the path itself where
    // the system has no short names).
    static std::string S(const std::string& path) {
        const std::string s = GetShortName(path);
        EXPECT_FALSE(s.empty()) << path;
        return s;
    }
    std::string Tool() const { return Native(S(program) + "/impbig.exe"); }
    // The batch lines for the archive F(rel): its listing, and its extraction from its list.
    std::string ListingLine(const std::string& rel) const {
        return Tool() + " /l " + S(F(rel)) + " > " + S(F(rel)) + ".txt\r\n";
    }
    std::string ExtractLine(const std::string& rel) const {
        return Tool() + " /el " + S(F(rel)) + " " + S(F(rel + ".lst")) + "\r\n";
    }
    // A line of an extraction list: the member's name, and its target in the chosen folder.
    std::string ListLine(const std::string& member) const {
        return member + " " + S(folder) + platform::kSeparator + member + "\r\n";
    }
    void Put(const std::string& rel, const BigSpec& spec) const {
        fs::create_directories(fs::path(F(rel)).parent_path());
        WriteFile(F(rel), spec.bytes());
    }
};

#ifdef _WIN32
// Where short names exist, a name with a blank stands in a batch line under its short form,
// which holds none: such an archive is unpacked like the others.
constexpr bool kBlankInShortForm = true;
#else
constexpr bool kBlankInShortForm = false;
#endif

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
                               {"two words.txt", Pattern(6, 10)},
                               {"README.TXT", Pattern(8, 11)},  // the name of member 1, case aside
                               {"readme.txt", Pattern(9, 12)}}, // the very name of member 1
                              true, "BIG4");
    run.Put("sub/a.big", a);
    run.Put("b.big", b);
    run.Put("a&b.big", a);
    run.Put("has blank.BIG", a);
    WriteText(run.F("corrupt.big"), "BIGF but nothing after it");
    // Archives are known by their first bytes: a .big that is none is left out by name, any
    // other file that is none is passed over.
    WriteText(run.F("fake.big"), "not an archive");
    WriteText(run.F("notes.txt"), "BIG");
    // Stale files of an earlier run that stopped half-way.
    WriteText(run.F("b.big.txt"), "stale listing\r\nx\r\nstale.ssh 1 2\r\n");
    WriteText(run.P("extractlist.bat"), "stale\r\n");
    WriteText(run.P("createlist.bat"), "stale\r\n");

    RecordingMessage message(run.program);
    int pumps = 0;
    BigReport r = UnpackAllBIG(
        run.folder, message, [&] { ++pumps; }, run.program);

    // The archives that pass the archive check, in the order of the search (the subfolder's
    // first), and those of them whose listing can be used.
    V usable = {"sub/a.big", "b.big", "corrupt.big"};
    V extracted = {"sub/a.big", "b.big"};
    if (kBlankInShortForm) {
        usable.push_back("has blank.BIG");
        extracted.push_back("has blank.BIG");
    }
    std::string listing, extraction;
    for (const auto& rel : usable)
        listing += run.ListingLine(rel);
    for (const auto& rel : extracted)
        extraction += run.ExtractLine(rel);
    const std::string n = std::to_string(usable.size());
    EXPECT_EQ(message.events,
              (V{"text Please wait", "hideCancel", "show",
                 "text Listing contents of " + n + " BIG files.", "repaint",
                 "text Extracting contents of " + n + " BIG files.", "repaint", "close"}));
    EXPECT_GT(pumps, 0);
    ASSERT_EQ(message.batches.size(), 2u);
    // The stale extraction batch file goes only once the listing pass has run.
    EXPECT_EQ(message.batches[0], (V{"createlist.bat:" + listing, "extractlist.bat:stale\r\n"}));
    // The corrupt archive's listing is empty: it gets no list and no extraction line.
    EXPECT_EQ(message.batches[1],
              (V{"Extractlist.bat:" + extraction, "createlist.bat:" + listing}));

    // Lists name targets in the chosen folder, also for the archive in the subfolder; the
    // members that fail the check are left out; a name with a blank is whole; a later member
    // of a name taken already is named by its number and extracted under a name with it.
    const std::string listOfA =
        run.ListLine("menu.ssh") + run.ListLine("art\\logo.ssh") + run.ListLine("x,y.dat");
    EXPECT_EQ(TextOf(run.F("sub/a.big.lst")), listOfA);
    const std::string sf = Workspace::S(run.folder) + platform::kSeparator;
    EXPECT_EQ(TextOf(run.F("b.big.lst")),
              run.ListLine("readme.txt") + run.ListLine("dir/deep/f.bin") +
                  run.ListLine("two words.txt") + "\t8\tREADME.TXT " + sf + "README_8.TXT\r\n" +
                  "\t9\treadme.txt " + sf + "readme_9.txt\r\n");
    if (kBlankInShortForm) {
        EXPECT_EQ(TextOf(run.F("has blank.BIG.lst")), listOfA);
    }

    EXPECT_EQ(ReadFile(run.F("menu.ssh")), a.members[0].data);
    EXPECT_EQ(ReadFile(run.F("art/logo.ssh")), a.members[1].data);
    EXPECT_EQ(ReadFile(run.F("x,y.dat")), a.members[2].data);
    EXPECT_EQ(ReadFile(run.F("readme.txt")), b.members[0].data);
    EXPECT_EQ(ReadFile(run.F("dir/deep/f.bin")), b.members[5].data);
    EXPECT_EQ(ReadFile(run.F("two words.txt")), b.members[6].data);
    EXPECT_EQ(ReadFile(run.F("README_8.TXT")), b.members[7].data);
    EXPECT_EQ(ReadFile(run.F("readme_9.txt")), b.members[8].data);
    EXPECT_EQ(r.notes, (V{run.F("b.big") + ": member \"README.TXT\" (number 8) has the name of "
                                           "an earlier member; extracted as README_8.TXT",
                          run.F("b.big") + ": member \"readme.txt\" (number 9) has the name of "
                                           "an earlier member; extracted as readme_9.txt"}));

    // Nothing else was written anywhere: no listing, no batch file, nothing outside F.
    std::set<std::string> data{"sub",           "sub/a.big",    "sub/a.big.lst", "b.big",
                               "b.big.lst",     "a&b.big",      "has blank.BIG", "corrupt.big",
                               "menu.ssh",      "art",          "art/logo.ssh",  "x,y.dat",
                               "readme.txt",    "dir",          "dir/deep",      "dir/deep/f.bin",
                               "two words.txt", "README_8.TXT", "readme_9.txt",  "fake.big",
                               "notes.txt"};
    if (kBlankInShortForm)
        data.insert("has blank.BIG.lst");
    EXPECT_EQ(TreeOf(run.folder), data);
    EXPECT_EQ(TreeOf(run.program), std::set<std::string>{"impbig.exe"});
    std::set<std::string> everything{"prog", "prog/impbig.exe", "data"};
    for (const auto& f : TreeOf(run.folder))
        everything.insert("data/" + f);
    EXPECT_EQ(TreeOf(run.root.str()), everything);

    EXPECT_EQ(r.archivesFound, 5);
    EXPECT_EQ(r.archivesUsable, static_cast<int>(usable.size()));
    EXPECT_EQ(r.filesSearched, 8); // the stale listing b.big.txt too
    ASSERT_EQ(r.unusable.size(), kBlankInShortForm ? 2u : 3u);
    EXPECT_EQ(r.unusable[0], run.F("fake.big") + ": left out: it does not begin with \"BIGF\" or "
                                                 "\"BIG4\", so it is no BIG archive");
    EXPECT_EQ(r.unusable[1].rfind(run.F("a&b.big") + ": ", 0), 0u) << r.unusable[1];
    if (!kBlankInShortForm) {
        EXPECT_EQ(r.unusable[2].rfind(run.F("has blank.BIG") + ": ", 0), 0u) << r.unusable[2];
    }
    // The corrupt archive (impbig.exe refuses it, its listing is short), and each member
    // left out for its name.
    ASSERT_EQ(r.problems.size(), 6u) << ::testing::PrintToString(r.problems);
    EXPECT_NE(r.problems[0].find("createlist.bat: line 3"), std::string::npos) << r.problems[0];
    const std::string bBig = run.F("b.big") + ": member ";
    EXPECT_EQ(r.problems[1],
              bBig + "\"..\\evil.txt\" left out: it holds \"..\", which would leave the folder");
    EXPECT_EQ(r.problems[2], bBig + "\"\\abs.txt\" left out: it is an absolute path");
    EXPECT_EQ(r.problems[3], bBig + "\"c:stuff\" left out: it holds \":\" (a drive letter)");
    EXPECT_EQ(r.problems[4], bBig + "\"ok\\..\\..\\bad\" left out: it holds \"..\", which "
                                    "would leave the folder");
    EXPECT_EQ(r.problems[5].rfind(run.F("corrupt.big") + ": ", 0), 0u) << r.problems[5];
    EXPECT_EQ(BigUnpackSummary(r, run.folder),
              kBlankInShortForm
                  ? "3 of 5 archives unpacked into " + run.folder +
                        ", 1 of them in part (11 of 15 members)"
                  : "2 of 5 archives unpacked into " + run.folder +
                        ", 1 of them in part (8 of 12 members)");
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
    EXPECT_EQ(message.batches[1][0], "Extractlist.bat:" + run.ExtractLine("b.big"));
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
    V unusable = {"100%.big", "a^b.big"};
#ifndef _WIN32
    // Names that Windows cannot give a file.
    unusable.insert(unusable.end(), {"q\"uote.big", "x>y.big"});
#endif
    std::vector<Case> cases = {
        {"no archive", "data", {}, 0},
        {"only unusable archives", "data", unusable, static_cast<int>(unusable.size())},
        {"a chosen folder with an ampersand", "d&d", {"a.big"}, 1},
    };
#ifndef _WIN32
    // Where short names exist, the chosen folder's short form holds no blank (see
    // ChosenFolderWithABlankIsUnpackedThroughItsShortForm).
    cases.push_back({"a chosen folder with a blank", "my data", {"a.big", "sub/b.big"}, 2});
#endif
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
    // "p&q" is a valid 8.3 name: its short form is itself and keeps the ampersand.
    V names = {"p&q"};
#ifndef _WIN32
    names.push_back("my prog"); // where short names exist, the short form holds no blank
#endif
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Workspace run;
        const std::string program = run.root / name;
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
}

#ifdef _WIN32
// A chosen folder whose name holds a blank works for archives with 8.3 names: every path in
// the batch lines is in short form and holds no blank.
TEST(UnpackAllBIG, ChosenFolderWithABlankIsUnpackedThroughItsShortForm) {
    Workspace run;
    run.folder = run.root / "my data";
    const BigSpec a = Archive({{"m.ssh", Pattern(10, 1)}}, false);
    const BigSpec b = Archive({{"n.ssh", Pattern(20, 2)}}, true);
    run.Put("a.big", a);
    run.Put("sub/b.big", b);
    EXPECT_EQ(Workspace::S(run.folder).find(' '), std::string::npos) << Workspace::S(run.folder);

    RecordingMessage message(run.program);
    BigReport r = UnpackAllBIG(run.folder, message, {}, run.program);
    EXPECT_EQ(r.archivesUsable, 2);
    EXPECT_TRUE(r.unusable.empty()) << ::testing::PrintToString(r.unusable);
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
    const std::string listing = run.ListingLine("sub/b.big") + run.ListingLine("a.big");
    ASSERT_EQ(message.batches.size(), 2u);
    EXPECT_EQ(message.batches[0], (V{"createlist.bat:" + listing}));
    EXPECT_EQ(message.batches[1],
              (V{"Extractlist.bat:" + run.ExtractLine("sub/b.big") + run.ExtractLine("a.big"),
                 "createlist.bat:" + listing}));
    EXPECT_EQ(TextOf(run.F("a.big.lst")), run.ListLine("m.ssh"));
    EXPECT_EQ(ReadFile(run.F("m.ssh")), a.members[0].data);
    EXPECT_EQ(ReadFile(run.F("n.ssh")), b.members[0].data);
    EXPECT_EQ(TreeOf(run.folder), (std::set<std::string>{"a.big", "a.big.lst", "m.ssh", "n.ssh",
                                                         "sub", "sub/b.big", "sub/b.big.lst"}));
    EXPECT_EQ(TreeOf(run.program), std::set<std::string>{"impbig.exe"});
}
#endif

} // namespace
