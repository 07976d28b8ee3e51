// "mrvn pack-big" and "mrvn list-big": exit codes, warning lines and the listing's two forms.

#include "BigTestSupport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef _WIN32

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

ProgramRun Mrvn(const TempDir& t, std::vector<std::string> args) {
    args.insert(args.begin(), MORVANE_MRVN);
    return RunCaught(t.str(), args);
}

TEST(MrvnPackBig, WritesReplacesOnlyWithForceAndWarnsPerMember) {
    TempDir t;
    fs::create_directories(t / "dir/art");
    WriteFile(t / "dir/art/logo.ssh", Pattern(40, 1));
    WriteFile(t / "dir/menu.ssh", Pattern(9, 2));

    ProgramRun first = Mrvn(t, {"pack-big", t / "dir", "-o", t / "a.big", "--format", "BIG4"});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "mrvn: 2 members packed into " + t / "a.big" + " (103 bytes)\n");
    const Bytes written = ReadFile(t / "a.big");
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "BIG4");

    WriteFile(t / "dir/menu.ssh", Pattern(12, 3));
    ProgramRun again = Mrvn(t, {"pack-big", t / "dir", "-o", t / "a.big"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(Has(again.err, "already exists; give --force to replace it")) << again.err;
    EXPECT_EQ(ReadFile(t / "a.big"), written);

    ProgramRun usage = Mrvn(t, {"pack-big", t / "dir", "-o", t / "b.big", "--exact"});
    EXPECT_EQ(usage.code, 2) << usage.err;

    // Like the first: the missing member and the added file get a line each; --exact fails.
    fs::remove(t / "dir/art/logo.ssh");
    WriteFile(t / "dir/new.ssh", Pattern(5, 4));
    ProgramRun exact = Mrvn(t, {"pack-big", t / "dir", "-o", t / "b.big", "--like", t / "a.big", "--exact"});
    EXPECT_EQ(exact.code, 1);
    EXPECT_FALSE(fs::exists(t / "b.big"));
    ProgramRun like = Mrvn(t, {"pack-big", t / "dir", "-o", t / "a.big", "--like", t / "a.big", "--force"});
    EXPECT_EQ(like.code, 0) << like.err;
    EXPECT_EQ(like.err, "mrvn: " + t / "a.big" + ": member \"art\\logo.ssh\" has no file in " + t / "dir" +
                            "; left out\n"
                            "mrvn: " + t / "dir/new.ssh" + ": not a member of " + t / "a.big" +
                            "; added as \"new.ssh\"\n"
                            "mrvn: 2 members packed into " + t / "a.big" + " (66 bytes); 0 in place as in " +
                            t / "a.big" + "\n");
}

TEST(MrvnListBig, ListsNameOffsetSizeAndJson) {
    TempDir t;
    BigSpec s;
    s.members = {{"art\\lo\"go.ssh", Pattern(3, 1)}, {std::string("caf\xE9\t.ssh"), {}}};
    WriteFile(t / "a.big", s.bytes());
    ProgramRun text = Mrvn(t, {"list-big", t / "a.big"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out, "art\\lo\"go.ssh\t56\t3\ncaf\xE9\\t.ssh\t59\t0\n");
    ProgramRun json = Mrvn(t, {"list-big", "--json", t / "a.big"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"archive\":\"" + t / "a.big" +
                            "\",\"format\":\"BIGF\",\"length\":59,\"length_field\":\"big-endian\","
                            "\"header_end\":56,\"members\":[\n"
                            "{\"name\":\"art\\\\lo\\\"go.ssh\",\"offset\":56,\"size\":3},\n"
                            "{\"name\":\"caf\xC3\xA9\\t.ssh\",\"offset\":59,\"size\":0}\n]}\n");
    WriteFile(t / "bad.big", BytesOf("BIGF"));
    ProgramRun bad = Mrvn(t, {"list-big", t / "bad.big"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(Has(bad.err, "too short for a BIG archive")) << bad.err;
}

} // namespace

#endif
