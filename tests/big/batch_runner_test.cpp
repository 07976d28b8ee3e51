// The batch runner that stands in for the command interpreter, and ShellAndWait's dispatch
// to it. The lines run the test child program ("echo", "touch", "exit"), the same on every
// system.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "support/BatchRunner.h"
#include "support/FileOps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The child program as a batch line names it, quoted.
std::string Child() {
    return "\"" + TestChild() + "\"";
}

TEST(BatchLine, SplitsWordsAndTakesTheRedirection) {
    struct Case {
        std::string line;
        V argv;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"p /l a.big > a.big.txt", {"p", "/l", "a.big"}, "a.big.txt"},
        {"p /l a.big >a.big.txt", {"p", "/l", "a.big"}, "a.big.txt"},
        {"p /l a.big>a.big.txt", {"p", "/l", "a.big"}, "a.big.txt"},
        {"p > out.txt arg", {"p", "arg"}, "out.txt"},
        {"\"/a b/p\" \"x y\" > \"o u t\"", {"/a b/p", "x y"}, "o u t"},
        {"p \">\" b", {"p", ">", "b"}, std::nullopt}, // a quoted ">" is text
        {"p a&&b | c ; d", {"p", "a&&b", "|", "c", ";", "d"}, std::nullopt},
        {"", {}, std::nullopt},
        {"  \t ", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        BatchCommand cmd = ParseBatchLine(c.line);
        EXPECT_EQ(cmd.argv, c.argv) << c.line;
        EXPECT_EQ(cmd.stdoutPath, c.out) << c.line;
    }
    for (const std::string bad : {"p >", "p > a > b", "p >> a", "> a", "p > \"\""})
        EXPECT_THROW(ParseBatchLine(bad), std::invalid_argument) << bad;
}

TEST(BatchRunner, RunsEachLineInOrderEchoingItAndNeverThroughAShell) {
    TempDir dir;
    WriteText(dir / "old.txt", "an older and much longer text that must not survive\n");
    const std::string bat = dir / "run.bat";
    const std::string lines[] = {
        Child() + " echo first > " + (dir / "old.txt"),
        "",
        "no-such-program-xyz arg",
        Child() + " echo a && " + Child() + " touch " + (dir / "marker") + " >" +
            (dir / "second.txt"),
        Child() + " echo $(touch " + (dir / "marker2") + ") `x` ; y > " + (dir / "third.txt"),
        Child() + " touch " + (dir / "last"),
    };
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    WriteText(bat, text);

    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    BatchOutcome r = RunBatchFile(bat, echo);
    std::rewind(echo);
    std::string echoed;
    for (int c; (c = std::fgetc(echo)) != EOF;)
        echoed += static_cast<char>(c);
    std::fclose(echo);

    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.linesRun, 5);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("line 3"), std::string::npos) << r.failures[0];
    EXPECT_EQ(TextOf(dir / "old.txt"), "first\n");
    EXPECT_EQ(TextOf(dir / "second.txt"),
              "a && " + TestChild() + " touch " + (dir / "marker") + "\n");
    EXPECT_EQ(TextOf(dir / "third.txt"), "$(touch " + (dir / "marker2") + ") `x` ; y\n");
    EXPECT_FALSE(fs::exists(dir / "marker"));
    EXPECT_FALSE(fs::exists(dir / "marker2"));
    EXPECT_TRUE(fs::exists(dir / "last"));
    EXPECT_EQ(echoed, lines[0] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4] + "\n" +
                          lines[5] + "\n");
}

TEST(BatchRunner, ReportsFailingProgramsAndUnreadableFiles) {
    TempDir dir;
    WriteText(dir / "run.bat", Child() + " exit 1\r\n" + "\"" + MORVANE_IMPBIG + "\"\r\n" +
                                   Child() + " echo x > \r\n");
    BatchOutcome r = RunBatchFile(dir / "run.bat", nullptr);
    EXPECT_TRUE(r.started);
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_NE(r.failures[0].find("exit code 1"), std::string::npos) << r.failures[0];
    EXPECT_NE(r.failures[1].find("exit code 2"), std::string::npos) << r.failures[1];
    EXPECT_NE(r.failures[2].find("line 3"), std::string::npos) << r.failures[2];
    EXPECT_FALSE(RunBatchFile(dir / "absent.bat", nullptr).started);
}

