// "mrvn unpack-big DIR": the same unpack from the command line, run as a program that
// stands with impbig.exe in a folder of its own.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

struct CliRun {
    int code = -1;
    std::string out, err;
};

CliRun Mrvn(const TempDir& root, const std::string& program, const std::string& dir,
            const std::string& flag = "--verbose") {
    const std::string out = root / "stdout.txt", err = root / "stderr.txt";
    // The shell is only the test's way to catch standard error.
    auto code = platform::RunProgram({"/bin/sh", "-c", "exec \"$0\" unpack-big $3 \"$1\" 2>\"$2\"",
                                      program + "/mrvn", dir, err, flag},
                                     &out);
    CliRun r{code.value_or(-1), TextOf(out), TextOf(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

TEST(MrvnUnpackBig, UnpacksSaysEachStepAndFailsForWhatWasLeftOut) {
    TempDir root;
    const std::string program = root / "prog", data = root / "data";
    fs::create_directories(program);
    fs::create_directories(data + "/sub");
    fs::copy_file(MORVANE_MRVN, program + "/mrvn");
    InstallImpbig(program);
    BigSpec a;
    a.members = {{"menu.ssh", Pattern(500, 1)}, {"art\\logo.ssh", Pattern(900, 2)}};
    WriteFile(data + "/sub/a.big", a.bytes());

    CliRun ok = Mrvn(root, program, data + "/");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.err, "Please wait\nListing contents of 1 BIG files.\n"
                      "Extracting contents of 1 BIG files.\nmrvn: searched 1 file under " +
                          data + ": 1 BIG archive (told by their first bytes, whatever their "
                                 "names)\nmrvn: 1 of 1 archive unpacked into " +
                          data + " (2 of 2 members)\n");
    // With --verbose the batch runner echoes each line it runs, as a console would.
    EXPECT_EQ(ok.out, program + "/impbig.exe /l " + data + "/sub/a.big > " + data +
                          "/sub/a.big.txt\n" + program + "/impbig.exe /el " + data + "/sub/a.big " +
                          data + "/sub/a.big.lst\n");
    EXPECT_EQ(ReadFile(data + "/menu.ssh"), a.members[0].data);
    EXPECT_EQ(ReadFile(data + "/art/logo.ssh"), a.members[1].data);
    // Without it standard output stays clean.
    CliRun quiet = Mrvn(root, program, data + "/", "");
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(ReadFile(data + "/menu.ssh"), a.members[0].data);

    WriteFile(data + "/a b.big", a.bytes());
    CliRun leftOut = Mrvn(root, program, data);
    EXPECT_EQ(leftOut.code, 1);
    EXPECT_NE(leftOut.err.find("mrvn: " + data + "/a b.big: left out: "), std::string::npos)
        << leftOut.err;

    // The tool's own reason comes with the failure of its line.
    fs::remove(data + "/a b.big");
    WriteFile(data + "/broken.big", Bytes{'B', 'I', 'G', 'F', 0, 0});
    CliRun broken = Mrvn(root, program, data, "");
    EXPECT_EQ(broken.code, 1);
    EXPECT_NE(broken.err.find("ended with exit code 2 (impbig.exe: " + data +
                              "/broken.big: too short for a BIG archive"),
              std::string::npos)
        << broken.err;
    fs::remove(data + "/broken.big");

    fs::remove(program + "/impbig.exe");
    CliRun noTool = Mrvn(root, program, data);
    EXPECT_EQ(noTool.code, 1);
    EXPECT_NE(noTool.err.find("mrvn: " + program + "/impbig.exe: "), std::string::npos)
        << noTool.err;

    CliRun noDir = Mrvn(root, program, root / "absent");
    EXPECT_EQ(noDir.code, 1);
    EXPECT_EQ(TreeOf(program), std::set<std::string>{"mrvn"});
}

ProgramRun MrvnArgs(const TempDir& root, const std::string& program,
                    const std::vector<std::string>& args) {
    std::vector<std::string> argv{program + "/mrvn", "unpack-big"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaught(root.str(), argv);
}

struct Installed {
    TempDir root;
    std::string program = root / "prog", data = root / "data";
    Installed() {
        fs::create_directories(program);
        fs::create_directories(data);
        fs::copy_file(MORVANE_MRVN, program + "/mrvn");
        InstallImpbig(program);
    }
};

// Archives are files that begin with "BIGF" or "BIG4", whatever their names; named archives
// go into the folder of -o.
TEST(MrvnUnpackBig, FindsArchivesByTheirFirstBytesAndUnpacksNamedOnesIntoAFolder) {
    Installed run;
    BigSpec viv;
    viv.magic = "BIG4";
    viv.members = {{"car\\skin.fsh", Pattern(400, 1)}};
    WriteFile(run.data + "/car.viv", viv.bytes());
    WriteText(run.data + "/readme.txt", "BIG is what this is not");
    const ProgramRun found = MrvnArgs(run.root, run.program, {run.data});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(ReadFile(run.data + "/car/skin.fsh"), viv.members[0].data);
    EXPECT_TRUE(Has(found.err, "mrvn: searched 2 files under " + run.data + ": 1 BIG archive"))
        << found.err;

    // Named archives, any name, into a folder that is made; a named file that is no archive
    // is said, and fails the run.
    BigSpec big;
    big.members = {{"menu.ssh", Pattern(90, 2)}};
    WriteFile(run.root / "x.dat", big.bytes());
    const std::string out = run.root / "out/new";
    const ProgramRun named =
        MrvnArgs(run.root, run.program, {run.data + "/car.viv", run.root / "x.dat", "-o", out});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(ReadFile(out + "/car/skin.fsh"), viv.members[0].data);
    EXPECT_EQ(ReadFile(out + "/menu.ssh"), big.members[0].data);
    EXPECT_TRUE(Has(named.err, "mrvn: 2 of 2 archives unpacked into " + out + " (2 of 2 members)"))
        << named.err;
    EXPECT_FALSE(Has(named.err, "searched")) << named.err;
    EXPECT_EQ(TreeOf(run.program), (std::set<std::string>{"mrvn", "impbig.exe"}));

    const ProgramRun notOne =
        MrvnArgs(run.root, run.program, {run.data + "/readme.txt", "-o", out});
    EXPECT_EQ(notOne.code, 1);
    EXPECT_TRUE(Has(notOne.err, run.data + "/readme.txt: left out: it does not begin with"))
        << notOne.err;

    // An archive needs -o; a missing source is said before anything is made.
    const ProgramRun noOutput = MrvnArgs(run.root, run.program, {run.root / "x.dat"});
    EXPECT_EQ(noOutput.code, 2);
    EXPECT_TRUE(Has(noOutput.err, "need -o DIR")) << noOutput.err;
    const ProgramRun missing =
        MrvnArgs(run.root, run.program, {run.root / "x.dat", run.root / "nosuch", "-o", run.root / "made"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(Has(missing.err, run.root / "nosuch" + ": no such file or folder")) << missing.err;
    EXPECT_FALSE(fs::exists(run.root / "made"));
}

// A chosen folder that holds the program's own folder: no member replaces the helper, the
// template or anything else in it, and the next archive is unpacked as usual.
TEST(MrvnUnpackBig, MembersCannotWriteIntoTheProgramsOwnFolder) {
    Installed run;
    WriteText(run.program + "/bmp_header.bin", "template");
    const Bytes tool = ReadFile(run.program + "/impbig.exe");
    BigSpec a, b;
    a.members = {{"prog\\impbig.exe", BytesOf("not the helper")},
                 {"prog\\bmp_header.bin", BytesOf("not the template")},
                 {"prog/createlist.bat", BytesOf("evil\r\n")},
                 {"prog\\new\\x.txt", BytesOf("x")},
                 {"data\\ok.txt", BytesOf("ok")}};
    b.members = {{"second.txt", BytesOf("second")}};
    WriteFile(run.data + "/a.big", a.bytes());
    WriteFile(run.data + "/b.big", b.bytes());
    const ProgramRun r = MrvnArgs(run.root, run.program, {run.root.str()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(ReadFile(run.program + "/impbig.exe"), tool);
    EXPECT_EQ(TextOf(run.program + "/bmp_header.bin"), "template");
    EXPECT_EQ(TreeOf(run.program), (std::set<std::string>{"mrvn", "impbig.exe", "bmp_header.bin"}));
    for (const std::string member : {"prog\\impbig.exe", "prog\\bmp_header.bin",
                                     "prog/createlist.bat", "prog\\new\\x.txt"})
        EXPECT_TRUE(Has(r.err, "mrvn: " + run.data + "/a.big: member \"" + member +
                                   "\" would be written into the program's own folder " +
                                   run.program + "; not extracted"))
            << member << "\n" << r.err;
    EXPECT_EQ(TextOf(run.data + "/ok.txt"), "ok");
    EXPECT_EQ(TextOf(run.root / "second.txt"), "second");

    // A chosen folder inside the program's folder takes no archive at all.
    fs::create_directories(run.program + "/sub");
    WriteFile(run.program + "/sub/a.big", a.bytes());
    const ProgramRun inside = MrvnArgs(run.root, run.program, {run.program + "/sub"});
    EXPECT_EQ(inside.code, 1);
    EXPECT_TRUE(Has(inside.err, run.program + "/sub/a.big: left out: the folder " + run.program +
                                    "/sub lies in the program's own folder " + run.program))
        << inside.err;
    EXPECT_EQ(ReadFile(run.program + "/impbig.exe"), tool);
}

} // namespace

#endif
