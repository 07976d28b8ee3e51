// The BIG archive writer: new archives, archives packed like their original after an unpack by
// impbig.exe, and what cannot be stored.

#include "BigArchive.h"
#include "BigTestSupport.h"
#include "fixtures/TempDir.h"
#include "support/Platform.h"
#include "support/TextUtil.h"
#include "unpack/PackBIG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace morvane;
using namespace morvane::fixtures;
namespace fs = std::filesystem;

// Each member as a file below dir, written by the real impbig.exe from an extraction list.
void UnpackWithImpbig(const std::string& archive, const std::string& dir, const std::string& list) {
    const auto a = impbig::ParseBigDirectory(ReadFile(archive));
    std::string text;
    for (const auto& e : a.entries)
        text += e.name + " " + dir + platform::kSeparator + e.name + "\r\n";
    WriteText(list, text);
    fs::create_directories(dir);
    ASSERT_EQ(RunImpbig({"/el", archive, list}), 0);
}

BigPackReport Pack(const std::string& dir, const std::string& out, const std::string& like = {},
                   bool exact = false) {
    NullProgress progress;
    BigPackOptions options;
    options.like = like;
    options.exact = exact;
    options.replace = true;
    return PackBIG(dir, out, options, progress);
}

Bytes Member(const Bytes& archive, const impbig::BigEntry& e) {
    return Bytes(archive.begin() + e.offset, archive.begin() + e.offset + e.size);
}

Bytes Filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// Zero gaps that put every member, the header end and the end of the file on a multiple of a.
BigSpec Aligned(BigSpec s, std::size_t a) {
    s.afterDirectory.clear();
    const std::size_t header = s.headerSize();
    s.afterDirectory.assign((a - header % a) % a, 0);
    std::size_t at = header + s.afterDirectory.size();
    for (auto& m : s.members) {
        m.gapBefore.assign((a - at % a) % a, 0);
        at += m.gapBefore.size() + m.data.size();
    }
    s.trailer.assign((a - at % a) % a, 0);
    return s;
}

struct Case {
    const char* what;
    BigSpec spec;
    std::string changed;  // the member whose file the second test changes
    Bytes changedTo;      // its new bytes
    std::optional<BigSpec> expected; // the whole archive after that change, where it is built
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        BigSpec s;
        s.sizeLittleEndian = true;
        s.members = {{"menu.ssh", Pattern(300, 1)},
                     {"art\\logo.ssh", Pattern(501, 2)},
                     {"art\\cars\\a.ssh", Pattern(200, 3)},
                     {"zz.txt", Pattern(10, 4)}};
        BigSpec after = s;
        after.members[1].data = Pattern(777, 9);
        cases.push_back({"BIGF, length little-endian, nested folders", s, "art\\logo.ssh",
                         Pattern(777, 9), after});
    }
    {
        BigSpec s;
        s.magic = "BIG4";
        s.sizeLittleEndian = false;
        s.members = {{"data/x.fsh", Pattern(400, 5)},
                     {"data/y/z.fsh", Pattern(123, 6)},
                     {"Top.FSH", Pattern(64, 7)}};
        BigSpec after = s;
        after.members[0].data = Pattern(40, 10);
        cases.push_back({"BIG4, length big-endian, forward slashes", s, "data/x.fsh",
                         Pattern(40, 10), after});
    }
    {
        // A packer's footer after the directory, filler between members and bytes after the
        // last one: a moved member keeps the bytes in front of it.
        BigSpec s;
        s.sizeLittleEndian = true;
        s.afterDirectory = {'L', '2', '1', '8', 0, 0, 0, 1};
        s.members = {{"a.ssh", Pattern(301, 1), {}, {}, Filled(5, 0xCC)},
                     {"b.ssh", Pattern(500, 2)},
                     {"c\\d.ssh", Pattern(77, 3), {}, {}, Filled(3, 0xDD)}};
        s.trailer = BytesOf("END!");
        BigSpec after = s;
        after.members[0].data = Pattern(1000, 11);
        cases.push_back({"gaps with filler, a footer after the directory, trailing bytes", s,
                         "a.ssh", Pattern(1000, 11), after});
    }
    {
        BigSpec s;
        s.members = {{"one.ssh", Pattern(100, 1)},
                     {"two.ssh", Pattern(64, 2)},
                     {"three.ssh", Pattern(130, 3)}};
        s = Aligned(s, 64);
        BigSpec after = s;
        after.members[0].data = Pattern(200, 12);
        after = Aligned(after, 64);
        cases.push_back({"members, header and end padded to 64", s, "one.ssh", Pattern(200, 12),
                         after});
    }
    {
        // A name held twice (the unpack writes the first), two spellings of one name (two files
        // where case counts, one elsewhere), a member that shares the bytes of another, and an
        // empty member that stands where the next one starts.
        BigSpec s;
        s.sizeLittleEndian = true;
        s.members = {{"a.ssh", Pattern(100, 1)},
                     {"dup.ssh", Pattern(50, 2)},
                     {"empty.ssh", {}},
                     {"dup.ssh", Pattern(60, 3)},
                     {"alias.ssh", {}, std::nullopt, 100},
                     {"Case.ssh", Pattern(20, 4)},
                     {"CASE.SSH", Pattern(25, 5)}};
        s.members[4].offsetOverride = s.headerSize();
        BigSpec after = s;
        after.members[1].data = Pattern(70, 13);
        after.members[3].data = Pattern(70, 13);
        cases.push_back({"a name held twice, two spellings, shared bytes, an empty member", s,
                         "dup.ssh", Pattern(70, 13), after});
    }
    {
        // The data in another order than the directory: the entries point across.
        BigSpec s;
        s.members = {{"first.ssh", Pattern(90, 1)}, {"second.ssh", Pattern(40, 2)}};
        const std::uint32_t h = s.headerSize();
        s.members[0].offsetOverride = h + 90;
        s.members[0].sizeOverride = 40;
        s.members[1].offsetOverride = h;
        s.members[1].sizeOverride = 90;
        cases.push_back({"data in another order than the directory", s, "second.ssh",
                         Pattern(10, 14), std::nullopt});
    }
    return cases;
}