// A stop asked for leaves the lines after the one that runs: the run ends between lines.
TEST(BatchRunner, StopsBetweenLinesWhenAsked) {
    TempDir dir;
    WriteText(dir / "run.bat", Child() + " touch " + (dir / "one") + "\r\n" + Child() + " touch " +
                                   (dir / "two") + "\r\n" + Child() + " touch " + (dir / "three") +
                                   "\r\n");
    BatchOutcome r = RunCommandLine("\"" + (dir / "run.bat") + "\"", nullptr,
                                    [&] { return fs::exists(dir / "one"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.linesRun, 1);
    EXPECT_TRUE(fs::exists(dir / "one"));
    EXPECT_FALSE(fs::exists(dir / "two"));
    EXPECT_FALSE(fs::exists(dir / "three"));
    EXPECT_FALSE(RunBatchFile(dir / "run.bat", nullptr, [] { return false; }).stopped);
    EXPECT_TRUE(fs::exists(dir / "three"));
}

// A stop asked for while a line's program runs ends that program: the run does not wait for
// it, says it stopped, and reports no failure for the program it ended.
TEST(BatchRunner, StopEndsTheProgramThatRuns) {
    TempDir dir;
    WriteText(dir / "run.bat",
              Child() + " sleep 600\r\n" + Child() + " touch " + (dir / "after") + "\r\n");
    int asked = 0;
    BatchOutcome r = RunCommandLine("\"" + (dir / "run.bat") + "\"", nullptr,
                                    [&] { return ++asked > 2; });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.linesRun, 1);
    ASSERT_EQ(r.exitCodes.size(), 1u);
    ASSERT_TRUE(r.exitCodes[0].has_value());
    EXPECT_NE(*r.exitCodes[0], 0); // ended, not finished
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_FALSE(fs::exists(dir / "after"));
}

#ifndef _WIN32
// A link planted at a redirection's name is not written through: the line fails, saying why,
// and the file the link points to stays as it was.
TEST(BatchRunner, RedirectionDoesNotFollowALinkAtItsName) {
    TempDir dir;
    WriteText(dir / "victim", "victim");
    fs::create_symlink(dir / "victim", dir / "out.txt");
    WriteText(dir / "run.bat", Child() + " echo x > " + (dir / "out.txt") + "\r\n");
    BatchOutcome r = RunBatchFile(dir / "run.bat", nullptr);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("a symbolic link stands there; not followed"), std::string::npos)
        << r.failures[0];
    EXPECT_EQ(TextOf(dir / "victim"), "victim");
    EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
}
#endif

TEST(ShellAndWait, RunsBatchFilesOfAnyCaseThroughTheRunner) {
    TempDir dir;
    fs::create_directories(dir / "with blank");
    const std::string bat = dir / "with blank/Run.BaT";
    WriteText(bat, Child() + " touch " + (dir / "done") + "\r\n");
    EXPECT_TRUE(ShellAndWait("\"" + bat + "\""));
    EXPECT_TRUE(fs::exists(dir / "done"));
    EXPECT_FALSE(ShellAndWait("\"" + (dir / "absent.bat") + "\""));
    // Other programs are started directly and waited for.
    EXPECT_TRUE(ShellAndWait(Child() + " touch \"" + (dir / "direct") + "\""));
    EXPECT_TRUE(fs::exists(dir / "direct"));
    EXPECT_FALSE(ShellAndWait("\"" + (dir / "absent-program") + "\" x"));
    EXPECT_FALSE(ShellAndWait(""));
}

} // namespace
