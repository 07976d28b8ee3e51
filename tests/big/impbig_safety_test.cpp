// impbig.exe against hostile archives, lists and file systems: links at member paths,
// members that would replace the archive, inputs that are not regular files, lists past
// their bounds, a full disk and a kill in the middle of a member. In every case the files
// outside the target folder, the archive and the old members stay as they were.

#include "BigArchive.h"
#include "BigTestSupport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

std::set<std::string> TemporaryFilesIn(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (impbig::IsTemporaryMemberName(e.path().filename().string()))
            out.insert(e.path().filename().string());
    return out;
}

TEST(ImpbigSafety, NamesThatWouldLeaveTheFolderOrNameADeviceAreRefused) {
    TempDir dir;
    const std::vector<std::string> bad = {
        "..\\up.txt", "a\\..\\..\\up.txt", "\\abs.txt", "/abs2.txt",  "c:x.txt", "CON",
        "nul.txt",    "sub\\Com1.dat",     "lpt9",      "aux.tar.gz", "a\\\\b",  ".\\dot"};
    BigSpec s;
    for (std::size_t i = 0; i < bad.size(); ++i)
        s.members.push_back({bad[i], Pattern(10, static_cast<std::uint8_t>(i))});
    s.members.push_back({"ok.txt", Pattern(10, 99)});
    WriteFile(dir / "a.big", s.bytes());
    fs::create_directories(dir / "in/out");
    std::string list;
    for (const auto& m : s.members)
        list += m.name + " " + (dir / "in/out/") + m.name + "\r\n";
    WriteText(dir / "a.lst", list);
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1);
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_TRUE(Has(r.err, "line " + std::to_string(i + 1) + ": ")) << bad[i] << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, "\"..\", which would leave the folder")) << r.err;
    EXPECT_TRUE(Has(r.err, "\"CON\" is the name of a device")) << r.err;
    EXPECT_FALSE(Has(r.err, "line " + std::to_string(bad.size() + 1) + ": ")) << r.err;
    EXPECT_EQ(TreeOf(dir / "in"), (std::set<std::string>{"out", "out/ok.txt"}));
}