// Writes the case's archive as t/orig.big and unpacks it with impbig into t/dir; with
// `changed`, the changed member's file then gets its new bytes. Returns the archive's bytes.
Bytes UnpackCase(const Case& c, TempDir& t, bool changed) {
    const Bytes orig = c.spec.bytes();
    WriteFile(t / "orig.big", orig);
    UnpackWithImpbig(t / "orig.big", t / "dir", t / "orig.lst");
    if (changed) {
        std::string changedPath = c.changed;
        std::replace(changedPath.begin(), changedPath.end(), '\\', '/');
        WriteFile(t / ("dir/" + changedPath), c.changedTo);
    }
    return orig;
}

TEST(PackBigLike, UnpackThenPackGivesTheArchiveBack) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const Bytes orig = UnpackCase(c, t, false);
        const BigPackReport r = Pack(t / "dir", t / "new.big", t / "orig.big");
        EXPECT_EQ(ReadFile(t / "new.big"), orig);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        EXPECT_EQ(r.inPlace, c.spec.members.size());
    }
}

TEST(PackBigLike, OneChangedMemberLeavesTheOthersAndTheOrder) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const Bytes orig = UnpackCase(c, t, true);
        Pack(t / "dir", t / "new.big", t / "orig.big");

        const Bytes out = ReadFile(t / "new.big");
        if (c.expected) {
            EXPECT_EQ(out, c.expected->bytes());
        }
        const auto before = impbig::ParseBigDirectory(orig);
        const auto after = impbig::ParseBigDirectory(out);
        ASSERT_EQ(after.entries.size(), before.entries.size());
        EXPECT_EQ(after.magic, before.magic);
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            const auto& b = before.entries[i];
            const auto& a = after.entries[i];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(Member(out, a), b.name == c.changed ? c.changedTo : Member(orig, b)) << b.name;
            // What lies before the changed member in the file stays where it was.
            const auto& ch = *std::find_if(before.entries.begin(), before.entries.end(),
                                           [&](const auto& e) { return e.name == c.changed; });
            if (b.size > 0 && b.offset + b.size <= ch.offset) {
                EXPECT_EQ(a.offset, b.offset) << b.name;
            }
        }
        // The length field keeps its byte order and counts the new length.
        const std::uint32_t length = c.spec.sizeLittleEndian
                                         ? out[4] | out[5] << 8 | out[6] << 16 | std::uint32_t(out[7]) << 24
                                         : std::uint32_t(out[4]) << 24 | out[5] << 16 | out[6] << 8 | out[7];
        EXPECT_EQ(length, out.size());
    }
}

BigPackReport Repack(const std::string& orig, const std::vector<BigReplacement>& repl,
                     const std::string& out, ProgressSink* progress = nullptr) {
    NullProgress quiet;
    BigPackOptions options;
    options.replace = true;
    return RepackBIG(orig, repl, out, options, progress ? *progress : quiet);
}

