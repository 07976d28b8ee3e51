// The pieces of the BIG unpack on their own: the listing's field rule, the member and
// archive checks, and the lines written into the batch files and extraction lists.

#include "unpack/UnpackBIG.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvane;
using V = std::vector<std::string>;

V AllFields(const std::string& text) {
    big::FieldReader r(text);
    V out;
    while (auto f = r.next()) {
        out.push_back(*f);
        if (out.size() > 1000)
            break; // a reader that never ends would fail here instead of hanging
    }
    return out;
}

TEST(FieldReader, ReadsFieldsByTheDelimitedTextRule) {
    struct Case {
        std::string text;
        V fields;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},                     // LF only, no final line end
        {"one\rtwo\r", {"one", "two"}},                   // CR only
        {"   lead blanks  \r\n", {"lead blanks  "}},      // leading blanks skipped, trailing kept
        {"a,b , c\r\n", {"a", "b ", "c"}},                // a comma ends a field
        {"\"x,y 3 4\"\r\nz\r\n", {"x,y 3 4", "z"}},       // quoted: comma kept, quotes dropped
        {"  \"q\" tail ignored,next\r\n", {"q", "next"}}, // text after the closing quote ignored
        {"\"spans\r\nlines\"\r\n", {"spans\r\nlines"}},   // a quoted field may hold a line end
        {"\"never closed\r\nrest", {"never closed\r\nrest"}},
        {"ab\"c 1 2\r\n", {"ab\"c 1 2"}},   // a quote inside a field is text
        {"a\r\n\r\nb\r\n", {"a", "", "b"}}, // an empty line is an empty field
        {"a,\r\n", {"a", ""}},
        {"a,", {"a"}},
        {"\"", {""}},
        {",,", {"", ""}},
        {"   ", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllFields(c.text), c.fields) << "text: " << c.text;
}

TEST(FieldReader, MemberNameIsTheFieldWithoutItsSizeAndOffset) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"menu.ssh 1024 16", "menu.ssh"},
        {"two words.txt 5 6", "two words.txt"}, // a name with blanks comes whole
        {"ends 12 34 5 6", "ends 12 34"},       // only the last two numbers are not the name
        {" 0 16", ""},                          // an empty name (listed quoted)
        // Without the two numbers, the text before the first blank.
        {"name and text", "name"},
        {"one 5", "one"},
        {"x 5 y", "x"},
        {"noblank", "noblank"},
        {"", ""},
    };
    for (const auto& [field, name] : cases)
        EXPECT_EQ(big::MemberNameOfField(field), name) << "field: " << field;
}

TEST(MemberCheck, LaterMemberOfATakenNameGetsItsNumber) {
    EXPECT_EQ(big::RenamedMember("art\\logo.ssh", "_5"), "art\\logo_5.ssh");
    EXPECT_EQ(big::RenamedMember("a.b/readme", "_2"), "a.b/readme_2");
    EXPECT_EQ(big::RenamedMember("x.tar.gz", "_3_2"), "x.tar_3_2.gz");
    EXPECT_EQ(big::RenamedMember("cfg\\.hidden", "_4"), "cfg\\.hidden_4");
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    EXPECT_EQ(big::NumberedListLine(5, "art\\logo.ssh", "art\\logo_5.ssh", "F"),
              "\t5\tart\\logo.ssh F" + sep + "art\\logo_5.ssh\r\n");
}

TEST(MemberCheck, RefusesNamesThatCouldLeaveTheChosenFolder) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"menu.ssh", true},
        {"art\\logo.ssh", true},
        {"dir/deep/f.bin", true},
        {"a..b", true},
        {"...", true},
        {"x,y.dat", true},
        {"", false},
        {"\\abs.txt", false},
        {"/abs.txt", false},
        {"c:stuff", false},
        {"C:\\x", false},
        {"..", false},
        {"..\\evil", false},
        {"ok\\..\\bad", false},
        {"ok/../bad", false},
        {"ok\\..", false},
        {"ok/..\\mixed", false},
        {"line\nbreak", false},
        {"line\rbreak", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(big::MemberNameOk(name), ok) << "name: " << name;
}

TEST(ArchiveCheck, RefusesPathsThatWouldChangeTheirBatchLine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/games/data/fe.big", true},   {"/games/data-1/fe_2.big", true},
        {"/games/a&b/fe.big", false},   {"/games/fe^.big", false},
        {"/games/100%.big", false},     {"/games/say\"hi\".big", false},
        {"/games/x>y.big", false},      {"/games/new\nline.big", false},
        {"/games/tab\tbed.big", false}, {"/games/my data/fe.big", false},
    };
    for (const auto& [path, usable] : cases)
        EXPECT_EQ(big::PathProblem(path).empty(), usable) << "path: " << path;
}

TEST(BatchLines, HoldExactlyTheCommandAndItsPaths) {
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    EXPECT_EQ(big::ListingBatchLine("P", "D/fe.big"),
              "P" + sep + "impbig.exe /l D/fe.big > D/fe.big.txt\r\n");
    EXPECT_EQ(big::ExtractBatchLine("P", "D/fe.big", "D/fe.big.lst"),
              "P" + sep + "impbig.exe /el D/fe.big D/fe.big.lst\r\n");
    EXPECT_EQ(big::ExtractListLine("art\\logo.ssh", "F"),
              "art\\logo.ssh F" + sep + "art\\logo.ssh\r\n");
}

} // namespace
