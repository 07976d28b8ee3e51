// New files from pictures: the bytes laid out as the public notes on SHPI/SHPS describe them,
// each pixel type read back by the reader, the errors, a folder packed.

#include "ssh/Compression.h"
#include "ssh/ImageWriters.h"
#include "ssh/NewFile.h"
#include "ssh/PictureFiles.h"
#include "ssh/SSHFile.h"
#include "support/ByteSource.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

using namespace morvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t U32(const ByteBuffer& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t U24(const ByteBuffer& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16;
}
std::uint16_t U16(const ByteBuffer& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// An RGBA picture whose channels are drawn from `values` (alpha from `alphas`).
DecodedImage Picture(int w, int h, const std::vector<std::uint8_t>& values,
                     const std::vector<std::uint8_t>& alphas, unsigned seed = 1) {
    std::mt19937 rng(seed);
    DecodedImage img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c)
            img.pixels.push_back(values[rng() % values.size()]);
        img.pixels.push_back(alphas[rng() % alphas.size()]);
    }
    return img;
}

std::vector<std::uint8_t> AllBytes() {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<std::uint8_t>(i));
    return v;
}

// A smooth picture, as textures are: DXT keeps it well.
DecodedImage Gradient(int w, int h) {
    DecodedImage img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.pixels.insert(img.pixels.end(),
                              {static_cast<std::uint8_t>(x * 255 / (w - 1)),
                               static_cast<std::uint8_t>(y * 255 / (h - 1)),
                               static_cast<std::uint8_t>((x + y) * 127 / (w + h - 2)), 255});
    return img;
}

std::vector<NewPicture> ThreePictures() {
    std::vector<NewPicture> p(3);
    p[0] = {"abcd", "abcd.png", Picture(8, 4, AllBytes(), {255, 0})};
    p[1] = {"longername", "longername.png", Picture(16, 2, AllBytes(), {255})};
    p[2] = {"zz", "zz.bmp", Picture(3, 5, AllBytes(), {255})};
    return p;
}

} // namespace

// The header, directory and record headers at the places the public notes give them, and the
// pixels of the 32-bit types in their byte order (PC B,G,R,A; PS2 R,G,B with alpha 0..0x80).
TEST(NewFile, LayoutIsThatOfTheFormat) {
    const auto pictures = ThreePictures();
    for (const NewFileKind kind : {NewFileKind::Fsh, NewFileKind::Ssh}) {
        SCOPED_TRACE(kind == NewFileKind::Fsh ? "fsh" : "ssh");
        const ByteBuffer f = BuildNewFile(pictures, kind, NewPixelType::Bits32);
        ASSERT_GE(f.size(), 48u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4),
                  kind == NewFileKind::Fsh ? "SHPI" : "SHPS");
        EXPECT_EQ(U32(f, 4), f.size());
        EXPECT_EQ(U32(f, 8), 3u);
        EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16),
                  kind == NewFileKind::Fsh ? "G354" : "G359");
        // Three entries end at 40; the 8 bytes to the 16-byte boundary say "Buy ERTS".
        EXPECT_EQ(std::string(f.begin() + 40, f.begin() + 48), "Buy ERTS");
        const char* names[] = {"abcd", "long", "zz\0\0"};
        const std::uint8_t id = kind == NewFileKind::Fsh ? 0x7D : 0x05;
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(std::memcmp(&f[16 + 8 * k], names[k], 4), 0);
            const std::uint32_t at = U32(f, 16 + 8 * k + 4);
            ASSERT_LT(at + 16, f.size());
            EXPECT_EQ(at % 16, 0u);
            EXPECT_EQ(f[at], id);
            EXPECT_EQ(U16(f, at + 4), pictures[k].image.width);
            EXPECT_EQ(U16(f, at + 6), pictures[k].image.height);
            for (std::size_t w = 8; w < 16; ++w)
                EXPECT_EQ(f[at + w], 0) << "centre and position words";
            const auto& px = pictures[k].image.pixels;
            const std::size_t data = at + 16;
            if (kind == NewFileKind::Fsh) {
                EXPECT_EQ((Bytes{f[data], f[data + 1], f[data + 2], f[data + 3]}),
                          (Bytes{px[2], px[1], px[0], px[3]}));
            } else {
                EXPECT_EQ((Bytes{f[data], f[data + 1], f[data + 2], f[data + 3]}),
                          (Bytes{px[0], px[1], px[2],
                                 static_cast<std::uint8_t>(px[3] == 255 ? 0x80 : 0)}));
            }
            const std::uint32_t next = U24(f, at + 1);
            if (k == 1) {
                // The long name follows the picture: 0x70, size 0 (last), then the text.
                EXPECT_EQ(next, (16 + 16 * 2 * 4 + 15) / 16 * 16);
                const std::size_t n = at + next;
                EXPECT_EQ(f[n], 0x70);
                EXPECT_EQ(U24(f, n + 1), 0u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[n + 4])), "longername");
            } else {
                EXPECT_EQ(next, 0u) << "a picture alone is the slot's last record";
            }
        }
    }
    // .qfs: the .fsh file packed with RefPack.
    const ByteBuffer fsh = BuildNewFile(pictures, NewFileKind::Fsh, NewPixelType::Bits32);
    const ByteBuffer qfs = BuildNewFile(pictures, NewFileKind::Qfs, NewPixelType::Bits32);
    ASSERT_GE(qfs.size(), 5u);
    EXPECT_EQ(qfs[0], 0x10);
    EXPECT_EQ(qfs[1], 0xFB);
    EXPECT_EQ((qfs[2] << 16 | qfs[3] << 8 | qfs[4]), static_cast<int>(fsh.size()));
    EXPECT_EQ(Decompress(qfs, "x.qfs"), fsh);
}