// A repack with new bytes for some members is the pack --like of the unpacked folder with
// those files changed, whichever member of a name held twice is named; with none it is the
// original; saved over the original it gives the same, and a cancel leaves the original.
TEST(RepackBig, GivesWhatPackLikeGivesForTheEditedFolder) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const Bytes orig = UnpackCase(c, t, true);
        Pack(t / "dir", t / "expected.big", t / "orig.big");
        const Bytes expected = ReadFile(t / "expected.big");
        ASSERT_NE(expected, orig);
        WriteFile(t / "new.bytes", c.changedTo);

        Repack(t / "orig.big", {}, t / "same.big");
        EXPECT_EQ(ReadFile(t / "same.big"), orig);
        const auto dir = impbig::ParseBigDirectory(orig);
        for (std::size_t i = 0; i < dir.entries.size(); ++i) {
            if (dir.entries[i].name != c.changed)
                continue;
            SCOPED_TRACE(i);
            fs::remove(t / "out.big");
            const BigPackReport r = Repack(t / "orig.big", {{i, t / "new.bytes"}}, t / "out.big");
            EXPECT_EQ(ReadFile(t / "out.big"), expected);
            EXPECT_TRUE(r.warnings.empty());
            EXPECT_EQ(r.archiveSize, expected.size());
        }

        fs::copy_file(t / "orig.big", t / "inplace.big");
        struct CancelAtOnce : ProgressSink {
            void setMaximum(ProgressBar, int) override {}
            void setValue(ProgressBar, int) override {}
            void setLabel(ProgressBar, const std::string&) override {}
            void show() override {}
            bool cancelled() const override { return true; }
        } cancel;
        EXPECT_TRUE(Repack(t / "inplace.big", {{0, t / "new.bytes"}}, t / "inplace.big", &cancel)
                        .cancelled);
        EXPECT_EQ(ReadFile(t / "inplace.big"), orig);
        const std::size_t first = static_cast<std::size_t>(
            std::find_if(dir.entries.begin(), dir.entries.end(),
                         [&](const auto& e) { return e.name == c.changed; }) -
            dir.entries.begin());
        NullProgress quiet;
        RepackBIG(t / "inplace.big", {{first, t / "new.bytes"}}, t / "inplace.big", {}, quiet);
        EXPECT_EQ(ReadFile(t / "inplace.big"), expected);
        for (const auto& name : TreeOf(t.str()))
            EXPECT_FALSE(name.starts_with(".inplace.big.")) << name; // no temporary file left
    }
}

// More members than the planner sorts in memory (its sorts then spill to scratch files and
// merge): names in no order and in either case and separator, gaps of packer bytes, a name
// held twice. One member grows, one shrinks, the name held twice gets new bytes for both
// members: every byte is as laid out here.
TEST(RepackBig, ManyMembersBeyondMemoryKeepEveryByte) {
    constexpr int kMembers = 60000;
    TempDir t;
    BigSpec s;
    s.sizeLittleEndian = true;
    s.afterDirectory = BytesOf("L253");
    s.trailer = Pattern(3, 98);
    for (int k = 0; k < kMembers; ++k) {
        const int i = (k * 7919) % kMembers;
        BigMember m{(i % 2 ? "Dir" : "dir") + std::to_string(i % 13) + (i % 3 ? "\\" : "/") + "f" +
                        std::to_string(i) + ".ssh",
                    Pattern(1 + i % 5, static_cast<std::uint8_t>(i))};
        if (i % 6 == 0)
            m.gapBefore = Pattern(1 + i % 4, static_cast<std::uint8_t>(i + 3));
        s.members.push_back(m);
    }
    s.members.insert(s.members.begin() + 50000, {s.members[300].name, Pattern(8, 200)});
    WriteFile(t / "orig.big", s.bytes());
    WriteFile(t / "grown", Pattern(900, 1));
    WriteFile(t / "shrunk", {});
    WriteFile(t / "twice", Pattern(20, 2));
    BigSpec expected = s;
    expected.members[10].data = Pattern(900, 1);
    expected.members[40000].data = {};
    expected.members[300].data = Pattern(20, 2);
    expected.members[50000].data = Pattern(20, 2);
    const BigPackReport r = Repack(
        t / "orig.big", {{10, t / "grown"}, {40000, t / "shrunk"}, {50000, t / "twice"}}, t / "out.big");
    EXPECT_EQ(ReadFile(t / "out.big"), expected.bytes());
    EXPECT_EQ(r.members, s.members.size());
    EXPECT_EQ(r.inPlace, 10u); // the members before the first change
}

