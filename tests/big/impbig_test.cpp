// impbig.exe run as the batch files run it: a separate program, its listing on standard
// output, its errors on standard error and in its exit code.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "unpack/UnpackBIG.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

BigSpec Sample() {
    BigSpec s;
    s.members = {
        {"menu.ssh", Pattern(300, 1)}, {"art\\logo.ssh", Pattern(5000, 2)}, {"empty.dat", {}}};
    return s;
}

TEST(Impbig, ListsMembersUnderTwoHeadingsWhateverTheSizeEncoding) {
    TempDir dir;
    for (bool littleEndian : {false, true}) {
        for (const std::string magic : {"BIGF", "BIG4"}) {
            BigSpec s = Sample();
            s.magic = magic;
            s.sizeLittleEndian = littleEndian;
            s.afterDirectory = BytesOf("L253");
            WriteFile(dir / "a.big", s.bytes());
            const std::string out = dir / "a.txt";
            ASSERT_EQ(RunImpbig({"/l", dir / "a.big"}, &out), 0);
            const std::uint32_t h = s.headerSize();
            EXPECT_EQ(TextOf(out), "impbig listing: " + magic +
                                       " archive with 3 members\r\n"
                                       "name size offset\r\n"
                                       "menu.ssh 300 " +
                                       std::to_string(h) +
                                       "\r\n"
                                       "art\\logo.ssh 5000 " +
                                       std::to_string(h + 300) +
                                       "\r\n"
                                       "empty.dat 0 " +
                                       std::to_string(h + 5300) + "\r\n");
        }
    }
}

TEST(Impbig, ArchiveSizeFieldIsNotTrusted) {
    // Some tools write a wrong archive size; the members are checked against the file itself.
    TempDir dir;
    BigSpec s = Sample();
    s.archiveSizeOverride = 0x12345678;
    WriteFile(dir / "a.big", s.bytes());
    const std::string out = dir / "a.txt";
    EXPECT_EQ(RunImpbig({"/l", dir / "a.big"}, &out), 0);
}

TEST(Impbig, ListedNamesComeBackWholeThroughTheFieldRule) {
    TempDir dir;
    BigSpec s;
    const std::vector<std::string> names = {
        "plain.ssh", "x,y.dat", "a\"b.dat", "\"q,uoted.dat", ",lead.dat", "cr\r\nlf.dat", ""};
    for (std::size_t i = 0; i < names.size(); ++i)
        s.members.push_back({names[i], Pattern(10 + i, static_cast<std::uint8_t>(i))});
    WriteFile(dir / "a.big", s.bytes());
    const std::string out = dir / "a.txt";
    ASSERT_EQ(RunImpbig({"/l", dir / "a.big"}, &out), 0);

    const std::string listing = TextOf(out);
    big::FieldReader fields(listing);
    ASSERT_TRUE(fields.next());
    ASSERT_TRUE(fields.next());
    std::vector<std::string> got;
    while (auto f = fields.next())
        got.push_back(big::MemberNameOfField(*f));
    // A name that both needs quoting and holds a double quote is listed with "'" in place
    // of the quote: it cannot be extracted by name, but it spoils no other field.
    const std::vector<std::string> expected = {
        "plain.ssh", "x,y.dat", "a\"b.dat", "'q,uoted.dat", ",lead.dat", "cr\r\nlf.dat", ""};
    EXPECT_EQ(got, expected);
}

TEST(Impbig, ExtractsEachListedMemberToItsPathCreatingFolders) {
    TempDir dir;
    BigSpec s = Sample();
    WriteFile(dir / "a.big", s.bytes());
    // Backslashes in the target path are folders here; blanks after the first are part of it.
    WriteText(dir / "a.lst", "menu.ssh " + (dir / "out") +
                                 "\\sub dir\\menu.ssh\r\n"
                                 "\r\n"
                                 "art\\logo.ssh " +
                                 (dir / "out/art/logo.ssh") +
                                 "\r\n"
                                 "empty.dat " +
                                 (dir / "out/empty.dat") + "\n");
    // An older, longer file at a target is replaced, not overwritten in part.
    fs::create_directories(dir / "out");
    WriteFile(dir / "out/empty.dat", Bytes(100, 7));
    ASSERT_EQ(RunImpbig({"/el", dir / "a.big", dir / "a.lst"}), 0);
    EXPECT_EQ(ReadFile(dir / "out/sub dir/menu.ssh"), s.members[0].data);
    EXPECT_EQ(ReadFile(dir / "out/art/logo.ssh"), s.members[1].data);
    EXPECT_EQ(ReadFile(dir / "out/empty.dat"), Bytes{});
    EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"sub dir", "sub dir/menu.ssh", "art",
                                                          "art/logo.ssh", "empty.dat"}));
}

