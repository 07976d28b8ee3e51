#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "palette/PaletteTools.h"
#include "support/Errors.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    return b;
}

Bytes Entry(const Bytes& b, std::size_t e) {
    return Bytes(b.begin() + 4 * e, b.begin() + 4 * e + 4);
}

Bytes Swapped(Bytes e) {
    std::swap(e[0], e[2]);
    return e;
}

TEST(SortPal, SwapsBytesZeroAndTwoOfEveryWholeEntry) {
    TempDir dir;
    for (std::size_t size : {0u, 3u, 6u, 1024u, 4096u, 200001u}) {
        const Bytes src = Counting(size);
        WriteFile(dir / "src", src);
        WriteFile(dir / "dst", Bytes(300000, 0xEE)); // a longer target is replaced
        ASSERT_TRUE(SortPal(dir / "src", dir / "dst").written);
        const Bytes out = ReadFile(dir / "dst");
        ASSERT_EQ(out.size(), size / 4 * 4) << size;
        for (std::size_t e = 0; e < size / 4; ++e)
            ASSERT_EQ(Entry(out, e), Swapped(Entry(src, e))) << size << " entry " << e;
        // Its own output flipped again gives the source back, less the odd tail.
        ASSERT_TRUE(SortPal(dir / "dst", dir / "back").written);
        EXPECT_EQ(ReadFile(dir / "back"),
                  Bytes(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(out.size())));
    }
}

TEST(PaletteTools, MissingSourceLeavesTheTargetAlone) {
    TempDir dir;
    WriteFile(dir / "dst", Bytes{9, 9});
    EXPECT_THROW(SortPal(dir / "none", dir / "dst"), FileAccessError);
    EXPECT_THROW(ConvertPal(dir / "none", dir / "dst", -1), FileAccessError);
    EXPECT_THROW(SortPal("", dir / "dst"), FileAccessError);
    EXPECT_EQ(ReadFile(dir / "dst"), (Bytes{9, 9}));
}

TEST(PaletteTools, UnwritableTargetIsReported) {
    TempDir dir;
    WriteFile(dir / "src", Counting(8));
    WriteOutcome r = SortPal(dir / "src", dir / "no/dst");
    EXPECT_FALSE(r.written);
    EXPECT_NE(r.error.find(dir / "no/dst: cannot create"), std::string::npos) << r.error;
    EXPECT_FALSE(ConvertPal(dir / "src", dir.str(), -1).written); // a folder of that name
    EXPECT_FALSE(WriteTestPalette(dir / "no/t", BuildTestPalette()).written);
}

TEST(ConvertPal, ReordersTheFirst256EntriesIntoExactly1024Bytes) {
    TempDir dir;
    const Bytes src = Counting(2048);
    WriteFile(dir / "src", src);
    WriteFile(dir / "dst", Bytes(5000, 1));
    ConvertPal(dir / "src", dir / "dst", -1);
    const Bytes out = ReadFile(dir / "dst");
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(Entry(out, 16), Swapped(Entry(src, 8)));
    EXPECT_EQ(Entry(out, 8), Swapped(Entry(src, 16)));
    EXPECT_EQ(Entry(out, 0), Swapped(Entry(src, 0)));
    EXPECT_EQ(Entry(out, 240), Swapped(Entry(src, 232)));
    EXPECT_EQ(Entry(out, 255), Swapped(Entry(src, 255)));

    // Without the exchange, and converting back, gives the first 1024 source bytes.
    ConvertPal(dir / "src", dir / "plain", 0);
    EXPECT_EQ(Entry(ReadFile(dir / "plain"), 16), Entry(src, 8));
    ConvertPal(dir / "dst", dir / "back", -1);
    EXPECT_EQ(ReadFile(dir / "back"), Bytes(src.begin(), src.begin() + 1024));
    // Only exactly -1 counts as true.
    ConvertPal(dir / "src", dir / "one", 1);
    EXPECT_EQ(ReadFile(dir / "one"), ReadFile(dir / "plain"));
}

TEST(ConvertPal, ShortSourcesFillTheRestWithZeros) {
    TempDir dir;
    WriteFile(dir / "full", Counting(1024));
    ConvertPal(dir / "full", dir / "dst", -1);
    const Bytes src = Counting(67); // 16 whole entries and 3 bytes
    WriteFile(dir / "src", src);
    ConvertPal(dir / "src", dir / "dst", -1); // nothing of the first run shows
    const Bytes out = ReadFile(dir / "dst");
    ASSERT_EQ(out.size(), 1024u);
    for (std::size_t e = 0; e < 8; ++e)
        EXPECT_EQ(Entry(out, e), Swapped(Entry(src, e)));
    for (std::size_t e = 16; e < 24; ++e)
        EXPECT_EQ(Entry(out, e), Swapped(Entry(src, e - 8)));
    EXPECT_TRUE(std::all_of(out.begin() + 32, out.begin() + 64, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + 96, out.end(), [](auto b) { return b == 0; }));

    WriteFile(dir / "tiny", Bytes{0x80, 0xFF, 1});
    ConvertPal(dir / "tiny", dir / "dst", -1);
    EXPECT_EQ(ReadFile(dir / "dst"), Bytes(1024, 0));
}

TEST(TestPalette, EveryCombinationOfThreeSevenBitValues) {
    TempDir dir;
    const Bytes b = BuildTestPalette();
    ASSERT_EQ(b.size(), 6291456u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(b.begin() + 381, b.begin() + 387), (Bytes{0, 0, 0x7F, 0, 1, 0}));
    EXPECT_EQ(Bytes(b.begin() + 49149, b.begin() + 49155), (Bytes{0, 0x7F, 0x7F, 1, 0, 0}));
    EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{0x7F, 0x7F, 0x7F}));
    EXPECT_EQ(*std::max_element(b.begin(), b.end()), 0x7F);
    WriteFile(dir / "t", Bytes(7000000, 1));
    ASSERT_TRUE(WriteTestPalette(dir / "t", b).written);
    EXPECT_EQ(ReadFile(dir / "t"), b);
}

} // namespace
