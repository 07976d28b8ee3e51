#include "fixtures/SshBuilder.h"
#include "fixtures/SystemText.h"
#include "fixtures/TempDir.h"
#include "ssh/SHPMod.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

SshSpec TwoSlots() {
    SshSpec s;
    s.slots.push_back(ImageSlot("logo", 8, 4));
    s.slots.push_back(ImageSlot("ab", 4, 2));
    s.slots[1].trailers = Bytes(32, 0);
    for (int i = 0; i < 32; ++i)
        s.slots[1].trailers[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    return s;
}

TEST(ReadSSH, ReadsEveryFieldOfAWellFormedFile) {
    TempDir dir;
    const std::string path = dir / "tex.ssh";
    SshSpec spec = TwoSlots();
    spec.magic = "XXXX"; // the magic is stored, never compared
    WriteFile(path, spec.bytes());

    SSHContainer c;
    ASSERT_NO_THROW(ReadSSH(path, c));
    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.fileName, "tex.ssh");
    EXPECT_EQ(std::string(c.magic.begin(), c.magic.end()), "XXXX");
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(std::string(c.directoryId.begin(), c.directoryId.end()), "G357");
    ASSERT_EQ(c.entries.size(), 2u);
    ASSERT_EQ(c.slots.size(), 2u);
    EXPECT_EQ(c.entries[0].offset, 32);
    EXPECT_EQ(c.fileLength, static_cast<std::int32_t>(spec.bytes().size()));

    const SSHSlot& s = c.slots[1];
    const SlotSpec& want = spec.slots[1];
    EXPECT_EQ(s.image.id, 0x7B);
    EXPECT_EQ(s.image.width, 4);
    EXPECT_EQ(s.image.height, 2);
    EXPECT_EQ(s.image.data, want.image.data);
    EXPECT_EQ(s.palette.data, want.palette.data);
    EXPECT_EQ(s.palette.width, 256);
    EXPECT_EQ(s.thirdBlock.data, want.third.data);
    EXPECT_EQ(ReadUInt24(s.image.size), static_cast<std::int32_t>(want.image.data.size() + 16));
    // Trailer A: id, 3 size bytes, three little-endian values; trailer B: id, size, 12 bytes.
    EXPECT_EQ(s.trailerAId, 0xA0);
    EXPECT_EQ(s.trailerASize, (std::array<std::uint8_t, 3>{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(s.trailerAValues[0], static_cast<std::int32_t>(0xA7A6A5A4u));
    EXPECT_EQ(s.trailerBId, 0xB0);
    EXPECT_EQ(s.trailerBBytes[11], 0xBF);
}

TEST(ReadSSH, EdgeCasesOfTheLayout) {
    TempDir dir;
    const std::string path = dir / "e.ssh";

    // Two entries at the same offset give two identical slots; a 17-byte block has one byte;
    // a width of 0x8000 or more reads as negative; trailer size fields are never followed.
    SshSpec spec;
    spec.slots.push_back(ImageSlot("a", 2, 2));
    spec.slots[0].image.width = static_cast<std::int16_t>(0x8001);
    spec.slots[0].third.data = Bytes{0x42};
    spec.slots[0].trailers[1] = 0xFF;
    spec.slots[0].trailers[2] = 0xFF;
    spec.slots.push_back(spec.slots[0]);
    spec.slots[1].name = "b";
    spec.slots[1].offsetOverride = 32;
    WriteFile(path, spec.bytes());

    SSHContainer c;
    ReadSSH(path, c);
    EXPECT_EQ(c.slots[0].image.width, -32767);
    EXPECT_EQ(c.slots[0].thirdBlock.data, Bytes{0x42});
    EXPECT_EQ(c.slots[1].image.data, c.slots[0].image.data);
    EXPECT_EQ(c.slots[1].palette.data, c.slots[0].palette.data);
    EXPECT_EQ(c.entries[1].offset, 32);
}

TEST(ReadSSH, ReadingAgainReplacesEverything) {
    TempDir dir;
    WriteFile(dir / "a.ssh", TwoSlots().bytes());
    SshSpec one;
    one.slots.push_back(ImageSlot("solo", 4, 4));
    WriteFile(dir / "b.ssh", one.bytes());

    SSHContainer c;
    ReadSSH(dir / "a.ssh", c);
    ReadSSH(dir / "b.ssh", c);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.slots.size(), 1u);
    EXPECT_EQ(c.fileName, "b.ssh");
}

TEST(ReadUInt24, LittleEndianThreeBytes) {
    EXPECT_EQ(ReadUInt24(std::array<std::uint8_t, 3>{0x10, 0x27, 0x00}), 10000);
    EXPECT_EQ(ReadUInt24(std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}), 16777215);
}

TEST(SlotNameText, OneCharacterPerByteThroughWindows1252) {
    const std::string ab = SlotNameText(Bytes{0x41, 0x42, 0x00, 0x00});
    EXPECT_EQ(ab, std::string("AB\0\0", 4));
    EXPECT_EQ(SlotNameText(Bytes{0xE9, 0x80, 0x20}), "\xC3\xA9\xE2\x82\xAC ");
}

// A corrupt file: start from the well-formed one, change exactly one thing, and expect a
// format error that names the file and the place, never a crash or a huge allocation.
struct Corruption {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* reasonPart;
    std::int64_t offset;
};

void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.name;
}