// Every type in every kind that holds it: the reader gives each picture back, exactly where
// the type holds its values, within a PSNR where it does not; indexed types carry a palette
// record of their own.
TEST(NewFile, EachTypeReadsBack) {
    std::vector<std::uint8_t> w4, w5, w6, ps2a;
    for (unsigned v = 0; v < 16; ++v)
        w4.push_back(static_cast<std::uint8_t>(v * 17));
    for (unsigned v = 0; v < 32; ++v)
        w5.push_back(static_cast<std::uint8_t>(v << 3 | v >> 2));
    for (unsigned v = 0; v < 64; ++v)
        w6.push_back(static_cast<std::uint8_t>(v << 2 | v >> 4));
    for (unsigned v = 0; v <= 128; ++v)
        ps2a.push_back(WidenPs2Alpha(v));
    // 5:6:5: values that both 5 and 6 bits hold.
    std::vector<std::uint8_t> w56;
    for (const auto v : w5)
        if (std::find(w6.begin(), w6.end(), v) != w6.end())
            w56.push_back(v);
    const std::vector<std::uint8_t> all = AllBytes();
    const std::vector<std::uint8_t> few = {0, 90, 255}; // 27 colours x 2 alphas
    struct Case {
        NewFileKind kind;
        NewPixelType type;
        DecodedImage picture;
        bool exact;
        int paletteId; // -1: none
    };
    const std::vector<Case> cases = {
        {NewFileKind::Fsh, NewPixelType::Bits32, Picture(7, 5, all, all), true, -1},
        {NewFileKind::Ssh, NewPixelType::Bits32, Picture(7, 5, all, ps2a), true, -1},
        {NewFileKind::Fsh, NewPixelType::Bits24, Picture(7, 5, all, {255}), true, -1},
        {NewFileKind::Ssh, NewPixelType::Bits24, Picture(7, 5, all, {255}), true, -1},
        {NewFileKind::Fsh, NewPixelType::Rgb565, Picture(9, 3, w56, {255}), true, -1},
        {NewFileKind::Fsh, NewPixelType::Argb1555, Picture(9, 3, w5, {0, 255}), true, -1},
        {NewFileKind::Ssh, NewPixelType::Argb1555, Picture(9, 3, w5, {0, 255}), true, -1},
        {NewFileKind::Fsh, NewPixelType::Argb4444, Picture(9, 3, w4, w4), true, -1},
        {NewFileKind::Fsh, NewPixelType::Bits8, Picture(16, 16, few, {255, 0}), true, 0x2A},
        {NewFileKind::Ssh, NewPixelType::Bits8, Picture(16, 16, few, {255, 0}), true, 0x21},
        {NewFileKind::Ssh, NewPixelType::Bits4, Picture(8, 8, {0, 255}, {255, 0}), true, 0x21},
        // More colours than the palette: quantized.
        {NewFileKind::Fsh, NewPixelType::Bits8, Gradient(32, 32), false, 0x2A},
        {NewFileKind::Ssh, NewPixelType::Bits4, Gradient(16, 16), false, 0x21},
        {NewFileKind::Fsh, NewPixelType::Dxt1, Gradient(16, 8), false, -1},
        {NewFileKind::Fsh, NewPixelType::Dxt3, Gradient(16, 8), false, -1},
        {NewFileKind::Qfs, NewPixelType::Dxt5, Gradient(16, 8), false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NewPixelTypeName(c.type) + (c.kind == NewFileKind::Ssh ? " ssh" : " fsh"));
        const std::vector<NewPicture> pictures = {{"pict", "pict.png", c.picture}};
        const ByteBuffer file = BuildNewFile(pictures, c.kind, c.type);
        MemorySource source(file, "new");
        SSHContainer container;
        OpenSSH(source, container);
        ASSERT_EQ(container.count, 1);
        const SlotInfo info = DescribeSlot(container, 1);
        EXPECT_EQ(info.pixelType, NewPixelTypeName(c.type));
        const DecodedImage back = ToRgba(DecodeSlot(container, 1));
        const DecodedImage want = ToRgba(c.picture);
        ASSERT_EQ(back.width, want.width);
        ASSERT_EQ(back.height, want.height);
        if (c.exact) {
            EXPECT_EQ(back.pixels, want.pixels);
        } else {
            const auto psnr = PicturePsnrDb(back, want);
            ASSERT_TRUE(psnr);
            EXPECT_GT(*psnr, 22.0);
        }
        // The check after writing agrees.
        const auto checks = CheckNewFile(file, "new", pictures, c.type);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].problem, "");
        EXPECT_EQ(checks[0].exact, c.exact);
        if (c.paletteId >= 0 && c.kind != NewFileKind::Qfs) {
            // The palette record follows the picture, where its size field points.
            const std::uint32_t at = U32(file, 20);
            const std::uint32_t pal = at + U24(file, at + 1);
            ASSERT_GT(U24(file, at + 1), 0u);
            EXPECT_EQ(file[pal], c.paletteId);
            const int colours = c.type == NewPixelType::Bits4 ? 16 : 256;
            EXPECT_EQ(U16(file, pal + 4) * (c.kind == NewFileKind::Ssh ? U16(file, pal + 6) : 1),
                      colours);
        }
    }
}