TEST(RepackBig, RefusesWhatItCannotDoBeforeWritingAnything) {
    TempDir t;
    BigSpec s;
    s.members = {{"a.ssh", Pattern(10, 1)}, {"a\\b.ssh", Pattern(10, 2)}, {"a/b.ssh", Pattern(3, 3)}};
    WriteFile(t / "orig.big", s.bytes());
    WriteFile(t / "new.bytes", Pattern(5, 4));
    WriteFile(t / "other.big", BytesOf("old"));
    NullProgress quiet;
    struct Bad {
        const char* what;
        std::vector<BigReplacement> repl;
        std::string output;
        std::string why;
    };
    const std::vector<Bad> bad = {
        {"no such member", {{3, t / "new.bytes"}}, t / "out.big", "has no member 3"},
        {"one name twice", {{2, t / "new.bytes"}, {1, t / "new.bytes"}}, t / "out.big",
         "given new bytes twice"},
        {"no such file", {{0, t / "missing"}}, t / "out.big", "not a file"},
        {"a folder", {{0, t.str()}}, t / "out.big", "not a file"},
        {"an output that exists", {{0, t / "new.bytes"}}, t / "other.big", "already exists"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        try {
            RepackBIG(t / "orig.big", b.repl, b.output, {}, quiet);
            ADD_FAILURE() << "written";
        } catch (const MorvaneError& e) {
            EXPECT_TRUE(Has(e.what(), b.why)) << e.what();
        }
        EXPECT_FALSE(fs::exists(t / "out.big"));
        EXPECT_EQ(TextOf(t / "other.big"), "old");
    }
    EXPECT_EQ(ReadFile(t / "orig.big"), s.bytes());
}

// Archives laid out at random as real ones can be: data in any order, gaps of any bytes,
// bytes after the directory and after the last member, names held twice or spelt in two
// cases, members that share bytes or overlap, empty members anywhere. Each is unpacked as
// impbig.exe does (the first of equal names wins) and packed like itself: byte for byte.
TEST(PackBigLike, RandomLayoutsComeBackByteForByte) {
    std::mt19937 random(19);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> pool = {"a.ssh", "A.SSH", "b\\c.ssh", "b/d.ssh", "e.fsh", "f"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        TempDir t;
        struct E {
            std::string name;
            std::uint32_t offset = 0, size = 0;
        };
        std::vector<E> entries(1 + pick(6));
        std::size_t dirEnd = 16;
        for (auto& e : entries) {
            e.name = pool[pick(static_cast<int>(pool.size()))];
            dirEnd += 9 + e.name.size();
        }
        Bytes out(dirEnd + pick(9), 0);
        const std::uint32_t headerEnd = static_cast<std::uint32_t>(out.size());
        for (std::size_t i = dirEnd; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(pick(256));
        // Data blocks in a random order, each after a random gap.
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i : order) {
            for (int g = pick(3) == 0 ? pick(8) : 0; g > 0; --g)
                out.push_back(static_cast<std::uint8_t>(pick(256)));
            entries[i].offset = static_cast<std::uint32_t>(out.size());
            entries[i].size = static_cast<std::uint32_t>(pick(4) == 0 ? 0 : 1 + pick(40));
            for (std::uint32_t k = 0; k < entries[i].size; ++k)
                out.push_back(static_cast<std::uint8_t>(pick(256)));
        }
        // Now and then a member that shares or cuts into another's bytes.
        if (entries.size() > 1 && pick(3) == 0) {
            const E& other = entries[pick(static_cast<int>(entries.size()) - 1) + 1];
            entries[0].offset = other.offset + (pick(2) && other.size > 1 ? 1 : 0);
            entries[0].size = other.size - (entries[0].offset - other.offset);
        }
        for (int g = pick(5); g > 0; --g)
            out.push_back(static_cast<std::uint8_t>(pick(256)));
        const auto length = static_cast<std::uint32_t>(out.size());
        Bytes head = BytesOf(pick(2) ? "BIGF" : "BIG4");
        if (pick(2))
            PutLE(head, length, 4);
        else
            PutBE(head, length, 4);
        PutBE(head, entries.size(), 4);
        PutBE(head, headerEnd, 4);
        for (const auto& e : entries) {
            PutBE(head, e.offset, 4);
            PutBE(head, e.size, 4);
            head.insert(head.end(), e.name.begin(), e.name.end());
            head.push_back(0);
        }
        std::copy(head.begin(), head.end(), out.begin());
        WriteFile(t / "orig.big", out);

        // As an unpack writes them: the first member of each name, and where the system's
        // names ignore case, of each name without case.
        fs::create_directories(t / "dir/b");
        std::set<std::string> written;
        for (const auto& e : entries) {
            std::string path = e.name;
            std::replace(path.begin(), path.end(), '\\', '/');
            if (written.insert(platform::kNamesIgnoreCase ? AsciiLower(path) : path).second)
                WriteFile(t / ("dir/" + path),
                          Bytes(out.begin() + e.offset, out.begin() + e.offset + e.size));
        }
        Pack(t / "dir", t / "new.big", t / "orig.big");
        ASSERT_EQ(ReadFile(t / "new.big"), out);

        // New bytes for one member: the repack is the pack of the folder with its file changed.
        const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(entries.size())));
        Bytes changed(static_cast<std::size_t>(pick(50)), 0);
        for (auto& b : changed)
            b = static_cast<std::uint8_t>(pick(256));
        std::string path = entries[k].name;
        std::replace(path.begin(), path.end(), '\\', '/');
        WriteFile(t / ("dir/" + path), changed);
        WriteFile(t / "new.bytes", changed);
        Pack(t / "dir", t / "edited.big", t / "orig.big");
        Repack(t / "orig.big", {{k, t / "new.bytes"}}, t / "repacked.big");
        ASSERT_EQ(ReadFile(t / "repacked.big"), ReadFile(t / "edited.big"));
    }
}

