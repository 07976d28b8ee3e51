#include "fixtures/TempDir.h"
#include "support/FileOps.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace morvane;

namespace {

struct PathCase {
    std::string path;
    std::string expected;
};

class FolderPart : public testing::TestWithParam<PathCase> {};
TEST_P(FolderPart, SplitsAtLastBackslashThenSlash) {
    EXPECT_EQ(GetFolderPart(GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, FolderPart,
                         testing::Values(PathCase{"C:\\games\\data\\fe.big", "C:\\games\\data"},
                                         PathCase{"C:\\games\\data\\", "C:\\games\\data"},
                                         PathCase{"C:\\", "C:"},
                                         PathCase{"C:\\games/data/fe.big", "C:"},
                                         PathCase{"games/data/fe.big", "games/data"},
                                         PathCase{"/out/[SELECT FOLDER]", "/out"},
                                         PathCase{"select folder", "select folder"},
                                         PathCase{"fe.big", ""}, PathCase{"", ""}));

class FilePart : public testing::TestWithParam<PathCase> {};
TEST_P(FilePart, TakesTextAfterLastSeparator) {
    EXPECT_EQ(GetFilePart(GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, FilePart,
    testing::Values(PathCase{"C:\\games\\data\\fe.big", "fe.big"},
                    PathCase{"C:\\games\\data\\", ""}, PathCase{"games/data/fe.big", "fe.big"},
                    PathCase{"C:\\games/data/fe.big", "games/data/fe.big"},
                    PathCase{"fe.big  ", "fe.big"}, PathCase{std::string("fe.big\0", 7), "fe.big"},
                    PathCase{std::string("fe.big \0", 8), "fe.big "},
                    PathCase{std::string("fe.big\0\0", 8), std::string("fe.big\0", 7)}));

TEST(CommandLine, WordsSplitAtBlanksAndQuotesGroup) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitCommandLine("a b  c"), (V{"a", "b", "c"}));
    EXPECT_EQ(SplitCommandLine("\"/p q/x.bat\" arg"), (V{"/p q/x.bat", "arg"}));
    EXPECT_EQ(SplitCommandLine("a\"b c\"d"), (V{"ab cd"}));
    EXPECT_EQ(SplitCommandLine("x \"\""), (V{"x", ""}));
    EXPECT_EQ(SplitCommandLine("   "), V{});
}

TEST(SafeFileName, SeparatorsAndNulBecomeUnderscore) {
    EXPECT_EQ(SafeFileName("tex.ssh_../x.bmp"), "tex.ssh_.._x.bmp");
    EXPECT_EQ(SafeFileName(std::string("a/b\0\0.bmp", 9)), "a_b__.bmp");
    EXPECT_EQ(SafeFileName("plain é.bmp"), "plain é.bmp");
}

TEST(ShortName, ExistingPathUnchangedMissingPathEmpty) {
    fixtures::TempDir dir;
    std::ofstream(dir / "long name.big") << "x";
    EXPECT_EQ(GetShortName(dir / "long name.big"), dir / "long name.big");
    EXPECT_EQ(GetShortName(dir / "absent.big"), "");
}

TEST(ShellAndWait, StartsProgramAndWaitsOrReportsFailure) {
    fixtures::TempDir dir;
    const std::string marker = dir / "done";
    EXPECT_TRUE(ShellAndWait("touch \"" + marker + "\""));
    // It has waited: the file exists as soon as the call returns.
    EXPECT_TRUE(std::ifstream(marker).good());
    EXPECT_FALSE(ShellAndWait("/no/such/program-xyz arg"));
    EXPECT_FALSE(ShellAndWait(""));
}

} // namespace