TEST(Impbig, ReportsAndSkipsMissingMembersAndBadLinesButExtractsTheRest) {
    TempDir dir;
    BigSpec s = Sample();
    WriteFile(dir / "a.big", s.bytes());
    fs::create_directories(dir / "out");
    WriteText(dir / "a.lst", "nosuch.ssh " + (dir / "out/nosuch.ssh") +
                                 "\r\n"
                                 "MENU.SSH " +
                                 (dir / "out/upper.ssh") +
                                 "\r\n"
                                 "no-path-here\r\n"
                                 "menu.ssh " +
                                 (dir / "out/menu.ssh") + "\r\n");
    EXPECT_EQ(RunImpbig({"/el", dir / "a.big", dir / "a.lst"}), 1);
    EXPECT_EQ(ReadFile(dir / "out/menu.ssh"), s.members[0].data);
    EXPECT_EQ(TreeOf(dir / "out"), std::set<std::string>{"menu.ssh"});
}

// A name with blanks is found whole; a later member of a repeated name is picked by its
// number ("\tN\t" before the line) and may be written under another last part, its folders
// kept; a number that does not fit the archive or the name is said and skipped.
TEST(Impbig, NamesWithBlanksAndRepeatedNamesAreFoundWhole) {
    TempDir dir;
    BigSpec s;
    s.members = {{"art\\logo.ssh", Pattern(30, 1)},
                 {"my menu 2.ssh", Pattern(40, 2)},
                 {"art\\logo.ssh", Pattern(50, 3)},
                 {"my", Pattern(5, 4)}};
    WriteFile(dir / "a.big", s.bytes());
    const std::string out = dir / "out";
    WriteText(dir / "a.lst", "art\\logo.ssh " + out + "\\art\\logo.ssh\r\n" +
                                 "my menu 2.ssh " + out + "\\my menu 2.ssh\r\n" +
                                 "\t3\tart\\logo.ssh " + out + "\\art\\logo_3.ssh\r\n" +
                                 "my " + out + "\\my\r\n" +
                                 "\t2\tart\\logo.ssh " + out + "\\x\r\n" +
                                 "\t9\tart\\logo.ssh " + out + "\\x\r\n" +
                                 "\tx\tart\\logo.ssh " + out + "\\x\r\n");
    const ProgramRun r = RunImpbigCaught(dir.str(), {"/el", dir / "a.big", dir / "a.lst"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(ReadFile(out + "/art/logo.ssh"), s.members[0].data);
    EXPECT_EQ(ReadFile(out + "/my menu 2.ssh"), s.members[1].data);
    EXPECT_EQ(ReadFile(out + "/art/logo_3.ssh"), s.members[2].data);
    EXPECT_EQ(ReadFile(out + "/my"), s.members[3].data);
    EXPECT_EQ(TreeOf(out), (std::set<std::string>{"art", "art/logo.ssh", "art/logo_3.ssh",
                                                  "my menu 2.ssh", "my"}));
    EXPECT_TRUE(Has(r.err, "line 5: member number 2 is \"my menu 2.ssh\", not the name the "
                           "line gives; skipped"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "line 6: " + (dir / "a.big") + " holds no member number 9; skipped"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "line 7: the member number after the tab is not a number from 1 on"))
        << r.err;
}

TEST(Impbig, UsageAndMissingFilesAreErrors) {
    TempDir dir;
    WriteFile(dir / "a.big", Sample().bytes());
    EXPECT_EQ(RunImpbig({}), 2);
    EXPECT_EQ(RunImpbig({"/x", dir / "a.big"}), 2);
    EXPECT_EQ(RunImpbig({"/l"}), 2);
    EXPECT_EQ(RunImpbig({"/l", dir / "absent.big"}), 2);
    EXPECT_EQ(RunImpbig({"/el", dir / "a.big", dir / "absent.lst"}), 2);
    EXPECT_EQ(RunImpbig({"/el", dir / "absent.big", dir / "a.big"}), 2);
    const std::string out = dir / "x.txt";
    EXPECT_EQ(RunImpbig({"/L", dir / "a.big"}, &out), 0); // options in any case
}

TEST(Impbig, CorruptArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(BigSpec&)> change;
        std::function<void(Bytes&)> cut = [](Bytes&) {};
    };
    const std::vector<Case> cases = {
        {"bad magic", [](BigSpec& s) { s.magic = "BIGX"; }},
        {"lower-case magic", [](BigSpec& s) { s.magic = "bigf"; }},
        {"shorter than a header", [](BigSpec&) {}, [](Bytes& b) { b.resize(10); }},
        {"count the header cannot hold", [](BigSpec& s) { s.countOverride = 0x7FFFFFFF; }},
        {"one entry more than written", [](BigSpec& s) { s.countOverride = 4; }},
        {"header size past the file", [](BigSpec& s) { s.headerSizeOverride = 0x7FFFFFFF; }},
        {"header size below the directory", [](BigSpec& s) { s.headerSizeOverride = 40; }},
        {"header size below 16", [](BigSpec& s) { s.headerSizeOverride = 8; }},
        {"offset past the file", [](BigSpec& s) { s.members[1].offsetOverride = 0x10000; }},
        {"size past the file", [](BigSpec& s) { s.members[2].sizeOverride = 1; }},
        {"offset and size that wrap",
         [](BigSpec& s) {
             s.members[1].offsetOverride = 0xFFFFFFF0;
             s.members[1].sizeOverride = 0x20;
         }},
        {"name not terminated", [](BigSpec& s) { s.terminateLastName = false; }},
        {"truncated data", [](BigSpec&) {}, [](Bytes& b) { b.resize(b.size() - 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        BigSpec s = Sample();
        c.change(s);
        Bytes bytes = s.bytes();
        c.cut(bytes);
        WriteFile(dir / "a.big", bytes);
        fs::create_directories(dir / "out");
        WriteText(dir / "a.lst", "menu.ssh " + (dir / "out/m.ssh") + "\r\n");
        const std::string listing = dir / "a.txt";
        EXPECT_EQ(RunImpbig({"/l", dir / "a.big"}, &listing), 2);
        EXPECT_EQ(TextOf(listing), "");
        EXPECT_EQ(RunImpbig({"/el", dir / "a.big", dir / "a.lst"}), 2);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    // The control case: the same archive unchanged is read and extracted.
    TempDir dir;
    WriteFile(dir / "a.big", Sample().bytes());
    WriteText(dir / "a.lst", "menu.ssh " + (dir / "m.ssh") + "\r\n");
    EXPECT_EQ(RunImpbig({"/el", dir / "a.big", dir / "a.lst"}), 0);
    EXPECT_EQ(ReadFile(dir / "m.ssh"), Sample().members[0].data);
}

#ifndef _WIN32
// A one-member archive whose header claims 4 GiB (the file is as long, and sparse) is listed
// from what its one entry takes: under a 256 MiB address-space limit, as fast as any other.
TEST(Impbig, HeaderClaimingFourGiBIsReadOnlyAsFarAsItsEntries) {
    TempDir dir;
    BigSpec s;
    s.members = {{"m.ssh", Pattern(8, 1)}};
    s.headerSizeOverride = 0xFFFFFF00u;
    WriteFile(dir / "a.big", s.bytes());
    fs::resize_file(dir / "a.big", std::uint64_t(1) << 32);
    const ProgramRun r = RunCaught(
        dir.str(), {"prlimit", "--as=268435456", MORVANE_IMPBIG, "/l", dir / "a.big"}, 20);
    if (r.code != 0 && Has(r.err, "AddressSanitizer"))
        GTEST_SKIP() << "a build with AddressSanitizer cannot run under an address-space limit";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "impbig listing: BIGF archive with 1 members\r\nname size offset\r\n"
                     "m.ssh 8 " +
                         std::to_string(s.headerSize()) + "\r\n");
}
#endif

} // namespace