TEST(PackBigLike, AddedAndMissingFilesWarnAndFailUnderExact) {
    TempDir t;
    BigSpec s;
    s.sizeLittleEndian = true;
    s.members = {{"menu.ssh", Pattern(30, 1)}, {"art\\logo.ssh", Pattern(50, 2)},
                 {"zz.txt", Pattern(10, 3)}};
    WriteFile(t / "orig.big", s.bytes());
    UnpackWithImpbig(t / "orig.big", t / "dir", t / "orig.lst");
    fs::remove(t / "dir/zz.txt");
    fs::create_directories(t / "dir/new");
    WriteFile(t / "dir/new/b.ssh", Pattern(20, 4));
    WriteFile(t / "dir/Aaa.txt", Pattern(7, 5));
    // The names are matched without case.
    fs::rename(t / "dir/menu.ssh", t / "dir/MENU.SSH");

    EXPECT_THROW(Pack(t / "dir", t / "exact.big", t / "orig.big", true), BigArchiveError);
    EXPECT_FALSE(fs::exists(t / "exact.big"));
    const BigPackReport r = Pack(t / "dir", t / "new.big", t / "orig.big");
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_TRUE(Has(r.warnings[0], "member \"zz.txt\" has no file in")) << r.warnings[0];
    EXPECT_TRUE(Has(r.warnings[1], "Aaa.txt: not a member of")) << r.warnings[1];
    EXPECT_TRUE(Has(r.warnings[2], "added as \"new\\b.ssh\"")) << r.warnings[2];

    // The original's members keep their spelling and place; the new ones follow in name order.
    BigSpec expected = s;
    expected.members.pop_back();
    expected.members.push_back({"Aaa.txt", Pattern(7, 5)});
    expected.members.push_back({"new\\b.ssh", Pattern(20, 4)});
    EXPECT_EQ(ReadFile(t / "new.big"), expected.bytes());
}

TEST(PackBigNew, LaysOutTheFolderInNameOrderAndImpbigReadsItBack) {
    TempDir t;
    fs::create_directories(t / "dir/Art/cars");
    fs::create_directories(t / "dir/art-x");
    const std::map<std::string, Bytes> files = {
        {"Art/cars/a.ssh", Pattern(200, 1)}, {"Art/Logo.ssh", Pattern(3000, 2)},
        {"art-x/e.bin", {}},                 {"menu.ssh", Pattern(17, 3)},
        {"_first.txt", Pattern(5, 4)},       {"art.txt", Pattern(9, 5)}};
    for (const auto& [name, data] : files)
        WriteFile(t / ("dir/" + name), data);
    for (const char* format : {"BIGF", "BIG4"}) {
        SCOPED_TRACE(format);
        NullProgress progress;
        BigPackOptions options;
        options.format = format;
        options.replace = true;
        const BigPackReport r = PackBIG(t / "dir", t / "new.big", options, progress);
        EXPECT_EQ(r.members, files.size());

        // Names folded to lower case, byte by byte: "\" (0x5C) after "-" and ".", "_" (0x5F)
        // before the letters.
        BigSpec expected;
        expected.magic = format;
        expected.sizeLittleEndian = true;
        for (const char* name : {"_first.txt", "art-x\\e.bin", "art.txt", "Art\\cars\\a.ssh",
                                 "Art\\Logo.ssh", "menu.ssh"})
            expected.members.push_back({name, {}});
        for (auto& m : expected.members) {
            std::string path = m.name;
            std::replace(path.begin(), path.end(), '\\', '/');
            m.data = files.at(path);
        }
        ASSERT_EQ(ReadFile(t / "new.big"), expected.bytes());
    }

    // impbig.exe lists it and extracts the folder's files.
    const std::string listing = t / "listing.txt";
    ASSERT_EQ(RunImpbig({"/l", t / "new.big"}, &listing), 0);
    EXPECT_TRUE(Has(TextOf(listing), "Art\\Logo.ssh 3000 ")) << TextOf(listing);
    UnpackWithImpbig(t / "new.big", t / "back", t / "new.lst");
    for (const auto& [name, data] : files)
        EXPECT_EQ(ReadFile(t / ("back/" + name)), data) << name;
}

