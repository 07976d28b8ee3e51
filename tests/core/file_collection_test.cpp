/*
 * Checks the file search and the helpers around it against real folders built in a temporary
 * directory. Most searches go through LoadFiles, whose result is read back as a count, an ordered
 * list of paths and a list of problems, so the order of results is tested along with their
 * content. The later tests cover links between folders, the keyed collection itself, splitting of
 * paths, wildcard matching and the properties of a single file. Expected paths are built with the
 * system's separator so that they can be compared as plain strings.
 */
#include "fixtures/SystemText.h"
#include "fixtures/TempDir.h"
#include "support/FileCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

namespace {

// A path written with "/" in the system's separators, the way the search joins paths.
std::string N(std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::kSeparator);
    return path;
}

// Parent folders are made first because an ofstream does not create them. The file holds exactly
// one byte, which the size check in PropertiesFromThePath counts on.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Keeps the order of the collection, so comparing the result with a list also checks the search
// order.
std::vector<std::string> Paths(const colFiles& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.sFilename);
    return out;
}

// R holds a.ssh and the folders S (b.ssh and T with c.ssh) and U (d.ssh).
class Tree : public testing::Test {
  protected:
    // Seven of the eight files match "*.ssh" when case is ignored; only e.txt does not. x.ssh is a
    // folder whose own name matches the pattern, so a search that took folders for files would
    // count it.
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
    EXPECT_EQ(files.LoadFiles(r + N("/*.ssh"), true), 7);
    // Each folder's subfolders come before its own files, at every level: T before b.ssh, and
    // a.ssh last of all. The folder x.ssh is searched but is not listed itself.
    EXPECT_EQ(Paths(files), (std::vector<std::string>{r + N("/S/T/c.ssh"), r + N("/S/b.ssh"),
                                                      r + N("/U/.hidden.ssh"), r + N("/U/d.ssh"),
                                                      r + N("/U/menu.SSH"),
                                                      r + N("/x.ssh/inner.ssh"), r + N("/a.ssh")}));
    EXPECT_GT(pumped, 0);
    EXPECT_GT(files.visitCount(), 0);
}

TEST_F(Tree, FlatSearchAndRepeatedCalls) {
    colFiles files;
    files.LoadFiles(r + N("/*.ssh"), true);
    EXPECT_EQ(files.LoadFiles(r + N("/*.ssh"), false), 1); // replaces, does not add
    EXPECT_EQ(Paths(files), (std::vector<std::string>{r + N("/a.ssh")}));
    // The question mark stands for one character, so .hidden.ssh and menu.SSH are too long and
    // only d.ssh fits, with case ignored.
    EXPECT_EQ(files.LoadFiles(r + N("/U/?.SSH"), false), 1);
    EXPECT_EQ(files.Item(1).sFilename, r + N("/U/d.ssh"));
    EXPECT_EQ(files.LoadFiles(dir / "missing/*.ssh", true), 0);
}

#ifndef _WIN32
// The paths and problems of a recursive search, run as an unprivileged user where this runs
// as root (root reads every folder whatever its permissions).
std::pair<std::vector<std::string>, std::vector<std::string>>
SearchUnprivileged(const std::string& spec) {
    // Builds its own collection, so the same code can run directly or in the child process and
    // share nothing with the caller.
    auto search = [&] {
        colFiles files;
        files.LoadFiles(spec, true);
        return std::make_pair(Paths(files), files.problems());
    };
    if (::geteuid() != 0)
        return search();
    int pipeFds[2];
    // Without a pipe both lists come back empty, which the caller's comparisons then report as a
    // mismatch.
    if (::pipe(pipeFds) != 0)
        return {};
    // Root rights are given up in a child because the change is permanent for a process; the
    // parent still needs them for the tests that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string text;
        // The group has to change first: once the user is no longer root, the process may not
        // change its group. If either call fails, no search is run and the parent receives
        // nothing.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            auto [paths, problems] = search();
            // Each entry travels as one line with a leading letter for its list, P for a path and
            // E for a problem.
            for (const auto& p : paths)
                text += "P" + p + '\n';
            for (const auto& p : problems)
                text += "E" + p + '\n';
        }
        // The child leaves through _exit so that it neither returns into the test runner nor
        // flushes output buffers copied from the parent.
        if (::write(pipeFds[1], text.data(), text.size()) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // The loop ends when read returns 0, which happens only after every write end is closed; that
    // is why the parent closed its own copy first. Reading before waitpid also keeps a child with
    // much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        (line[0] == 'P' ? out.first : out.second).push_back(line.substr(1));
    return out;
}
#endif