// A PS2 8-bit palette is stored as the console reads it: in every 32 entries the second and
// third run of eight trade places, and the record's word at +12 carries the flag 0x2000 that
// says so. Alpha is stored 0..0x80.
TEST(NewFile, Ps2PaletteIsInConsoleOrder) {
    DecodedImage picture;
    picture.width = 32;
    picture.height = 1;
    for (int x = 0; x < 32; ++x)
        picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x), 0, 0, 255});
    const ByteBuffer f =
        BuildNewFile({{"clut", "clut.png", picture}}, NewFileKind::Ssh, NewPixelType::Bits8);
    const std::uint32_t at = U32(f, 20);
    ASSERT_EQ(f[at], 0x02);
    const std::uint32_t pal = at + U24(f, at + 1);
    ASSERT_EQ(f[pal], 0x21);
    EXPECT_EQ(U16(f, pal + 4), 16);
    EXPECT_EQ(U16(f, pal + 6), 16);
    EXPECT_EQ(U16(f, pal + 12), 0x2000);
    // Which index each colour got is the quantizer's choice; where it is stored is not.
    std::vector<int> slotOf(32, -1);
    for (int e = 0; e < 256; ++e)
        if (f[pal + 16 + 4 * e + 3] == 0x80)
            slotOf[f[pal + 16 + 4 * e]] = e;
    for (int x = 0; x < 32; ++x) {
        const std::uint8_t index = f[at + 16 + x];
        const int r = index % 32;
        const int stored = r >= 8 && r < 16 ? index + 8 : r >= 16 && r < 24 ? index - 8 : index;
        EXPECT_EQ(slotOf[x], stored) << "colour " << x << " has index " << int(index);
    }
}