TEST(PackBig, WhatCannotBeStoredIsAnErrorBeforeAnythingIsWritten) {
    TempDir t;
    WriteFile(t / "f", Pattern(10, 1));
    struct Bad {
        std::string name, why;
    };
    const std::vector<Bad> names = {
        {"", "empty"},
        {std::string("a\0b", 3), "NUL"},
        {"a\nb", "control character"},
        {"\\abs.ssh", "absolute"},
        {"/abs.ssh", "absolute"},
        {"C:\\x.ssh", "drive letter"},
        {"a\\..\\b.ssh", "\"..\""},
        {"..", "\"..\""},
        {"a\\\\b", "empty part"},
        {"a\\", "empty part"},
        {".\\a", "\".\" part"},
    };
    for (const auto& bad : names) {
        SCOPED_TRACE(ShowControls(bad.name));
        NullProgress progress;
        try {
            PackBIGFiles({{"good.ssh", t / "f"}, {bad.name, t / "f"}}, t / "out.big", {}, progress);
            ADD_FAILURE() << "stored";
        } catch (const BigArchiveError& e) {
            EXPECT_TRUE(Has(e.what(), bad.why)) << e.what();
        }
        EXPECT_FALSE(fs::exists(t / "out.big"));
        EXPECT_TRUE(BigNameProblem(bad.name).size() > 0);
    }

    // Past the 32-bit sizes and offsets: files that take no room on disk.
    auto sparse = [&](const std::string& name, std::uint64_t size) {
        WriteFile(t / name, {});
        fs::resize_file(t / name, size);
        return t / name;
    };
    struct Big {
        std::vector<std::uint64_t> sizes;
        std::string why;
    };
    const std::vector<Big> sizes = {
        {{0x100000000ull}, "a member of a BIG archive holds at most 4,294,967,295"},
        {{0x80000000ull, 0x7FFFFFF0ull}, "the archive would take 4,294,967,318 bytes"},
    };
    for (const auto& big : sizes) {
        std::vector<BigSource> sources;
        for (std::size_t i = 0; i < big.sizes.size(); ++i)
            sources.push_back({"m" + std::to_string(i), sparse("s" + std::to_string(i), big.sizes[i])});
        NullProgress progress;
        try {
            PackBIGFiles(sources, t / "out.big", {}, progress);
            ADD_FAILURE() << big.why;
        } catch (const BigArchiveError& e) {
            EXPECT_TRUE(Has(e.what(), big.why)) << e.what();
        }
        EXPECT_FALSE(fs::exists(t / "out.big"));
    }
    EXPECT_EQ(BigNameProblem("art\\cars/a b.ssh"), "");
}

TEST(PackBig, AnOutputThatExistsIsKeptAndACancelLeavesIt) {
    TempDir t;
    fs::create_directories(t / "dir");
    WriteFile(t / "dir/a", Pattern(10, 1));
    WriteFile(t / "dir/b", Pattern(10, 2));
    WriteFile(t / "out.big", BytesOf("old"));
    NullProgress quiet;
    EXPECT_THROW(PackBIG(t / "dir", t / "out.big", {}, quiet), BigArchiveError);
    EXPECT_EQ(TextOf(t / "out.big"), "old");

    struct CancelAfterFirst : ProgressSink {
        int values = 0;
        void setMaximum(ProgressBar, int) override {}
        void setValue(ProgressBar, int v) override { values = v; }
        void setLabel(ProgressBar, const std::string&) override {}
        void show() override {}
        bool cancelled() const override { return values >= 1; }
    } cancel;
    BigPackOptions replace;
    replace.replace = true;
    EXPECT_TRUE(PackBIG(t / "dir", t / "out.big", replace, cancel).cancelled);
    EXPECT_EQ(TextOf(t / "out.big"), "old");

    BigPackOptions wrong = replace;
    wrong.format = "BIGG";
    EXPECT_THROW(PackBIG(t / "dir", t / "out.big", wrong, quiet), BigArchiveError);
    // The original's format is kept; another one is refused.
    PackBIG(t / "dir", t / "out.big", replace, quiet);
    BigPackOptions other = replace;
    other.like = t / "out.big";
    other.format = "BIG4";
    EXPECT_THROW(PackBIG(t / "dir", t / "other.big", other, quiet), BigArchiveError);
}