TEST_F(Tree, FoldersThatCannotBeReadAreKeptAsProblems) {
    colFiles files;
    files.LoadFiles(r + N("/*.ssh"), true);
    EXPECT_TRUE(files.problems().empty());
    files.LoadFiles(dir / "missing/*.ssh", true);
    EXPECT_EQ(files.problems(),
              (std::vector<std::string>{dir / "missing: cannot read the folder: " +
                                        SystemText(ENOENT, kWinPathNotFound)}));
#ifdef _WIN32
    GTEST_SKIP() << "folders are shut by POSIX permissions and an unprivileged child process";
#else
    // Everything readable by others, but S shut.
    fs::permissions(dir.path(), fs::perms::all);
    // Another user needs read permission to list a folder and execute permission to enter it.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_all |
                                      fs::perms::others_read | fs::perms::others_exec);
    // S is shut after the loop, which would otherwise open it again.
    fs::permissions(dir.path() / "R/S", fs::perms::none);
    auto [paths, problems] = SearchUnprivileged(r + N("/*.ssh"));
    // Both b.ssh and T/c.ssh are lost with S, while the search goes on through its neighbours.
    EXPECT_EQ(paths, (std::vector<std::string>{r + N("/U/.hidden.ssh"), r + N("/U/d.ssh"),
                                               r + N("/U/menu.SSH"), r + N("/x.ssh/inner.ssh"),
                                               r + N("/a.ssh")}));
    EXPECT_EQ(problems,
              (std::vector<std::string>{r + N("/S: cannot read the folder: Permission denied")}));
    // Without this an owner who is not root could not remove what lies inside S.
    fs::permissions(dir.path() / "R/S", fs::perms::owner_all);
#endif
}

TEST(FileCollection, OverLongFolderIsAProblemWithItsReason) {
    TempDir dir;
    std::string deep = dir.str();
    // Each round adds 201 characters, so a start of 20 ends at 5045 after 25 rounds. Single names
    // stay at 200 characters, so it is the whole path that is too long. The folder is never
    // created.
    while (deep.size() < 5000)
        deep += platform::kSeparator + std::string(200, 'd');
    colFiles files;
    EXPECT_EQ(files.LoadFiles(deep + N("/*.ssh"), true), 0);
    ASSERT_EQ(files.problems().size(), 1u);
#ifdef _WIN32
    // Past the length limit Windows reports the folder as missing or the name as too long.
    EXPECT_EQ(files.problems()[0].rfind(deep + ": cannot read the folder: ", 0), 0u);
#else
    EXPECT_EQ(files.problems()[0], deep + ": cannot read the folder: File name too long");
#endif
}

TEST_F(Tree, CancelStopsEveryLaterSearch) {
    colFiles files;
    // Cancelling comes before the first search, so LoadFiles must not clear the request when it
    // starts. The last argument decides whether the request is heeded.
    files.CancelProcess();
    EXPECT_EQ(files.LoadFiles(r + N("/*.ssh"), true, nullptr, nullptr, true), 0);
    EXPECT_EQ(files.LoadFiles(r + N("/*.ssh"), true, nullptr, nullptr, false), 7); // not watched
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
    files.LoadFiles(r + N("/*.ssh"), false, &bar, &status);
    EXPECT_EQ(bar.max, 3); // a.ssh and the folder x.ssh match, plus one
    EXPECT_EQ(bar.refreshes, 2);
    // The two displays are independent: either may be null while the other is driven.
    files.LoadFiles(r + N("/*.ssh"), true, nullptr, &status);
    EXPECT_FALSE(status.panel2.empty());
}

TEST(FileCollection, LinkedFolderLoopEnds) {
#ifdef _WIN32
    GTEST_SKIP() << "a link made here is a Unix symbolic link under wine, and deleting the test "
                    "folder through it deletes what it points to";
#endif
    TempDir dir;
    Touch(dir.path() / "L/a.ssh");
    fs::create_directory_symlink(dir.path() / "L", dir.path() / "L/loop");
    colFiles files;
    files.LoadFiles(dir / "L/*.ssh", true);
    // A link back to a folder the walk is already inside is not entered again.
    EXPECT_EQ(Paths(files), (std::vector<std::string>{dir / "L/a.ssh"}));
}

