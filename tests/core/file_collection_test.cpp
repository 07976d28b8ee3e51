#include "fixtures/TempDir.h"
#include "support/FileCollection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

std::vector<std::string> Paths(const colFiles& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.sFilename);
    return out;
}

// R holds a.ssh and the folders S (b.ssh and T with c.ssh) and U (d.ssh).
class Tree : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* f : {"R/a.ssh", "R/S/b.ssh", "R/S/T/c.ssh", "R/U/d.ssh", "R/U/e.txt",
                              "R/U/.hidden.ssh", "R/U/menu.SSH", "R/x.ssh/inner.ssh"})
            Touch(dir.path() / f);
        r = dir / "R";
    }
    TempDir dir;
    std::string r;
};

TEST_F(Tree, RecursiveSearchListsSubfoldersFirst) {
    colFiles files;
    int pumped = 0;
    files.setEventPump([&] { ++pumped; });
    EXPECT_EQ(files.LoadFiles(r + "/*.ssh", true), 7);
    EXPECT_EQ(Paths(files),
              (std::vector<std::string>{r + "/S/T/c.ssh", r + "/S/b.ssh", r + "/U/.hidden.ssh",
                                        r + "/U/d.ssh", r + "/U/menu.SSH", r + "/x.ssh/inner.ssh",
                                        r + "/a.ssh"}));
    EXPECT_GT(pumped, 0);
    EXPECT_GT(files.visitCount(), 0);
}

TEST_F(Tree, FlatSearchAndRepeatedCalls) {
    colFiles files;
    files.LoadFiles(r + "/*.ssh", true);
    EXPECT_EQ(files.LoadFiles(r + "/*.ssh", false), 1); // replaces, does not add
    EXPECT_EQ(Paths(files), (std::vector<std::string>{r + "/a.ssh"}));
    EXPECT_EQ(files.LoadFiles(r + "/U/?.SSH", false), 1);
    EXPECT_EQ(files.Item(1).sFilename, r + "/U/d.ssh");
    EXPECT_EQ(files.LoadFiles(dir / "missing/*.ssh", true), 0);
}

TEST_F(Tree, CancelStopsEveryLaterSearch) {
    colFiles files;
    files.CancelProcess();
    EXPECT_EQ(files.LoadFiles(r + "/*.ssh", true, nullptr, nullptr, true), 0);
    EXPECT_EQ(files.LoadFiles(r + "/*.ssh", true, nullptr, nullptr, false), 7); // not watched
}

TEST_F(Tree, DisplaysAreDriven) {
    struct Bar : SearchProgressBar {
        int min = -1, max = -1, v = -1, refreshes = 0;
        void setMin(int x) override { min = x; }
        void setMax(int x) override { max = x; }
        void setValue(int x) override { v = x; }
        int value() const override { return v; }
        void refresh() override { ++refreshes; }
    } bar;
    struct Status : SearchStatusBar {
        std::string panel1, panel2;
        void setPanelText(int p, const std::string& t) override { (p == 1 ? panel1 : panel2) = t; }
    } status;
    colFiles files;
    files.LoadFiles(r + "/*.ssh", false, &bar, &status);
    EXPECT_EQ(bar.max, 3); // a.ssh and the folder x.ssh match, plus one
    EXPECT_EQ(bar.refreshes, 2);
    files.LoadFiles(r + "/*.ssh", true, nullptr, &status);
    EXPECT_FALSE(status.panel2.empty());
}

TEST(FileCollection, LinkedFolderLoopEnds) {
    TempDir dir;
    Touch(dir.path() / "L/a.ssh");
    fs::create_directory_symlink(dir.path() / "L", dir.path() / "L/loop");
    colFiles files;
    files.LoadFiles(dir / "L/*.ssh", true);
    // A link back to a folder the walk is already inside is not entered again.
    EXPECT_EQ(Paths(files), (std::vector<std::string>{dir / "L/a.ssh"}));
}

TEST(FileCollection, KeysPositionsAndRemoval) {
    colFiles files;
    files.Add("/a");
    files.Add("/b", "second");
    files.Add("/a"); // same default key: not added, no failure
    EXPECT_THROW(files.Add("/c", "second"), std::invalid_argument);
    EXPECT_EQ(files.Count(), 2);
    EXPECT_EQ(files.Item("second").sFilename, "/b");
    EXPECT_EQ(files.Item("/a").sFilename, "/a");
    EXPECT_THROW(files.Item(3), std::out_of_range);
    EXPECT_THROW(files.Item("nope"), std::out_of_range);
    files.Remove(1);
    EXPECT_EQ(files.Item(1).sFilename, "/b");
    files.Remove("second");
    EXPECT_EQ(files.Count(), 0);
}

TEST(FileCollection, RetrieveFileListListsEveryFile) {
    TempDir dir;
    Touch(dir.path() / "s/x.bin");
    Touch(dir.path() / "y");
    colFiles files;
    std::vector<std::string> list;
    EXPECT_EQ(files.RetrieveFileList(dir.str(), list), 2);
    EXPECT_EQ(list, (std::vector<std::string>{dir / "s/x.bin", dir / "y"}));
}

TEST(PathParts, SelectsFolderNameAndExtension) {
    EXPECT_EQ(ts::PathParts("/data/menu.ssh", 3), "menu.ssh");
    EXPECT_EQ(ts::PathParts("/data/menu.ssh", 2), "ssh");
    EXPECT_EQ(ts::PathParts("/data/menu.ssh", 4), "/data/");
    EXPECT_EQ(ts::PathParts("/data/menu.ssh", 1), "menu");
    EXPECT_EQ(ts::PathParts("*.ssh", 3), "*.ssh");
    EXPECT_EQ(ts::PathParts("/d.x/name", 3), "name.");
    EXPECT_EQ(ts::PathParts("/d.x/name", 2), "");
    EXPECT_EQ(ts::PathParts("/data/", 3), "");
}

TEST(WildcardMatch, StarQuestionMarkAndCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Case& c :
         {Case{"*.ssh", "menu.SSH", true}, Case{"*.ssh", "menu.sshx", false},
          Case{"*.ssh", ".ssh", true}, Case{"?.big", "a.big", true}, Case{"?.big", "ab.big", false},
          Case{"*.*", "noext", true}, Case{"a*.*", "abc", true}, Case{"*.*", "a.b.c", true},
          Case{"x.*", "xy", false}, Case{"*", "", true}, Case{"a*b*c", "aXbYbZc", true},
          Case{"a*b*c", "aXbYbZ", false}, Case{"**x", "yyx", true}})
        EXPECT_EQ(ts::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    EXPECT_EQ(ts::TrimAtNul(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(ts::EnsureTrailing("/a/", "/"), "/a/");
    EXPECT_EQ(ts::EnsureTrailing("/a", "/"), "/a/");
}

TEST(FileItem, PropertiesFromThePath) {
    TempDir dir;
    Touch(dir.path() / "menu.ssh");
    clsFile f(dir / "menu.ssh");
    EXPECT_EQ(f.sName(), "menu");
    EXPECT_EQ(f.sExtension(), "ssh");
    EXPECT_EQ(f.sNameAndExtension(), "menu.ssh");
    EXPECT_EQ(f.sPath(), dir.str() + "/");
    EXPECT_EQ(f.lSize(), 1);
    EXPECT_GT(f.dLastModified(), 0);
    EXPECT_EQ(clsFile(dir / "absent").lSize(), 0);
}

} // namespace