#ifndef _WIN32
TEST(PackBig, LinksStayInsideTheFolderAndTheOutputIsNeverAMember) {
    TempDir t;
    fs::create_directories(t / "dir/sub");
    fs::create_directories(t / "outside");
    WriteFile(t / "dir/sub/a.ssh", Pattern(10, 1));
    WriteFile(t / "outside/secret", BytesOf("secret"));
    fs::create_symlink(t / "dir/sub/a.ssh", t / "dir/inside-link.ssh");
    fs::create_symlink(t / "outside/secret", t / "dir/outside-link");
    fs::create_directory_symlink(t / "dir", t / "dir/sub/loop");
    fs::create_symlink(t / "missing", t / "dir/dangling");

    const BigPackReport r = Pack(t / "dir", t / "dir/out.big");
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_TRUE(Has(r.warnings[0], "dangling: a link that leads nowhere")) << r.warnings[0];
    EXPECT_TRUE(Has(r.warnings[1], "outside-link: a link to ")) << r.warnings[1];
    EXPECT_TRUE(Has(r.warnings[2], "loop: a link to a folder that holds it")) << r.warnings[2];
    // Packed again over itself: the archive of the first run is no member.
    Pack(t / "dir", t / "dir/out.big");
    const auto a = impbig::ParseBigDirectory(ReadFile(t / "dir/out.big"));
    std::vector<std::string> names;
    for (const auto& e : a.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"inside-link.ssh", "sub\\a.ssh"}));

    // A backslash in a file name, and names that differ only in case, cannot be stored.
    WriteFile(t / "dir/a\\b", {});
    EXPECT_THROW(Pack(t / "dir", t / "x.big"), BigArchiveError);
    fs::remove(t / "dir/a\\b");
    WriteFile(t / "dir/sub2", {});
    WriteFile(t / "dir/Sub2", {});
    EXPECT_THROW(Pack(t / "dir", t / "x.big"), BigArchiveError);
    EXPECT_FALSE(fs::exists(t / "x.big"));
}

TEST(PackBigLike, SpellingsThatOneNameCannotTellApartAreErrors) {
    TempDir t;
    BigSpec s;
    s.members = {{"Menu.ssh", Pattern(5, 1)}, {"a.ssh", Pattern(5, 2)}};
    WriteFile(t / "orig.big", s.bytes());
    fs::create_directories(t / "dir");
    WriteFile(t / "dir/a.ssh", Pattern(5, 2));
    // Two files for one member that the original spells neither way.
    WriteFile(t / "dir/menu.ssh", Pattern(5, 1));
    WriteFile(t / "dir/MENU.SSH", Pattern(5, 1));
    EXPECT_THROW(Pack(t / "dir", t / "x.big", t / "orig.big"), BigArchiveError);
    // A new file that is another spelling of a member that stays.
    fs::remove(t / "dir/MENU.SSH");
    WriteFile(t / "dir/A.SSH", Pattern(5, 3));
    EXPECT_THROW(Pack(t / "dir", t / "x.big", t / "orig.big"), BigArchiveError);
    EXPECT_FALSE(fs::exists(t / "x.big"));
    fs::remove(t / "dir/A.SSH");
    Pack(t / "dir", t / "x.big", t / "orig.big");
    EXPECT_EQ(ReadFile(t / "x.big"), s.bytes());
}
#endif