class CorruptSSH : public testing::TestWithParam<Corruption> {};

void PutAt(Bytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_P(CorruptSSH, IsRefusedWithAClearError) {
    TempDir dir;
    const std::string path = dir / "bad.ssh";
    Bytes bytes = TwoSlots().bytes();
    GetParam().change(bytes);
    WriteFile(path, bytes);

    SSHContainer c;
    try {
        ReadSSH(path, c);
        FAIL() << "read succeeded";
    } catch (const SshFormatError& e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_NE(e.reason().find(GetParam().reasonPart), std::string::npos) << e.what();
        ASSERT_TRUE(e.offset().has_value());
        if (GetParam().offset >= 0) { // -1: checked in a test of its own
            EXPECT_EQ(*e.offset(), GetParam().offset);
        }
        EXPECT_EQ(std::string(e.what()).rfind(path + ": offset ", 0), 0u) << e.what();
    }
    EXPECT_EQ(c.fileName, "bad.ssh");
}

// Slot 1 starts at 32; its image block is 16 + 32 bytes, its palette block 16 + 1024.
constexpr std::size_t kSlot1 = 32;
constexpr std::size_t kSlot1Palette = kSlot1 + 48;
constexpr std::size_t kSlot1Third = kSlot1Palette + 1040;

INSTANTIATE_TEST_SUITE_P(
    Table, CorruptSSH,
    testing::Values(
        Corruption{"CountZero", [](Bytes& b) { PutAt(b, 8, 0, 4); }, "slot count is 0", 8},
        Corruption{"CountNegative", [](Bytes& b) { PutAt(b, 8, 0xFFFFFFFF, 4); },
                   "slot count is -1", 8},
        Corruption{"CountBeyondFile", [](Bytes& b) { PutAt(b, 8, 0x7FFFFFFF, 4); }, "directory", 8},
        Corruption{"NegativeOffset", [](Bytes& b) { PutAt(b, 20, 0xFFFFFFF0, 4); },
                   "negative offset", 20},
        Corruption{"OffsetBeyondFile", [](Bytes& b) { PutAt(b, 20, 0x7FFFFFF0, 4); },
                   "file ends inside the image block of slot 1", 0x7FFFFFF0},
        Corruption{"BlockSize16", [](Bytes& b) { PutAt(b, kSlot1 + 1, 16, 3); }, "at least 17",
                   kSlot1},
        Corruption{"BlockSizeZero", [](Bytes& b) { PutAt(b, kSlot1Palette + 1, 0, 3); },
                   "at least 17", kSlot1Palette},
        Corruption{"BlockSizeBeyondFile", [](Bytes& b) { PutAt(b, kSlot1Third + 1, 0xFFFFFF, 3); },
                   "third block of slot 1", kSlot1Third},
        Corruption{"TruncatedInTrailers", [](Bytes& b) { b.resize(b.size() - 5); },
                   "trailer records of slot 2", -1},
        Corruption{"TruncatedInHeader", [](Bytes& b) { b.resize(10); }, "16-byte file header", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSSH, TruncatedTrailerErrorNamesItsOffset) {
    TempDir dir;
    Bytes bytes = TwoSlots().bytes();
    const std::size_t trailerAt = bytes.size() - 32;
    bytes.resize(bytes.size() - 5);
    WriteFile(dir / "t.ssh", bytes);
    SSHContainer c;
    try {
        ReadSSH(dir / "t.ssh", c);
        FAIL();
    } catch (const SshFormatError& e) {
        EXPECT_EQ(e.offset(), static_cast<std::int64_t>(trailerAt));
        // Slot 1 was read whole before the failure.
        EXPECT_EQ(c.slots[0].image.data.size(), 32u);
    }
}

TEST(ReadSSH, ManyEntriesOnOneSlotCannotExhaustMemory) {
    // 20000 directory entries all pointing at one 1 MB slot would ask for 20 GB.
    TempDir dir;
    SshSpec spec;
    spec.slots.push_back(ImageSlot("big", 1024, 1024));
    for (int i = 1; i < 20000; ++i) {
        SlotSpec alias;
        alias.name = "x";
        alias.image.data = Bytes{1};
        alias.palette.data = Bytes{1};
        alias.third.data = Bytes{1};
        alias.offsetOverride = 16 + 8 * 20000;
        spec.slots.push_back(alias);
    }
    WriteFile(dir / "alias.ssh", spec.bytes());
    SSHContainer c;
    EXPECT_THROW(ReadSSH(dir / "alias.ssh", c), SshFormatError);
}

TEST(ReadSSH, FilesThatCannotBeOpened) {
    TempDir dir;
    SSHContainer c;
    EXPECT_THROW(ReadSSH(dir / "missing.ssh", c), FileAccessError);
    EXPECT_THROW(ReadSSH(dir.str(), c), FileAccessError);
    try {
        ReadSSH(dir / "missing.ssh", c);
    } catch (const FileAccessError& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir / "missing.ssh" + ": cannot open: " + SystemText(ENOENT, kWinFileNotFound));
    }
}

} // namespace
