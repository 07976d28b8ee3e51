// The whole BIG unpack (mrvn unpack-big, UnpackAllBIG) against archives and folders made to
// break out of the chosen folder, destroy archives of the run or hang it.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "support/BatchRunner.h"
#include "unpack/UnpackBIG.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

// Discards every call, so tests that call UnpackAllBIG in-process can pass a message window
// without having one appear.
class SilentMessage final : public MessageSink {
  public:
    void setMessage(const std::string&) override {}
    void hideCancel() override {}
    void show() override {}
    void repaint() override {}
    void close() override {}
};

// Three sibling folders under one temporary root: the program folder, the chosen folder and one
// that must stay untouched. root has to stay the first member, because the paths below are
// initialised from it in declaration order.
struct Folders {
    TempDir root;
    std::string program = root / "prog";
    std::string data = root / "data";
    std::string outside = root / "outside";
    Folders() {
        fs::create_directories(program);
        fs::create_directories(data);
        fs::create_directories(outside);
        fs::copy_file(MORVANE_MRVN, program + "/mrvn");
        InstallImpbig(program);
    }
    // Runs the copied mrvn as a child process under a limit of 60, so a hang ends as a failed
    // check instead of stalling the suite.
    ProgramRun Mrvn() const {
        return RunCaught(root.str(), {program + "/mrvn", "unpack-big", data}, 60);
    }
};

// Covers a link standing at a member's own target and one standing for a folder on the way to it.
// The third member meets no link and must still come out, although the run as a whole reports
// failure.
TEST(UnpackBigSafety, LinksInTheChosenFolderAreNotFollowedAndTheRunFails) {
    Folders run;
    BigSpec a;
    a.members = {{"menu.ssh", Pattern(300, 1)},
                 {"art\\logo.ssh", Pattern(500, 2)},
                 {"ok.ssh", Pattern(70, 3)}};
    WriteFile(run.data + "/a.big", a.bytes());
    WriteText(run.outside + "/victim", "victim");
    fs::create_symlink(run.outside + "/victim", run.data + "/menu.ssh");
    // Followed, this link would put art\logo.ssh at outside/logo.ssh, which the exact tree of the
    // outside folder below would show.
    fs::create_directory_symlink(run.outside, run.data + "/art");

    const ProgramRun r = run.Mrvn();
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "a symbolic link stands at " + run.data + "/menu.ssh")) << r.err;
    EXPECT_TRUE(Has(r.err, run.data + "/art is a symbolic link")) << r.err;
    EXPECT_EQ(TextOf(run.outside + "/victim"), "victim");
    EXPECT_EQ(TreeOf(run.outside), std::set<std::string>{"victim"});
    EXPECT_EQ(ReadFile(run.data + "/ok.ssh"), a.members[2].data);
    // The exact set also proves that a failed run leaves no batch file behind in the program
    // folder.
    EXPECT_EQ(TreeOf(run.program), (std::set<std::string>{"mrvn", "impbig.exe"}));
}

// Members 0, 2 and 3 of a.big carry the names of archives in the run or of the extraction list of
// one, and must be refused. A.BIG.ssh only begins like an archive name, so it is extracted.
TEST(UnpackBigSafety, MembersNamedLikeArchivesOfTheRunLeaveThemWhole) {
    Folders run;
    BigSpec a, b;
    a.members = {{"a.big", Pattern(40, 1)},
                 {"one.ssh", Pattern(100, 2)},
                 {"b.big", Pattern(50, 3)},
                 {"b.big.lst", BytesOf("two.ssh " + run.outside + "/planted\r\n")},
                 {"A.BIG.ssh", Pattern(30, 4)}};
    b.members = {{"two.ssh", Pattern(200, 5)}};
    const Bytes aBytes = a.bytes(), bBytes = b.bytes();
    WriteFile(run.data + "/a.big", aBytes);
    WriteFile(run.data + "/b.big", bBytes);

    SilentMessage message;
    const BigReport r = UnpackAllBIG(run.data, message, {}, run.program);
    EXPECT_EQ(ReadFile(run.data + "/a.big"), aBytes);
    EXPECT_EQ(ReadFile(run.data + "/b.big"), bBytes);
    EXPECT_EQ(ReadFile(run.data + "/one.ssh"), a.members[1].data);
    EXPECT_EQ(ReadFile(run.data + "/A.BIG.ssh"), a.members[4].data);
    EXPECT_EQ(ReadFile(run.data + "/two.ssh"), b.members[0].data);
    EXPECT_TRUE(fs::is_empty(run.outside));
    ASSERT_EQ(r.problems.size(), 3u) << ::testing::PrintToString(r.problems);
    // PrintToString escapes quotes inside strings, so the text searched for holds a backslash
    // before each quote.
    for (const std::string member : {"a.big", "b.big", "b.big.lst"})
        EXPECT_TRUE(Has(::testing::PrintToString(r.problems),
                        "member \\\"" + member + "\\\" would replace"))
            << member;
}

// Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the unpack
// has to recognise x.big without opening it that way.
TEST(UnpackBigSafety, FifoNamedLikeAnArchiveIsReportedAndSkipped) {
    Folders run;
    BigSpec a;
    a.members = {{"m.ssh", Pattern(60, 1)}};
    WriteFile(run.data + "/a.big", a.bytes());
    ASSERT_EQ(::mkfifo((run.data + "/x.big").c_str(), 0600), 0);
    const ProgramRun r = run.Mrvn();
    EXPECT_EQ(r.code, 1) << r.err; // not 124: the run ended by itself
    EXPECT_TRUE(Has(r.err, "mrvn: " + run.data + "/x.big: left out: it is a FIFO")) << r.err;
    EXPECT_EQ(ReadFile(run.data + "/m.ssh"), a.members[0].data);
    EXPECT_EQ(TreeOf(run.program), (std::set<std::string>{"mrvn", "impbig.exe"}));
    // The list a.big.lst stays after the run, while the listing a.big.txt is gone and the FIFO is
    // still in place.
    EXPECT_EQ(TreeOf(run.data), (std::set<std::string>{"a.big", "a.big.lst", "x.big", "m.ssh"}));
}

// One member whose extraction-list line would be longer than impbig.exe takes (its name of
// 8,999 bytes, or one whose listing line is longer still) costs that member only.
TEST(UnpackBigSafety, OverLongMemberNameCostsOnlyThatMember) {
    // An extraction-list line holds the name twice, as member and at the end of its target: 2 x
    // 8999 = 17998 bytes already exceeds 16384, though the name alone fits. At 17000 the name
    // alone is too long.
    for (const std::size_t length : {std::size_t(8999), std::size_t(17000)}) {
        SCOPED_TRACE(length);
        Folders run;
        BigSpec a, b;
        a.members = {{"fine.ssh", Pattern(10, 1)},
                     {std::string(length, 'n'), Pattern(10, 2)},
                     {"after.ssh", Pattern(30, 4)}};
        b.members = {{"b.ssh", Pattern(20, 3)}};
        WriteFile(run.data + "/a.big", a.bytes());
        WriteFile(run.data + "/b.big", b.bytes());
        SilentMessage message;
        const BigReport r = UnpackAllBIG(run.data, message, {}, run.program);
        ASSERT_EQ(r.problems.size(), 1u) << ::testing::PrintToString(r.problems);
        // The report quotes only the first 64 bytes of the name and adds its full length, which
        // keeps the message readable.
        EXPECT_EQ(r.problems[0], run.data + "/a.big: member \"" + std::string(64, 'n') + "... (" +
                                     std::to_string(length) +
                                     " bytes)\" left out: its extraction-list line would be "
                                     "longer than 16384 bytes, more than impbig.exe takes");
        EXPECT_EQ(ReadFile(run.data + "/fine.ssh"), a.members[0].data);
        EXPECT_EQ(ReadFile(run.data + "/after.ssh"), a.members[2].data);
        EXPECT_EQ(ReadFile(run.data + "/b.ssh"), b.members[0].data);
        EXPECT_FALSE(fs::exists(run.data + "/a.big.txt"));
        // Both archives count as unpacked. a.big gives 2 of its 3 members and b.big its only one,
        // hence 3 of 4 and one archive in part.
        EXPECT_EQ(BigUnpackSummary(r, run.data),
                  "2 of 2 archives unpacked into " + run.data + ", 1 of them in part (3 of 4 members)");
    }
}

// ListingProblem returns an empty string for a listing that can be used, so each bound is tried
// exactly at its limit and one past it.
TEST(UnpackBigSafety, ListingBounds) {
    const std::string line(big::kMaxListingLineBytes, 'x');
    EXPECT_EQ(big::ListingProblem("h\r\nh\r\n" + line + "\r\n" + line), "");
    // A long line costs its member only, not the listing.
    EXPECT_EQ(big::ListingProblem("h\r\n" + line + "x\r\n"), "");
    std::string lines;
    for (std::size_t i = 0; i < big::kMaxListingLines; ++i)
        lines += "a\r\n";
    EXPECT_EQ(big::ListingProblem(lines), "");
    // The final "a" has no line end but still counts as a line, which takes the listing one over
    // the limit.
    EXPECT_EQ(big::ListingProblem(lines + "a"), "it has more than 1048578 lines");
    // A bare CR ends a line too, as the field reader reads it.
    EXPECT_EQ(big::ListingProblem(std::string(big::kMaxListingLineBytes, 'x') + "\r" + line), "");
}

TEST(UnpackBigSafety, OutputThatCannotBeOpenedIsToldApartFromAProgramThatCannotStart) {
    TempDir dir;
    fs::create_directories(dir / "afolder");
    const std::string child = "\"" + TestChild() + "\"";
    // The first two lines use a child program that does start, so only their output can fail: one
    // goes into a folder that does not exist, the other onto a folder. The third has a writable
    // output but no program.
    WriteText(dir / "run.bat", child + " echo x > " + (dir / "absent/out.txt") + "\r\n" + child +
                                   " echo x > " + (dir / "afolder") + "\r\n" + "\"" +
                                   (dir / "no-program") + "\" > " + (dir / "o.txt") + "\r\n");
    const BatchOutcome r = RunBatchFile(dir / "run.bat", nullptr);
    // Three failures from three lines show that a failed line does not stop the ones after it.
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_TRUE(Has(r.failures[0], "cannot be written to " + (dir / "absent/out.txt") +
                                       ": cannot create: No such file or directory"))
        << r.failures[0];
    EXPECT_TRUE(
        Has(r.failures[1], "cannot be written to " + (dir / "afolder") + ": a folder stands there"))
        << r.failures[1];
    EXPECT_TRUE(Has(r.failures[2], "no-program: cannot be started")) << r.failures[2];
}

} // namespace

#endif