TEST(ImpbigSafety, MemberNamedLikeItsArchiveLeavesTheArchiveWhole) {
    TempDir dir;
    BigSpec s;
    s.members = {
        {"first.ssh", Pattern(100, 1)}, {"a.big", Pattern(40, 2)}, {"last.ssh", Pattern(5000, 3)}};
    const Bytes archive = s.bytes();
    WriteFile(dir / "a.big", archive);
    WriteText(dir / "a.lst", "first.ssh " + (dir / "first.ssh") + "\r\na.big " + (dir / "a.big") +
                                 "\r\nlast.ssh " + (dir / "last.ssh") + "\r\n");
    // Also when the archive is reached by another name: a hard link in another folder.
    fs::create_directories(dir / "other");
    fs::create_hard_link(dir / "a.big", dir / "other/b.big");
    WriteText(dir / "b.lst", "a.big " + (dir / "a.big") + "\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "line 2: " + (dir / "a.big") + " is the archive being read")) << r.err;
    EXPECT_EQ(ReadFile(dir / "a.big"), archive);
    EXPECT_EQ(ReadFile(dir / "first.ssh"), s.members[0].data);
    EXPECT_EQ(ReadFile(dir / "last.ssh"), s.members[2].data);
    const ProgramRun viaLink =
        RunImpbigCaught(dir.str(), {"/el", dir / "other/b.big", dir / "b.lst"});
    EXPECT_EQ(viaLink.code, 1) << viaLink.err;
    EXPECT_EQ(ReadFile(dir / "a.big"), archive);
    EXPECT_TRUE(TemporaryFilesIn(dir.str()).empty());
}

TEST(ImpbigSafety, ListsPastTheirBoundsAreRefusedWhole) {
    TempDir dir;
    BigSpec s;
    s.members = {{"m.ssh", Pattern(10, 1)}};
    WriteFile(dir / "a.big", s.bytes());
    const std::string good = "m.ssh " + (dir / "m.ssh") + "\r\n";
    struct Case {
        const char* what;
        std::string list;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"more than 2^20 lines", good + std::string((1 << 20), '\n'),
         "more than 1048576 lines; nothing extracted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(dir / "a.lst", c.list);
        const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_FALSE(fs::exists(dir / "m.ssh"));
    }
    // At the bounds the list is used: a line of exactly 16 KiB (it names a missing member).
    WriteText(dir / "a.lst", good + std::string(16 * 1024, 'x') + "\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(ReadFile(dir / "m.ssh"), s.members[0].data);
}

TEST(ImpbigSafety, OneLineTooLongIsSkippedAndTheOthersAreExtracted) {
    TempDir dir;
    BigSpec s;
    s.members = {{"a.ssh", Pattern(10, 1)}, {std::string(9000, 'n'), Pattern(10, 2)},
                 {"b.ssh", Pattern(20, 3)}};
    WriteFile(dir / "a.big", s.bytes());
    WriteText(dir / "a.lst", "a.ssh " + (dir / "a.ssh") + "\r\n" + s.members[1].name + " " +
                                 (dir / s.members[1].name) + "\r\nb.ssh " + (dir / "b.ssh") +
                                 "\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("impbig.exe: " + (dir / "a.lst") +
                              ": line 2: it is longer than 16384 bytes; skipped",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find("impbig.exe:", 1), std::string::npos) << r.err; // the one line
    EXPECT_EQ(ReadFile(dir / "a.ssh"), s.members[0].data);
    EXPECT_EQ(ReadFile(dir / "b.ssh"), s.members[2].data);
}

TEST(ImpbigSafety, MessagesShowControlCharactersEscaped) {
    TempDir dir;
    BigSpec s;
    s.members = {{"bell\a.ssh", Pattern(10, 1)}};
    WriteFile(dir / "a.big", s.bytes());
    WriteText(dir / "a.lst",
              "miss\x1b[2J.ssh " + (dir / "x") + "\r\nbell\a.ssh " + (dir / "bell\a.ssh") + "\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "holds no member \"miss\\x1b[2J.ssh\"")) << r.err;
    EXPECT_TRUE(Has(r.err, "member \"bell\\x07.ssh\" refused: it holds a control character"))
        << r.err;
    // Line ends aside ("\r\n" on Windows), no control character reaches the terminal.
    for (char c : r.err)
        EXPECT_TRUE(c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x20) << r.err;
}

// Links, FIFOs and devices, a tmpfs and signals: POSIX only.
#ifndef _WIN32

TEST(ImpbigSafety, LinksAtMemberPathsAreRefusedAndNothingOutsideIsTouched) {
    TempDir dir;
    BigSpec s;
    s.members = {{"menu.ssh", Pattern(300, 1)},
                 {"art\\logo.ssh", Pattern(500, 2)},
                 {"art\\new.ssh", Pattern(50, 3)},
                 {"plain.ssh", Pattern(70, 4)}};
    WriteFile(dir / "a.big", s.bytes());
    const std::string out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(dir / "outside");
    WriteText(dir / "outside/victim", "victim");
    WriteText(dir / "outside/logo.ssh", "outside logo");
    // A link planted at a member's own path, and a linked folder above two members.
    fs::create_symlink(dir / "outside/victim", out + "/menu.ssh");
    fs::create_directory_symlink(dir / "outside", out + "/art");
    WriteText(dir / "a.lst", "menu.ssh " + out + "/menu.ssh\r\nart\\logo.ssh " + out +
                                 "\\art\\logo.ssh\r\nart\\new.ssh " + out +
                                 "/art/new.ssh\r\nplain.ssh " + out + "/plain.ssh\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "line 1: a symbolic link stands at " + out + "/menu.ssh")) << r.err;
    EXPECT_TRUE(Has(r.err, "line 2: " + out + "/art is a symbolic link; not followed")) << r.err;
    EXPECT_TRUE(Has(r.err, "line 3: " + out + "/art is a symbolic link")) << r.err;
    EXPECT_EQ(TextOf(dir / "outside/victim"), "victim");
    EXPECT_EQ(TextOf(dir / "outside/logo.ssh"), "outside logo");
    EXPECT_EQ(TreeOf(dir / "outside"), (std::set<std::string>{"victim", "logo.ssh"}));
    EXPECT_TRUE(fs::is_symlink(out + "/menu.ssh"));
    EXPECT_EQ(ReadFile(out + "/plain.ssh"), s.members[3].data);
}

TEST(ImpbigSafety, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    BigSpec s;
    s.members = {{"m.ssh", Pattern(10, 1)}};
    WriteFile(dir / "a.big", s.bytes());
    WriteText(dir / "a.lst", "m.ssh " + (dir / "m.ssh") + "\r\n");
    ASSERT_EQ(::mkfifo((dir / "x.big").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "x.lst").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"/l", dir / "x.big"}, "x.big: not a regular file (a FIFO); refused"},
        {{"/el", dir / "x.big", dir / "a.lst"}, "x.big: not a regular file (a FIFO); refused"},
        {{"/el", dir / "a.big", dir / "x.lst"}, "x.lst: not a regular file (a FIFO); refused"},
        {{"/el", dir / "a.big", "/dev/zero"}, "/dev/zero: not a regular file (a device); refused"},
        {{"/l", "/dev/zero"}, "/dev/zero: not a regular file (a device)"},
        {{"/l", dir.str()}, dir.str() + ": not a regular file (a folder); refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ProgramRun r = RunImpbigCaught(dir.str(), c.args, 20);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_FALSE(Has(r.err, "9223372036854775807")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "m.ssh"));
}

// A folder on a tmpfs of 1 MiB, for the full-disk case; empty where mounting is not allowed.
struct SmallDisk {
    std::string path;
    std::string why;
    explicit SmallDisk(const std::string& at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0)
            path = at;
        else
            why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (!path.empty())
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(ImpbigSafety, FullDiskLeavesTheOldMemberWhole) {
    TempDir dir;
    SmallDisk disk(dir / "small");
    if (disk.path.empty())
        GTEST_SKIP() << disk.why;
    BigSpec s;
    s.members = {{"big.bin", Pattern(3 << 20, 1)}, {"small.bin", Pattern(1000, 2)}};
    WriteFile(dir / "a.big", s.bytes());
    WriteText(disk.path + "/big.bin", "the old member");
    WriteText(dir / "a.lst",
              "big.bin " + disk.path + "/big.bin\r\nsmall.bin " + disk.path + "/small.bin\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "cannot write " + disk.path + "/big.bin: No space left on device"))
        << r.err;
    EXPECT_EQ(TextOf(disk.path + "/big.bin"), "the old member");
    EXPECT_EQ(ReadFile(disk.path + "/small.bin"), s.members[1].data);
    EXPECT_TRUE(TemporaryFilesIn(disk.path).empty());
}

// A kill in the middle of a member leaves the old member whole and at most one temporary
// file; a request to end (SIGTERM, as the desktop program's Cancel sends) stops the copy,
// removes the temporary file and ends with exit code 3.
TEST(ImpbigSafety, KillOrStopInTheMiddleOfAMemberLeavesTheOldMemberWhole) {
    TempDir dir;
    BigSpec s;
    s.members = {{"large.bin", Pattern(50 << 20, 1)}};
    WriteFile(dir / "a.big", s.bytes());
    fs::create_directories(dir / "out");
    const std::string target = dir / "out/large.bin";
    WriteText(dir / "a.lst", "large.bin " + target + "\r\n");
    const std::string old = "the old member, whole";
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
        // The copy may finish before the signal lands; then the run is tried again.
        bool endedMidway = false;
        for (int attempt = 0; attempt < 30 && !endedMidway; ++attempt) {
            WriteText(target, old);
            for (const auto& t : TemporaryFilesIn(dir / "out"))
                fs::remove(dir / ("out/" + t));
            const std::string tool = MORVANE_IMPBIG, el = "/el", a = dir / "a.big",
                              l = dir / "a.lst";
            char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(el.c_str()),
                            const_cast<char*>(a.c_str()), const_cast<char*>(l.c_str()), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
            bool grown = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!grown && std::chrono::steady_clock::now() < until) {
                // Grown: a temporary file beside the member, or the member itself being
                // written.
                std::error_code sizeError;
                if (fs::file_size(target, sizeError) != old.size() && !sizeError)
                    grown = true;
                for (const auto& t : TemporaryFilesIn(dir / "out")) {
                    std::error_code ec;
                    if (fs::file_size(dir / ("out/" + t), ec) > 0 && !ec)
                        grown = true;
                }
                int status = 0;
                if (!grown && ::waitpid(pid, &status, WNOHANG) == pid) {
                    pid = 0;
                    break;
                }
            }
            if (pid == 0)
                continue; // it finished first
            ::kill(pid, signal);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!grown || finished)
                continue;
            endedMidway = true;
            EXPECT_EQ(TextOf(target), old);
            const auto temps = TemporaryFilesIn(dir / "out");
            if (signal == SIGKILL) {
                EXPECT_TRUE(WIFSIGNALED(status));
                EXPECT_LE(temps.size(), 1u);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
                EXPECT_TRUE(temps.empty()) << *temps.begin();
            }
            EXPECT_EQ(TreeOf(dir / "out").size(), 1 + temps.size());
        }
        if (!endedMidway)
            GTEST_SKIP() << "every extraction finished before the signal landed";
        // The next run ignores any leftover and puts the member in place.
        ASSERT_EQ(RunImpbig({"/el", dir / "a.big", dir / "a.lst"}), 0);
        EXPECT_EQ(ReadFile(target), s.members[0].data);
    }
}

#endif

} // namespace