// A slot that does not hold its picture fails the check, named.
TEST(NewFile, CheckFindsAWrongPixel) {
    auto pictures = ThreePictures();
    const ByteBuffer file = BuildNewFile(pictures, NewFileKind::Fsh, NewPixelType::Bits32);
    pictures[2].image.pixels[5] ^= 1;
    const auto checks = CheckNewFile(file, "new", pictures, NewPixelType::Bits32);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].problem, "");
    EXPECT_NE(checks[2].problem.find("differ"), std::string::npos) << checks[2].problem;
}

TEST(NewFile, BadInputIsRefused) {
    const DecodedImage ok = Picture(4, 4, {1, 2}, {255});
    const DecodedImage seeThrough = Picture(4, 4, {1, 2}, {255, 0});
    DecodedImage wide = Picture(1, 1, {1}, {255});
    wide.width = 70000;
    wide.pixels.resize(70000 * 4, 255);
    struct Case {
        std::vector<NewPicture> pictures;
        NewFileKind kind;
        NewPixelType type;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{}, NewFileKind::Fsh, NewPixelType::Bits32, "no pictures"},
        {{{"日本", "日本.png", ok}}, NewFileKind::Fsh, NewPixelType::Bits32, "Windows-1252"},
        {{{"", ".png", ok}}, NewFileKind::Fsh, NewPixelType::Bits32, "without a name"},
        {{{std::string(300, 'a'), "a.png", ok}},
         NewFileKind::Fsh,
         NewPixelType::Bits32,
         "long-name record"},
        {{{"glas", "glas.png", seeThrough}}, NewFileKind::Fsh, NewPixelType::Bits24, "transparent"},
        {{{"glas", "glas.png", seeThrough}}, NewFileKind::Fsh, NewPixelType::Rgb565, "transparent"},
        {{{"wide", "wide.png", wide}}, NewFileKind::Fsh, NewPixelType::Bits32, "16-bit width"},
        {{{"dxt", "dxt.png", ok}}, NewFileKind::Ssh, NewPixelType::Dxt1, "has no DXT1"},
        {{{"four", "four.png", ok}}, NewFileKind::Fsh, NewPixelType::Bits4, "has no 4-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        try {
            BuildNewFile(c.pictures, c.kind, c.type);
            ADD_FAILURE() << "built";
        } catch (const NewFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // A name of Windows-1252 characters is stored as their bytes.
    const ByteBuffer f =
        BuildNewFile({{"café", "café.png", ok}}, NewFileKind::Fsh, NewPixelType::Bits32);
    EXPECT_EQ(std::memcmp(&f[16], "caf\xE9", 4), 0);
}

// The folder: pictures in name order with case folded, other files left out, an existing
// output kept without `replace`, nothing written when a picture cannot be read.
TEST(NewFile, FolderIsPackedInNameOrder) {
    fixtures::TempDir dir;
    const std::string in = dir / "in";
    std::filesystem::create_directory(in);
    const auto put = [&](const std::string& name, const ByteBuffer& bytes) {
        std::ofstream(in + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    DecodedImage rgba = Picture(2, 2, AllBytes(), {255});
    put("b.png", EncodePNG(rgba));
    put("A.bmp", EncodeRgbaBMP(rgba));
    put("notes.txt", ByteBuffer{'h', 'i'});
    const std::string out = dir / "new.fsh";
    const NewFileReport r = PackPictureFolder(in, out, NewPixelType::Bits32, false);
    ASSERT_EQ(r.slots.size(), 2u);
    EXPECT_EQ(r.slots[0].name, "A");
    EXPECT_EQ(r.slots[1].name, "b");
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(static_cast<std::uint64_t>(std::filesystem::file_size(out)), r.bytes);
    EXPECT_THROW(PackPictureFolder(in, out, NewPixelType::Bits32, false), NewFileError);
    EXPECT_EQ(static_cast<std::uint64_t>(std::filesystem::file_size(out)), r.bytes);

    put("c.png", ByteBuffer{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0});
    const std::string other = dir / "other.ssh";
    EXPECT_THROW(PackPictureFolder(in, other, NewPixelType::Bits32, true), PictureFileError);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_THROW(PackPictureFolder(in, dir / "x.big", NewPixelType::Bits32, true), NewFileError);
}