// Links to folders are never followed: one inside the tree leads to a folder that the search
// finds under its own name, one outside it would leave the chosen folder. Each file is found
// once, however many paths lead to it.
TEST(FileCollection, LinksToFoldersAreNotFollowedAndEachFileIsFoundOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "links made here are Unix symbolic links under wine";
#endif
    TempDir dir;
    const fs::path r = dir.path() / "R";
    // 17 folders, each with two links to the next: 2^16 paths lead to d17/deep.ssh.
    for (int i = 1; i <= 17; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "d%02d", i);
        fs::create_directories(r / name);
        if (i < 17) {
            char next[12];
            // The target is relative to the folder holding the link, so d01/a leads to d02 beside
            // d01. The next folder does not exist yet at this point, which a symbolic link allows.
            std::snprintf(next, sizeof next, "../d%02d", i + 1);
            fs::create_directory_symlink(next, r / name / "a");
            fs::create_directory_symlink(next, r / name / "b");
        }
    }
    Touch(r / "d17/deep.ssh");
    Touch(r / "d01/top.ssh");
    fs::create_directory_symlink("/", r / "root");           // the whole system
    Touch(dir.path() / "Other/far.ssh");
    fs::create_directory_symlink(dir.path() / "Other", r / "d03/other"); // a folder beside R
    fs::create_directory_symlink(r, r / "d05/up");                       // back to R

    const FoundFiles found = FindFilesBelow(dir / "R", "*.ssh");
    EXPECT_EQ(found.paths, (std::vector<std::string>{dir / "R/d01/top.ssh", dir / "R/d17/deep.ssh"}));
    EXPECT_TRUE(found.unreadableFolders.empty());
    // Link targets are reported with their real path, which differs from the test's own path if
    // the temporary directory is itself reached through a link.
    const std::string real = fs::canonical(dir.path()).string();
    // Only links that leave the searched folder are reported. The a and b links and d05/up stay
    // within R and are passed over silently.
    EXPECT_EQ(found.linksNotFollowed,
              (std::vector<std::string>{
                  dir / "R/d03/other" + ": a link to " + real + "/Other, outside " + real +
                      "/R; not followed",
                  dir / "R/root" + ": a link to /, outside " + real + "/R; not followed"}));

    // The searched folder itself may be a link; what is found is named below it.
    fs::create_directory_symlink(r, dir.path() / "L");
    EXPECT_EQ(FindFilesBelow(dir / "L", "*.ssh").paths,
              (std::vector<std::string>{dir / "L/d01/top.ssh", dir / "L/d17/deep.ssh"}));
}

TEST(FileCollection, KeysPositionsAndRemoval) {
    colFiles files;
    files.Add("/a");
    files.Add("/b", "second");
    files.Add("/a"); // same default key: not added, no failure
    // A key given explicitly must be unique, even for a new path, whereas repeating a default key
    // is quietly ignored.
    EXPECT_THROW(files.Add("/c", "second"), std::invalid_argument);
    EXPECT_EQ(files.Count(), 2);
    EXPECT_EQ(files.Item("second").sFilename, "/b");
    EXPECT_EQ(files.Item("/a").sFilename, "/a");
    EXPECT_THROW(files.Item(3), std::out_of_range);
    EXPECT_THROW(files.Item("nope"), std::out_of_range);
    // Positions start at 1 and close up after a removal, so "/b" moves from 2 to 1 and can still
    // be reached by its key.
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
    EXPECT_EQ(ts::PathParts(N("/data/menu.ssh"), 3), "menu.ssh");
    EXPECT_EQ(ts::PathParts(N("/data/menu.ssh"), 2), "ssh");
    EXPECT_EQ(ts::PathParts(N("/data/menu.ssh"), 4), N("/data/"));
    EXPECT_EQ(ts::PathParts(N("/data/menu.ssh"), 1), "menu");
    EXPECT_EQ(ts::PathParts("*.ssh", 3), "*.ssh");
    // A name without an extension gets a trailing dot in this form, and the dot in the folder d.x
    // is not mistaken for the start of an extension.
    EXPECT_EQ(ts::PathParts(N("/d.x/name"), 3), "name.");
    EXPECT_EQ(ts::PathParts(N("/d.x/name"), 2), "");
    EXPECT_EQ(ts::PathParts(N("/data/"), 3), "");
}

TEST(WildcardMatch, StarQuestionMarkAndCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A pattern ending in ".*" can match a name with no dot: "a*.*" accepts "abc". The part before
    // it must still cover the whole name, so "x.*" refuses "xy".
    for (const Case& c :
         {Case{"*.ssh", "menu.SSH", true}, Case{"*.ssh", "menu.sshx", false},
          Case{"*.ssh", ".ssh", true}, Case{"?.big", "a.big", true}, Case{"?.big", "ab.big", false},
          Case{"*.*", "noext", true}, Case{"a*.*", "abc", true}, Case{"*.*", "a.b.c", true},
          Case{"x.*", "xy", false}, Case{"*", "", true}, Case{"a*b*c", "aXbYbZc", true},
          Case{"a*b*c", "aXbYbZ", false}, Case{"**x", "yyx", true}})
        EXPECT_EQ(ts::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    // The length is passed because a string built from the bare literal would already end at the
    // zero byte.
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
    EXPECT_EQ(f.sPath(), dir.str() + platform::kSeparator);
    EXPECT_EQ(f.lSize(), 1);
    EXPECT_GT(f.dLastModified(), 0);
    // A file that does not exist has size 0 rather than causing an exception.
    EXPECT_EQ(clsFile(dir / "absent").lSize(), 0);
}

} // namespace