// Thousands of members, as a large game archive holds them: names in no order, spelt with
// either case and either separator where the folder has one spelling, a name held twice and
// another spelt twice (the file holds the first one's bytes; each keeps its own), gaps of
// packer bytes, bytes after the last member. Files gone, files added and one member grown:
// the order and spellings, the warnings, the --exact error and every byte are as laid out
// here member by member.
TEST(PackBigLike, ThousandsOfMembersKeepTheirOrderSpellingsAndGaps) {
    constexpr int kMembers = 3000;
    TempDir t;
    BigSpec s;
    s.sizeLittleEndian = false;
    s.afterDirectory = BytesOf("L253");
    s.trailer = Pattern(5, 99);
    std::vector<int> order(kMembers);
    for (int i = 0; i < kMembers; ++i)
        order[i] = (i * 1237) % kMembers; // every number once, in no name order
    for (int k = 0; k < kMembers; ++k) {
        const int i = order[k];
        const std::string folder = (i % 2 ? "D" : "d") + std::to_string(i % 17);
        const std::string file = (i % 3 ? "File" : "file") + std::to_string(i) + ".SSH";
        BigMember m{folder + (i % 5 ? "\\" : "/") + file,
                    Pattern(1 + i % 11, static_cast<std::uint8_t>(i))};
        if (i % 4 == 0)
            m.gapBefore = Pattern(1 + i % 3, static_cast<std::uint8_t>(i + 1));
        s.members.push_back(m);
    }
    // A name held twice and one spelt another way, each with bytes of its own.
    const std::string twice = s.members[100].name, respelt = s.members[200].name;
    s.members.insert(s.members.begin() + 2500, {twice, Pattern(9, 201)});
    std::string other = AsciiLower(respelt);
    std::replace(other.begin(), other.end(), '\\', '/');
    s.members.insert(s.members.begin() + 1500, {other, Pattern(4, 202)});
    WriteFile(t / "orig.big", s.bytes());

    // The folder: one spelling each, lower case, as a system that ignores case unpacks it.
    auto fileOf = [&](const std::string& name) {
        std::string path = AsciiLower(name);
        std::replace(path.begin(), path.end(), '\\', '/');
        return t / ("dir/" + path);
    };
    for (auto it = s.members.rbegin(); it != s.members.rend(); ++it) {
        fs::create_directories(fs::path(fileOf(it->name)).parent_path());
        WriteFile(fileOf(it->name), it->data); // the first of a name written last: it stays
    }
    BigSpec expected = s;
    std::vector<std::string> gone;
    for (std::size_t k : {7u, 1234u, 2999u}) {
        gone.push_back(s.members[k].name);
        fs::remove(fileOf(s.members[k].name));
    }
    expected.members.erase(std::remove_if(expected.members.begin(), expected.members.end(),
                                          [&](const BigMember& m) {
                                              return std::find(gone.begin(), gone.end(),
                                                               m.name) != gone.end();
                                          }),
                           expected.members.end());
    const std::size_t grown = 40;
    expected.members[grown].data = Pattern(700, 77);
    WriteFile(fileOf(expected.members[grown].name), expected.members[grown].data);
    fs::create_directories(t / "dir/zz");
    WriteFile(t / "dir/zz/new.ssh", Pattern(6, 5));
    WriteFile(t / "dir/Added.ssh", Pattern(3, 6));
    expected.members.push_back({"Added.ssh", Pattern(3, 6)});
    expected.members.push_back({"zz\\new.ssh", Pattern(6, 5)});

    try {
        Pack(t / "dir", t / "exact.big", t / "orig.big", true);
        ADD_FAILURE() << "an exact pack with files gone and added succeeded";
    } catch (const BigArchiveError& e) {
        EXPECT_TRUE(Has(e.what(), "(3 missing, 2 added in all)")) << e.what();
    }
    EXPECT_FALSE(fs::exists(t / "exact.big"));

    const BigPackReport r = Pack(t / "dir", t / "new.big", t / "orig.big");
    ASSERT_EQ(r.warnings.size(), 5u);
    for (std::size_t k = 0; k < gone.size(); ++k)
        EXPECT_TRUE(Has(r.warnings[k], "member \"" + gone[k] + "\" has no file in"))
            << r.warnings[k];
    EXPECT_TRUE(Has(r.warnings[3], "added as \"Added.ssh\"")) << r.warnings[3];
    EXPECT_TRUE(Has(r.warnings[4], "added as \"zz\\new.ssh\"")) << r.warnings[4];
    EXPECT_EQ(ReadFile(t / "new.big"), expected.bytes());

    // And the folder as it was gives the archive back.
    WriteFile(t / "back.big", expected.bytes());
    fs::remove_all(t / "dir");
    UnpackWithImpbig(t / "back.big", t / "dir", t / "back.lst");
    Pack(t / "dir", t / "again.big", t / "back.big", true);
    EXPECT_EQ(ReadFile(t / "again.big"), expected.bytes());
}

} // namespace
