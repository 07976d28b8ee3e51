// Unpack with a manifest, then pack: the file comes back as it was.

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TestData.h"
#include "ssh/Compression.h"
#include "ssh/ImageWriters.h"
#include "ssh/SSHFile.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "ssh/Pack.h"
#include "ssh/PictureFiles.h"
#include "ssh/PixelFormats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <limits>
#include <fstream>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

// A PC file of the general layout: a gap of text before the first slot, an 8-bit picture
// that takes the "!pal" slot's palette, a 32-bit picture with a long name, a slot name with
// bytes outside printable ASCII, and bytes after the length the header states.
ByteBuffer PcFileWithEverything() {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    f.gap = BytesOf({'B', 'u', 'y', ' ', 'E', 'R', 'T', 'S'});
    f.slots.push_back({"img ", {PcImage8(3, 2, BytesOf({1, 0, 1, 0, 0, 1}))}});
    f.slots.push_back({"!pal", {PcPalette({{10, 20, 30, 255}, {200, 100, 50, 128}}, true)}});
    Record rgba{.id = 0x7D, .width = 2, .height = 2};
    rgba.data = BytesOf({1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255});
    f.slots.push_back({std::string("\x01q\\\xff", 4),
                       {rgba, LongName("a_long_name_for_the_slot_in_a_record", true)}});
    ByteBuffer bytes = f.bytes();
    for (char c : std::string("\0\0tail padding", 14))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

ByteBuffer StrictFile() {
    SshSpec spec;
    spec.slots.push_back(ImageSlot("ab  ", 4, 2));
    spec.slots.push_back(ImageSlot("cd  ", 3, 3));
    spec.slots[1].trailers[0] = 0x7C;
    return spec.bytes();
}

struct RoundTrip {
    std::string name;
    ByteBuffer bytes;
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> all = {{"strict.ssh", StrictFile()},
                                  {"everything.fsh", PcFileWithEverything()},
                                  {"packed.qfs", RefPackStored(PcFileWithEverything())}};
    for (auto& g : GeneralFiles())
        all.push_back({g.name, g.bytes});
    return all;
}

ByteBuffer Content(const ByteBuffer& file) {
    const CompressionHeader h = ReadCompressionHeader(file);
    return h.compressed ? Decompress(file, "file") : file;
}

TEST(Pack, UnchangedFolderGivesTheOriginalBytes) {
    for (const auto& trip : RoundTrips()) {
        SCOPED_TRACE(trip.name);
        TempDir dir;
        const std::string in = dir / trip.name;
        WriteFile(in, trip.bytes);
        std::filesystem::create_directory(dir / "out");
        const ManifestUnpackResult u = UnpackWithManifest(in, dir / "out", ImageFormat::Png);
        EXPECT_EQ(u.manifestPath, dir / ("out/" + trip.name + ".json"));
        const std::string out = dir / "new";
        const PackResult r = PackManifest(u.manifestPath, out, {});
        const ByteBuffer back = ReadFile(out);
        EXPECT_EQ(r.bytes, static_cast<std::int64_t>(back.size()));
        EXPECT_TRUE(r.lines.empty());
        if (ReadCompressionHeader(trip.bytes).compressed) {
            // Compressed again by our own packer: the content is the same, byte for byte.
            EXPECT_EQ(back[1], 0xFB);
            EXPECT_TRUE(Content(back) == Content(trip.bytes));
            EXPECT_EQ(r.compression, "RefPack (10 FB)");
        } else {
            EXPECT_TRUE(back == trip.bytes) << "the file packed differs from the original";
        }
    }
}

TEST(Pack, PicturesAreWrittenExactlyAndTheManifestHoldsTheNamesAsStored) {
    TempDir dir;
    const std::string in = dir / "everything.fsh";
    WriteFile(in, PcFileWithEverything());
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Bmp}) {
        const std::string out = dir / (format == ImageFormat::Png ? "png" : "bmp");
        std::filesystem::create_directory(out);
        const ManifestUnpackResult u = UnpackWithManifest(in, out, format);
        EXPECT_EQ(u.pictures, 2);
        std::ifstream text(u.manifestPath);
        const auto j = nlohmann::json::parse(text);
        EXPECT_EQ(j["header"]["magic"], "SHPI");
        EXPECT_EQ(j["directory"][2]["name"], "\\x01q\\\\\\xff");
        EXPECT_EQ(j["gaps"][0]["data"]["hex"], "4275792045525453"); // "Buy ERTS"
        const auto& named = j["slots"][2];
        EXPECT_EQ(named["records"][1]["data"]["text"],
                  "a_long_name_for_the_slot_in_a_record\\x00\\x00\\x00\\x00");
        // The 8-bit picture through the "!pal" slot's palette, exactly: index 1 is
        // (200, 100, 50) with alpha 128 as stored in a PC palette.
        const auto& img = j["slots"][0]["picture"];
        EXPECT_EQ(img["palette"]["sharedSlot"], 1);
        const DecodedImage picture =
            ReadPictureFile(out + "/" + img["file"].get<std::string>());
        ASSERT_EQ(picture.width, 3);
        EXPECT_EQ(picture.at(0, 0), (Rgba{200, 100, 50, 128}));
        EXPECT_EQ(picture.at(1, 0), (Rgba{10, 20, 30, 255}));
        const DecodedImage rgba =
            ReadPictureFile(out + "/" + named["picture"]["file"].get<std::string>());
        EXPECT_EQ(rgba.at(1, 0), (Rgba{6, 5, 4, 0})); // stored B, G, R, A
    }
}

TEST(Pack, CompressNoneWritesTheContentStoredAndRefpackCompressesAStoredFile) {
    TempDir dir;
    const ByteBuffer inner = PcFileWithEverything();
    WriteFile(dir / "packed.qfs", RefPackStored(inner));
    WriteFile(dir / "plain.fsh", inner);
    std::filesystem::create_directory(dir / "out");
    const auto packed = UnpackWithManifest(dir / "packed.qfs", dir / "out", ImageFormat::Png);
    const auto plain = UnpackWithManifest(dir / "plain.fsh", dir / "out", ImageFormat::Png);
    PackOptions none;
    none.compression = PackCompression::None;
    PackManifest(packed.manifestPath, dir / "stored", none);
    EXPECT_TRUE(ReadFile(dir / "stored") == inner);
    PackOptions refpack;
    refpack.compression = PackCompression::RefPack;
    PackManifest(plain.manifestPath, dir / "compressed", refpack);
    const ByteBuffer compressed = ReadFile(dir / "compressed");
    EXPECT_EQ(compressed[0], 0x10);
    EXPECT_TRUE(Decompress(compressed, "compressed") == inner);
}

TEST(Pack, AnExistingOutputIsReplacedOnlyWithForceAndADryRunWritesNothing) {
    TempDir dir;
    WriteFile(dir / "in.ssh", StrictFile());
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(dir / "in.ssh", dir / "out", ImageFormat::Png);
    WriteFile(dir / "taken", BytesOf({1, 2, 3}));
    EXPECT_THROW(PackManifest(u.manifestPath, dir / "taken", {}), PackError);
    EXPECT_TRUE(ReadFile(dir / "taken") == BytesOf({1, 2, 3}));
    PackOptions dry;
    dry.dryRun = true;
    const PackResult r = PackManifest(u.manifestPath, dir / "dry", dry);
    EXPECT_EQ(r.bytes, static_cast<std::int64_t>(StrictFile().size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "dry"));
    PackOptions force;
    force.force = true;
    PackManifest(u.manifestPath, dir / "taken", force);
    EXPECT_TRUE(ReadFile(dir / "taken") == StrictFile());
}

TEST(Pack, ASourceChangedSinceUnpackIsRefused) {
    TempDir dir;
    ByteBuffer bytes = StrictFile();
    WriteFile(dir / "in.ssh", bytes);
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(dir / "in.ssh", dir / "out", ImageFormat::Png);
    // The first slot's image block says it is one byte larger: the records no longer match.
    bytes[16 + 16 + 1] += 1;
    bytes.push_back(0);
    WriteFile(dir / "in.ssh", bytes);
    try {
        PackManifest(u.manifestPath, dir / "new", {});
        FAIL() << "a changed source was packed";
    } catch (const MorvaneError& e) {
        EXPECT_NE(std::string(e.what()).find("/source/bytes"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// A file unpacked with its manifest, one picture replaced, and packed again.
struct Edited {
    ByteBuffer before, after;
    PackResult result;
    DecodedImage picture; // the picture as the slot now holds it, read back by our reader
};

Edited Repack(const ByteBuffer& bytes, std::int32_t slotNumber,
              const std::function<DecodedImage(const DecodedImage&)>& edit,
              PackOptions options = {}) {
    TempDir dir;
    WriteFile(dir / "in.ssh", bytes);
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(dir / "in.ssh", dir / "out", ImageFormat::Png);
    std::ifstream text(u.manifestPath);
    const auto j = nlohmann::json::parse(text);
    const int slot = j["directory"][slotNumber - 1]["slot"];
    // Joined as text: std::filesystem on Windows would read the UTF-8 name in the ANSI page.
    const std::string file =
        JoinPath(dir / "out", j["slots"][slot]["picture"]["file"].get<std::string>());
    const DecodedImage now = edit(ReadPictureFile(file));
    // Through the program's own file layer: a slot name of bytes outside ASCII is a UTF-8
    // path, which std::ofstream on Windows would take in the ANSI code page.
    const ByteBuffer png = EncodePNG(now);
    platform::OutputFile edited(file);
    edited.write(png.data(), png.size());
    EXPECT_TRUE(edited.close()) << edited.error();
    Edited e;
    e.before = bytes;
    e.result = PackManifest(u.manifestPath, dir / "new.ssh", options);
    e.after = ReadFile(dir / "new.ssh");
    SSHContainer c;
    MemorySource src(e.after, "new.ssh");
    OpenSSH(src, c);
    e.picture = ToRgba(DecodeSlot(c, slotNumber));
    return e;
}

DecodedImage Flipped(const DecodedImage& in) {
    DecodedImage out = ToRgba(in);
    for (std::int32_t y = 0; y < out.height; ++y)
        for (std::int32_t x = 0; x < out.width / 2; ++x)
            for (int c = 0; c < 4; ++c)
                std::swap(out.pixels[(y * out.width + x) * 4 + c],
                          out.pixels[(y * out.width + out.width - 1 - x) * 4 + c]);
    return out;
}

DecodedImage Uniform(std::int32_t w, std::int32_t h, Rgba c) {
    DecodedImage out;
    out.width = w;
    out.height = h;
    for (std::int32_t i = 0; i < w * h; ++i)
        out.pixels.insert(out.pixels.end(), {c.r, c.g, c.b, c.a});
    return out;
}

// The bytes that differ between two files of one length lie in [from, to).
void ExpectChangesOnlyIn(const ByteBuffer& a, const ByteBuffer& b, std::size_t from,
                         std::size_t to) {
    ASSERT_EQ(a.size(), b.size());
    bool any = false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            any = true;
            EXPECT_TRUE(i >= from && i < to) << "byte " << i << " changed";
        }
    EXPECT_TRUE(any);
}

// The length and last write time that pack compares with a stamp. Paths go through the
// program's file layer: a UTF-8 name would be read in the ANSI code page on Windows.
nlohmann::json StampJson(const std::string& path) {
    const std::filesystem::path at = platform::FsPath(path);
    return {{"bytes", std::filesystem::file_size(at)},
            {"time", std::filesystem::last_write_time(at).time_since_epoch().count()}};
}

void SetWriteTime(const std::string& path, std::filesystem::file_time_type time) {
    std::filesystem::last_write_time(platform::FsPath(path), time);
}

TEST(PackStamps, UnpackStampsOnlyWhatALaterWriteCannotShareATimeWith) {
    TempDir dir;
    const std::string in = dir / "own.ssh";
    WriteFile(in, GeneralFiles()[0].bytes);
    std::filesystem::last_write_time(
        in, std::filesystem::last_write_time(in) - std::chrono::seconds(100));
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(in, dir / "out", ImageFormat::Png);
    std::ifstream text(u.manifestPath);
    const auto j = nlohmann::json::parse(text);
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    std::vector<std::pair<std::string, nlohmann::json>> pictures;
    for (const auto& slot : j["slots"])
        if (slot.contains("picture")) {
            const std::string file = JoinPath(dir / "out", slot["picture"]["file"].get<std::string>());
            pictures.emplace_back(file, slot["picture"].value("stamp", nlohmann::json()));
            last = std::max(last, StampJson(file)["time"].get<std::int64_t>());
        }
    ASSERT_GE(pictures.size(), 2u);
    for (const auto& [file, stamp] : pictures) {
        SCOPED_TRACE(file);
        if (stamp.is_null()) // written in the last tick: a write now could get its time
            EXPECT_EQ(StampJson(file)["time"], last);
        else
            EXPECT_TRUE(stamp == StampJson(file) && stamp["time"].get<std::int64_t>() < last);
    }
    EXPECT_EQ(j["source"]["stamp"], StampJson(in)); // older than every picture
}

TEST(PackStamps, StampedFilesAreNotReadAgainAndAWriteShowsThroughTheStamp) {
    for (const RoundTrip& trip : {RoundTrip{"everything.fsh", PcFileWithEverything()},
                                  RoundTrip{"strict.ssh", StrictFile()}}) {
        SCOPED_TRACE(trip.name);
        TempDir dir;
        const std::string in = dir / trip.name;
        WriteFile(in, trip.bytes);
        std::filesystem::create_directory(dir / "out");
        const auto u = UnpackWithManifest(in, dir / "out", ImageFormat::Png);
        // Every file made older than now, stamped as it then is.
        const auto old = std::filesystem::last_write_time(in) - std::chrono::seconds(100);
        nlohmann::json j = nlohmann::json::parse(std::ifstream(u.manifestPath));
        std::filesystem::last_write_time(in, old);
        j["source"]["stamp"] = StampJson(in);
        std::vector<std::string> files;
        for (auto& slot : j["slots"])
            if (slot.contains("picture")) {
                files.push_back(
                    JoinPath(dir / "out", slot["picture"]["file"].get<std::string>()));
                SetWriteTime(files.back(), old);
                slot["picture"]["stamp"] = StampJson(files.back());
            }
        ASSERT_EQ(files.size(), 2u);
        std::ofstream(u.manifestPath) << j.dump();
        PackOptions force;
        force.force = true;

        PackResult r = PackManifest(u.manifestPath, dir / "new", force);
        EXPECT_TRUE(ReadFile(dir / "new") == trip.bytes);
        EXPECT_EQ(r.slots, 2);
        EXPECT_EQ(r.decoded, 0) << "unchanged pictures of an unchanged source were decoded again";

        // A picture written again, whatever its length: read, found changed, decoded back.
        // (Through the program's file layer, which takes its UTF-8 name on Windows too.)
        const ByteBuffer png = EncodePNG(Flipped(ReadPictureFile(files[1])));
        platform::OutputFile edited(files[1]);
        edited.write(png.data(), png.size());
        ASSERT_TRUE(edited.close()) << edited.error();
        r = PackManifest(u.manifestPath, dir / "new", force);
        EXPECT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.decoded, 1);

        // The file unpacked written since (here only its time): every picture is decoded back.
        std::filesystem::last_write_time(in, old + std::chrono::seconds(1));
        r = PackManifest(u.manifestPath, dir / "new", force);
        EXPECT_EQ(r.decoded, 2);
    }
}

TEST(PackChanged, AFlippedPictureChangesOnlyItsOwnRecord) {
    {
        SCOPED_TRACE("PC 32-bit");
        const ByteBuffer bytes = PcFileWithEverything();
        const Edited e = Repack(bytes, 3, Flipped);
        // Slot 3's picture record: 16 header bytes, then 2 x 2 x 4 bytes.
        const auto at = static_cast<std::size_t>(ReadI32LE(bytes.data() + 16 + 2 * 8 + 4));
        ExpectChangesOnlyIn(bytes, e.after, at + 16, at + 32);
        EXPECT_EQ(e.picture.at(0, 0), (Rgba{6, 5, 4, 0}));
        ASSERT_EQ(e.result.lines.size(), 1u);
        EXPECT_NE(e.result.lines[0].find("32-bit 2 x 2"), std::string::npos) << e.result.lines[0];
        EXPECT_NE(e.result.lines[0].find("exact"), std::string::npos);
    }
    {
        SCOPED_TRACE("strict 8-bit, colours all in the palette");
        const ByteBuffer bytes = StrictFile();
        const Edited e = Repack(bytes, 2, Flipped);
        const auto at = static_cast<std::size_t>(ReadI32LE(bytes.data() + 16 + 8 + 4));
        ExpectChangesOnlyIn(bytes, e.after, at + 16, at + 16 + 9);
        // Row 0 of the 3 x 3 picture held indices 0, 1, 2: now 2, 1, 0.
        EXPECT_EQ(e.after[at + 16], 2);
        EXPECT_EQ(e.after[at + 18], 0);
        EXPECT_NE(e.result.lines[0].find("palette kept"), std::string::npos) << e.result.lines[0];
    }
}

TEST(PackChanged, NewColoursGoIntoAnOwnPaletteAndTheLaterSlotsMove) {
    // own_palettes.ssh: slot 1 is 2 x 2 with 4 colours of its own, slot 2 follows it.
    const ByteBuffer bytes = GeneralFiles()[0].bytes;
    const DecodedImage wanted = [] {
        DecodedImage p = Uniform(4, 2, Rgba{1, 2, 3, 255});
        p.pixels[4] = 250; // a second colour, in no palette of the file
        return p;
    }();
    const Edited e = Repack(bytes, 1, [&](const DecodedImage&) { return wanted; });
    EXPECT_TRUE(e.picture.pixels == wanted.pixels);
    ASSERT_EQ(e.result.lines.size(), 1u);
    EXPECT_NE(e.result.lines[0].find("new palette"), std::string::npos) << e.result.lines[0];
    // The picture is 8 bytes now, not 4: slot 2, the header's length and the directory move
    // on by 4; slot 2 reads as before.
    EXPECT_GE(e.after.size(), bytes.size() + 4);
    const std::int32_t was = ReadI32LE(bytes.data() + 16 + 8 + 4);
    const std::int32_t now = ReadI32LE(e.after.data() + 16 + 8 + 4);
    EXPECT_EQ(now - was, static_cast<std::int32_t>(e.after.size() - bytes.size()));
    EXPECT_EQ(ReadI32LE(e.after.data() + 4), static_cast<std::int32_t>(e.after.size()));
    EXPECT_TRUE(std::equal(bytes.begin() + was, bytes.end(), e.after.begin() + now));
}

TEST(PackChanged, ASharedPaletteIsKeptAndThePictureMappedToIt) {
    // pal_slot.fsh: "img " (3 x 2, 8-bit) takes the colours of "!pal".
    const ByteBuffer bytes = GeneralFiles()[2].bytes;
    const Edited e = Repack(bytes, 1, [](const DecodedImage& d) {
        // Pixel 0 showed entry 1, (1, 2, 3, 0x40); a colour in no palette, nearest entry 0.
        DecodedImage p = ToRgba(d);
        p.pixels[0] = 0x12, p.pixels[1] = 0x22, p.pixels[2] = 0x2E, p.pixels[3] = 250;
        return p;
    });
    EXPECT_EQ(e.picture.at(0, 0), (Rgba{0x10, 0x20, 0x30, 0xFF}));
    ASSERT_EQ(e.result.lines.size(), 1u);
    EXPECT_NE(e.result.lines[0].find("shared palette kept"), std::string::npos)
        << e.result.lines[0];
    const auto pal = static_cast<std::size_t>(ReadI32LE(bytes.data() + 16 + 8 + 4));
    const auto rgba = static_cast<std::size_t>(ReadI32LE(bytes.data() + 16 + 16 + 4));
    EXPECT_NE(e.result.lines[0].find("PSNR"), std::string::npos) << e.result.lines[0];
    ExpectChangesOnlyIn(bytes, e.after, 0, pal);
    EXPECT_TRUE(std::equal(bytes.begin() + pal, bytes.begin() + rgba, e.after.begin() + pal));
}

TEST(PackChanged, MipmapsAreMadeAgainAndASwizzledPs2PictureComesBack) {
    RecordFile f;
    f.magic = "SHPI";
    Record mip{.id = 0x7D, .width = 4, .height = 4, .data = ByteBuffer(16 * 4 + 4 * 4, 9)};
    mip.words[3] = 0x1000; // one smaller level
    f.slots.push_back({"mip ", {mip}});
    const Edited e = Repack(f.bytes(), 1, [](const DecodedImage&) {
        return Uniform(4, 4, Rgba{40, 80, 120, 255});
    });
    const auto at = static_cast<std::size_t>(16 + 8 + 16);
    // The 2 x 2 level after the 4 x 4 one: the box filter of one colour is that colour, B G R A.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e.after[at + 64 + 4 * i], 120);
        EXPECT_EQ(e.after[at + 64 + 4 * i + 3], 255);
    }
    EXPECT_NE(e.result.lines[0].find("1 mipmaps made again"), std::string::npos)
        << e.result.lines[0];

    RecordFile s;
    Record sw = Ps2Image8(16, 4, PixelPattern(16, 4, 2));
    sw.words[2] = 0x2000; // stored swizzled
    s.slots.push_back({"swz ", {sw, Ps2Palette(256, false, true)}});
    const Edited back = Repack(s.bytes(), 1, Flipped);
    TempDir dir;
    WriteFile(dir / "orig.ssh", s.bytes());
    SSHContainer c;
    OpenSSH(dir / "orig.ssh", c);
    EXPECT_TRUE(back.picture.pixels == Flipped(DecodeSlot(c, 1)).pixels);
}

// Slots large enough that the packer copies their records between the files instead of
// through its buffer, and a record of more than the buffer's 1 MiB, around a picture that
// grows: the stored file, the dry run and the compressed file all hold the same content.
TEST(PackChanged, LargeRecordsAreCopiedAroundAGrownPictureTheSameWayWrittenOrCompressed) {
    std::vector<std::array<int, 4>> colours;
    for (int e = 0; e < 256; ++e)
        colours.push_back({e, 255 - e, e / 2, 255});
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    Record other{.id = 0x6F, .data = PixelPattern(1024, 1536, 3), .last = true};
    f.slots.push_back({"big1", {PcImage8(512, 512, PixelPattern(512, 512, 1), false),
                                PcPalette(colours), other}});
    Record wide{.id = 0x7D, .width = 300, .height = 200, .data = PixelPattern(1200, 200, 2)};
    wide.last = true;
    f.slots.push_back({"wide", {wide}});
    f.slots.push_back({"big2", {PcImage8(256, 512, PixelPattern(256, 512, 4), false),
                                PcPalette(colours, true)}});
    const ByteBuffer bytes = f.bytes();

    TempDir dir;
    WriteFile(dir / "in.fsh", bytes);
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(dir / "in.fsh", dir / "out", ImageFormat::Png);
    const DecodedImage wanted = [] {
        DecodedImage p = Uniform(310, 200, Rgba{9, 8, 7, 255});
        p.pixels[4 * 305] = 200;
        return p;
    }();
    const ByteBuffer png = EncodePNG(wanted);
    std::ifstream text(u.manifestPath);
    const auto j = nlohmann::json::parse(text);
    WriteFile(JoinPath(dir / "out", j["slots"][1]["picture"]["file"].get<std::string>()), png);

    PackOptions dry;
    dry.dryRun = true;
    const PackResult planned = PackManifest(u.manifestPath, dir / "dry.fsh", dry);
    const PackResult r = PackManifest(u.manifestPath, dir / "new.fsh", {});
    PackOptions refpack;
    refpack.compression = PackCompression::RefPack;
    PackManifest(u.manifestPath, dir / "new.qfs", refpack);
    const ByteBuffer after = ReadFile(dir / "new.fsh");
    EXPECT_FALSE(std::filesystem::exists(dir / "dry.fsh"));
    EXPECT_EQ(planned.bytes, r.bytes);
    EXPECT_EQ(planned.lines, r.lines);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.lines[0].find("32-bit 310 x 200"), std::string::npos) << r.lines[0];
    EXPECT_NE(r.lines[0].find("exact"), std::string::npos) << r.lines[0];
    EXPECT_TRUE(Decompress(ReadFile(dir / "new.qfs"), "new.qfs") == after);

    // Slot 1 as it was; slot 3 as it was, 10 x 200 x 4 bytes later; the directory and the
    // header's length follow.
    const std::int32_t wideAt = ReadI32LE(bytes.data() + 16 + 8 + 4);
    const std::int32_t was = ReadI32LE(bytes.data() + 16 + 16 + 4);
    const std::int32_t now = ReadI32LE(after.data() + 16 + 16 + 4);
    EXPECT_EQ(now - was, 8000);
    ASSERT_EQ(after.size(), bytes.size() + 8000);
    EXPECT_EQ(ReadI32LE(after.data() + 4), static_cast<std::int32_t>(after.size()));
    EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.begin() + wideAt, after.begin() + 40));
    EXPECT_TRUE(std::equal(bytes.begin() + was, bytes.end(), after.begin() + now));
    SSHContainer c;
    OpenSSH(dir / "new.fsh", c);
    EXPECT_TRUE(ToRgba(DecodeSlot(c, 2)).pixels == wanted.pixels);
}

TEST(PackChanged, NewPaletteOnASharedPaletteIsRefusedByName) {
    PackOptions options;
    options.palette = PaletteOption::New;
    try {
        Repack(GeneralFiles()[2].bytes, 1, Flipped, options);
        FAIL() << "packed";
    } catch (const ManifestError& e) {
        EXPECT_EQ(e.pointer(), "/slots/0/picture/palette/sharedSlot");
        EXPECT_NE(e.reason().find("other pictures use"), std::string::npos) << e.what();
    }
}

} // namespace

namespace {

// A file unpacked with its manifest, the manifest edited by hand, and packed again.
struct HandEdited {
    ByteBuffer after;
    PackResult result;
};

HandEdited PackEdited(const ByteBuffer& bytes,
                      const std::function<void(nlohmann::json&, const std::string&)>& edit,
                      PackOptions options = {}) {
    TempDir dir;
    WriteFile(dir / "in.fsh", bytes);
    std::filesystem::create_directory(dir / "out");
    const auto u = UnpackWithManifest(dir / "in.fsh", dir / "out", ImageFormat::Png);
    nlohmann::json j;
    {
        std::ifstream in(u.manifestPath);
        j = nlohmann::json::parse(in);
    }
    edit(j, dir / "out");
    {
        std::ofstream o(u.manifestPath);
        o << j.dump(1);
    }
    HandEdited e;
    e.result = PackManifest(u.manifestPath, dir / "new.fsh", options);
    e.after = ReadFile(dir / "new.fsh");
    return e;
}

// Each entry's slot as the model finds it: its name and the bytes of its records.
std::vector<std::pair<std::string, ByteBuffer>> SlotsOf(const ByteBuffer& file) {
    MemorySource src(file, "file");
    ByteBuffer inner;
    const Container c = ReadContainer(src, inner);
    const ByteBuffer& content = inner.empty() ? file : inner;
    std::vector<std::pair<std::string, ByteBuffer>> out;
    for (const ContainerEntry& e : c.entries) {
        const ContainerSlot& s = c.slots.at(static_cast<std::size_t>(e.slot));
        out.emplace_back(std::string(e.name.begin(), e.name.end()),
                         ByteBuffer(content.begin() + s.start,
                                    content.begin() + s.records.back().end()));
    }
    return out;
}

std::string LongNameOf(const ByteBuffer& file, std::int32_t slot) {
    MemorySource src(file, "file");
    SSHContainer c;
    OpenSSH(src, c);
    return DescribeSlot(c, slot).longName;
}

// A PC file laid out as the games' files are: the directory, "Buy ERTS" up to the 16-byte
// boundary, every slot starting on one; an 8-bit picture that takes the "!pal" slot's colours,
// a 32-bit picture with a long name, and bytes after the stated length.
ByteBuffer AlignedPcFile() {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    f.gap = BytesOf({'B', 'u', 'y', ' ', 'E', 'R', 'T', 'S'}); // 40 + 8 = 48
    f.slots.push_back({"img ", {PcImage8(4, 4, PixelPattern(4, 4, 2))}}); // 32 bytes
    f.slots.push_back({"!pal", {PcPalette({{10, 20, 30, 255}, {200, 100, 50, 128},
                                           {1, 2, 3, 4}, {5, 6, 7, 8}}, true)}}); // 32 bytes
    Record rgba{.id = 0x7D, .width = 2, .height = 2};
    rgba.data = BytesOf({1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255});
    Record name{.id = 0x70, .last = true};
    const std::string text = "a_long_name_for_the_slot_in_a_record";
    name.data.assign(text.begin(), text.end());
    name.data.resize(44, 0); // the slot ends on a boundary: 32 + 4 + 44
    f.slots.push_back({std::string("\x01q\\\xff", 4), {rgba, name}});
    ByteBuffer bytes = f.bytes();
    for (char c : std::string("\0\0tail padding", 14))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

TEST(PackEdits, RenamesAndLongNamesOfAnotherLengthMoveWhatFollowsAndKeepTheRest) {
    const ByteBuffer bytes = AlignedPcFile();
    const auto before = SlotsOf(bytes);
    {
        SCOPED_TRACE("a shorter slot name is padded with zeros; nothing else changes");
        const HandEdited e = PackEdited(bytes, [](auto& j, auto&) { j["directory"][0]["name"] = "ab"; });
        ASSERT_EQ(e.after.size(), bytes.size());
        EXPECT_TRUE(std::equal(e.after.begin(), e.after.begin() + 16, bytes.begin()));
        EXPECT_EQ(std::string(e.after.begin() + 16, e.after.begin() + 20), std::string("ab\0\0", 4));
        EXPECT_TRUE(std::equal(e.after.begin() + 20, e.after.end(), bytes.begin() + 20));
    }
    for (const std::string& name : {std::string("sky"), std::string(70, 'L')}) {
        SCOPED_TRACE("a long name of " + std::to_string(name.size()) + " characters");
        const HandEdited e = PackEdited(bytes, [&](auto& j, auto&) {
            j["slots"][2]["records"][1]["data"] = {{"text", name}};
        });
        EXPECT_EQ(LongNameOf(e.after, 3), name);
        const auto after = SlotsOf(e.after);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_TRUE(after[0] == before[0]);
        EXPECT_TRUE(after[1] == before[1]);
        // The slot's picture record is as it was; the name record holds the name and a NUL,
        // padded with zeros to the 16-byte steps the file's slots keep.
        const ByteBuffer& slot = after[2].second;
        EXPECT_TRUE(std::equal(slot.begin(), slot.begin() + 32, before[2].second.begin()));
        EXPECT_EQ(slot[32], 0x70);
        EXPECT_EQ(std::string(slot.begin() + 36, slot.begin() + 36 + static_cast<long>(name.size()) + 1),
                  name + '\0');
        EXPECT_EQ(slot.size() % 16, before[2].second.size() % 16);
        // What follows the slot data (the bytes after the stated length) moved with it.
        EXPECT_EQ(ReadI32LE(e.after.data() + 4),
                  ReadI32LE(bytes.data() + 4) + static_cast<std::int32_t>(e.after.size()) -
                      static_cast<std::int32_t>(bytes.size()));
        EXPECT_TRUE(std::equal(bytes.end() - 14, bytes.end(), e.after.end() - 14));
        ASSERT_EQ(e.result.lines.size(), 1u);
        EXPECT_NE(e.result.lines[0].find("long name now"), std::string::npos) << e.result.lines[0];
    }
}

TEST(PackEdits, ALongNameIsAddedAsTheChainsLastRecordOrTakenOut) {
    const ByteBuffer bytes = AlignedPcFile();
    const auto before = SlotsOf(bytes);
    {
        SCOPED_TRACE("a long name for the 8-bit slot, whose chain is its one picture record");
        const HandEdited e = PackEdited(bytes, [](auto& j, auto&) {
            j["slots"][0]["longName"] = "the_image_slot";
        });
        EXPECT_EQ(LongNameOf(e.after, 1), "the_image_slot");
        // At 48: the picture record now says where the next record starts (16 + 16 bytes);
        // the 0x70 record follows it: id, size 0 (the last), the name and a NUL, zeros up to
        // the file's 16-byte steps (4 + 15 -> 32 bytes).
        EXPECT_EQ(ReadI32LE(e.after.data() + 48), 0x7B | (32 << 8));
        EXPECT_TRUE(std::equal(e.after.begin() + 52, e.after.begin() + 80, bytes.begin() + 52));
        EXPECT_EQ(ReadI32LE(e.after.data() + 80), 0x70);
        EXPECT_EQ(std::string(e.after.begin() + 84, e.after.begin() + 112),
                  std::string("the_image_slot") + std::string(14, '\0'));
        ASSERT_EQ(e.after.size(), bytes.size() + 32);
        // The later slots moved by 32 with their bytes, and so did the directory's offsets, the
        // header's length and what follows it.
        const auto after = SlotsOf(e.after);
        EXPECT_TRUE(after[1] == before[1]);
        EXPECT_TRUE(after[2] == before[2]);
        for (int k = 1; k < 3; ++k)
            EXPECT_EQ(ReadI32LE(e.after.data() + 20 + 8 * k), ReadI32LE(bytes.data() + 20 + 8 * k) + 32);
        EXPECT_EQ(ReadI32LE(e.after.data() + 4), ReadI32LE(bytes.data() + 4) + 32);
        EXPECT_TRUE(std::equal(bytes.begin() + 80, bytes.end(), e.after.begin() + 112));
        MemorySource was(bytes, "was"), now(e.after, "now");
        SSHContainer a, b;
        OpenSSH(was, a);
        OpenSSH(now, b);
        EXPECT_TRUE(ToRgba(DecodeSlot(b, 1)).pixels == ToRgba(DecodeSlot(a, 1)).pixels);
        ASSERT_EQ(e.result.lines.size(), 1u);
        EXPECT_EQ(e.result.lines[0], "slot 1 img : long name \"the_image_slot\" added");
    }
    for (const nlohmann::json& none : {nlohmann::json(nullptr), nlohmann::json("")}) {
        SCOPED_TRACE("the long name taken out with " + none.dump());
        const HandEdited e = PackEdited(bytes, [&](auto& j, auto&) { j["slots"][2]["longName"] = none; });
        EXPECT_EQ(LongNameOf(e.after, 3), "");
        // The 32-bit record is the chain's last now (size 0); the 48 bytes of the long name
        // are gone, what follows moved back by them.
        ASSERT_EQ(e.after.size(), bytes.size() - 48);
        EXPECT_EQ(ReadI32LE(e.after.data() + 112), 0x7D);
        EXPECT_TRUE(std::equal(bytes.begin() + 116, bytes.begin() + 144, e.after.begin() + 116));
        EXPECT_TRUE(std::equal(bytes.end() - 14, bytes.end(), e.after.end() - 14));
        EXPECT_EQ(ReadI32LE(e.after.data() + 4), ReadI32LE(bytes.data() + 4) - 48);
        ASSERT_EQ(e.result.lines.size(), 1u);
        EXPECT_NE(e.result.lines[0].find(
                      "long name \"a_long_name_for_the_slot_in_a_record\" taken out"),
                  std::string::npos)
            << e.result.lines[0];
    }
    {
        SCOPED_TRACE("longName on a slot that has one renames it");
        const HandEdited e = PackEdited(bytes, [](auto& j, auto&) { j["slots"][2]["longName"] = "sky"; });
        EXPECT_EQ(LongNameOf(e.after, 3), "sky");
        EXPECT_EQ(e.after.size(), bytes.size() - 32);
    }
}

TEST(PackEdits, ALineSaysWhatEachRenameChanged) {
    const ByteBuffer bytes = AlignedPcFile();
    const std::string same(36, 'A'); // the length of the long name stored
    const HandEdited e = PackEdited(bytes, [&](auto& j, auto&) {
        j["directory"][0]["name"] = "pic1";
        j["slots"][2]["records"][1]["data"] = {{"text", same}};
    });
    EXPECT_EQ(LongNameOf(e.after, 3), same);
    EXPECT_EQ(e.after.size(), bytes.size());
    EXPECT_EQ(e.result.lines,
              (std::vector<std::string>{"slot 1 pic1: renamed from \"img \"",
                                        "slot 3 \\x01q\\\\\\xff: long name now \"" + same + "\""}));
    // A name given again as it is stored is no change.
    const HandEdited again = PackEdited(bytes, [](auto& j, auto&) {
        j["directory"][0]["name"] = "img ";
        j["slots"][2]["longName"] = "a_long_name_for_the_slot_in_a_record";
    });
    EXPECT_EQ(e.result.renamed, 2);
    EXPECT_TRUE(again.after == bytes);
    EXPECT_TRUE(again.result.lines.empty());
}

TEST(PackEdits, ADroppedSlotTakesItsBytesAndTheOthersStayAsTheyWere) {
    const ByteBuffer bytes = AlignedPcFile();
    const auto before = SlotsOf(bytes);
    // The header's count may be left as it was or set to the entries that stay.
    const HandEdited e = PackEdited(bytes, [](auto& j, auto&) { j["directory"].erase(2); });
    const ByteBuffer counted = PackEdited(bytes, [](auto& j, auto&) {
                                   j["directory"].erase(2);
                                   j["header"]["count"] = 2;
                               }).after;
    EXPECT_TRUE(counted == e.after);
    EXPECT_EQ(ReadI32LE(e.after.data() + 8), 2);
    const auto after = SlotsOf(e.after);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0] == before[0]);
    EXPECT_TRUE(after[1] == before[1]);
    // The directory lost 8 bytes, which zeros take; the slots keep their 16-byte places, so the
    // text after the directory and the slots stay where they were.
    EXPECT_TRUE(std::all_of(e.after.begin() + 32, e.after.begin() + 40,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(e.after.begin() + 40, e.after.begin() + 48), "Buy ERTS");
    EXPECT_EQ(ReadI32LE(e.after.data() + 16 + 4), ReadI32LE(bytes.data() + 16 + 4));
    EXPECT_EQ(e.result.dropped, 1);
    EXPECT_EQ(ReadI32LE(e.after.data() + 4), static_cast<std::int32_t>(e.after.size()) - 14);
    // The 8-bit picture still reads through the "!pal" slot's colours.
    MemorySource was(bytes, "was"), now(e.after, "now");
    SSHContainer a, b;
    OpenSSH(was, a);
    OpenSSH(now, b);
    EXPECT_TRUE(ToRgba(DecodeSlot(b, 1)).pixels == ToRgba(DecodeSlot(a, 1)).pixels);
    EXPECT_EQ(DescribeSlot(b, 1).paletteColours, 4);
}

TEST(PackEdits, AnAddedSlotIsLaidOutAfterTheOthersInItsType) {
    const ByteBuffer bytes = AlignedPcFile();
    const auto before = SlotsOf(bytes);
    DecodedImage colours = Uniform(8, 8, Rgba{250, 10, 10, 255});
    for (std::size_t i = 0; i < 32; ++i)
        colours.pixels[i * 4 + 1] = 200; // the top half another colour
    const HandEdited e = PackEdited(bytes, [&](auto& j, const std::string& folder) {
        WriteFile(folder + "/added.png", EncodePNG(colours));
        j["slots"].push_back({{"picture", {{"file", "added.png"}, {"type", "8-bit"}, {"mipmaps", 2}}},
                              {"longName", "an_added_slot"}});
        j["directory"].push_back({{"name", "add "}, {"slot", 3}});
    });
    const auto after = SlotsOf(e.after);
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(after[k] == before[k]) << k;
    EXPECT_EQ(ReadI32LE(e.after.data() + 8), 4);
    // As the public notes lay out a record: id, 24-bit distance to the next, width, height;
    // the mipmap count in the top nibble of the last word. 8 x 8 + 4 x 4 + 2 x 2 indices.
    const auto at = static_cast<std::size_t>(ReadI32LE(e.after.data() + 16 + 3 * 8 + 4));
    EXPECT_EQ(at % 16, 0u);
    EXPECT_EQ(e.after[at], 0x7B);
    EXPECT_EQ(ReadI32LE(e.after.data() + at) >> 8, 16 + 96);
    EXPECT_EQ(e.after[at + 4], 8);
    EXPECT_EQ(e.after[at + 6], 8);
    EXPECT_EQ(e.after[at + 15] >> 4, 2);
    EXPECT_EQ(e.after[at + 16 + 96], 0x2A); // its own palette
    EXPECT_EQ(LongNameOf(e.after, 4), "an_added_slot");
    MemorySource src(e.after, "new");
    SSHContainer c;
    OpenSSH(src, c);
    EXPECT_TRUE(ToRgba(DecodeSlot(c, 4)).pixels == colours.pixels);
    EXPECT_EQ(e.result.added, 1);
    ASSERT_EQ(e.result.lines.size(), 1u);
    EXPECT_NE(e.result.lines[0].find("added, 8-bit 8 x 8, 2 mipmaps, exact"), std::string::npos)
        << e.result.lines[0];
    // The bytes after the stated length follow the slot data, as before.
    EXPECT_TRUE(std::equal(bytes.end() - 14, bytes.end(), e.after.end() - 14));
    EXPECT_EQ(ReadI32LE(e.after.data() + 4), static_cast<std::int32_t>(e.after.size()) - 14);
}

} // namespace

namespace {

TEST(PackChecks, ALossySlotBelowTheLeastPsnrIsRefusedUnlessAskedAndASwizzledSizeMustFit) {
    // pal_slot.fsh: "img " (3 x 2, 8-bit) takes the two colours of "!pal": a picture of
    // other colours maps to them far from what it was.
    const ByteBuffer shared = GeneralFiles()[2].bytes;
    const auto farColours = [](const DecodedImage& d) {
        DecodedImage p = ToRgba(d);
        for (std::size_t i = 0; i < p.pixels.size(); i += 4)
            p.pixels[i] = static_cast<std::uint8_t>(i % 8 ? 255 : 0), p.pixels[i + 3] = 255;
        return p;
    };
    try {
        Repack(shared, 1, farColours);
        FAIL() << "packed";
    } catch (const PackError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("not written: slot 1 img "), std::string::npos) << what;
        EXPECT_NE(what.find("--min-psnr"), std::string::npos) << what;
    }
    PackOptions any;
    any.minPsnr = 0;
    const Edited e = Repack(shared, 1, farColours, any);
    EXPECT_NE(e.result.lines[0].find("PSNR"), std::string::npos) << e.result.lines[0];

    // A swizzled 16 x 4 PS2 picture: 32 x 4 fits the swizzle, 24 x 4 does not.
    RecordFile s;
    Record sw = Ps2Image8(16, 4, PixelPattern(16, 4, 2));
    sw.words[2] = 0x2000;
    s.slots.push_back({"swz ", {sw, Ps2Palette(256, false, true)}});
    const auto resized = [](std::int32_t w) {
        return [w](const DecodedImage& d) {
            DecodedImage p = Uniform(w, 4, Rgba{0, 0, 0, 0});
            const DecodedImage old = ToRgba(d);
            for (std::int32_t y = 0; y < 4; ++y)
                for (std::int32_t x = 0; x < w; ++x)
                    std::memcpy(&p.pixels[static_cast<std::size_t>(y * w + x) * 4],
                                &old.pixels[static_cast<std::size_t>(y * 16 + x % 16) * 4], 4);
            return p;
        };
    };
    EXPECT_EQ(Repack(s.bytes(), 1, resized(32)).picture.width, 32);
    try {
        Repack(s.bytes(), 1, resized(24));
        FAIL() << "packed";
    } catch (const ManifestError& e) {
        EXPECT_EQ(e.pointer(), "/slots/0/picture/file");
        EXPECT_NE(e.reason().find("24 x 4; slot 1's 8-bit picture is stored swizzled"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(e.reason().find("multiple of 16 and a height that is a multiple of 4"),
                  std::string::npos);
    }
}

} // namespace

namespace {

// Asks to stop as soon as a quantize reports how far it has come.
class StopDuringQuantize final : public ProgressSink {
  public:
    void setMaximum(ProgressBar bar, int maximum) override {
        if (bar == ProgressBar::Files)
            pictures = maximum;
    }
    void setValue(ProgressBar bar, int) override {
        (bar == ProgressBar::Slots ? quantizing : finishedOne) = true;
    }
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override {}
    bool cancelled() const override { return quantizing; }
    int pictures = 0;
    bool quantizing = false;
    bool finishedOne = false; // a picture was done before the stop
};

TEST(PackChanged, AStopAskedDuringAQuantizeWritesNothing) {
    // own_palettes.ssh: slot 1 is 8-bit with a palette of its own; a picture of 4096 colours
    // needs libimagequant.
    StopDuringQuantize sink;
    PackOptions options;
    options.progress = &sink;
    const ByteBuffer noise = Noise(64 * 64 * 4, 7);
    try {
        Repack(GeneralFiles()[0].bytes, 1,
               [&](const DecodedImage&) {
                   DecodedImage p;
                   p.width = p.height = 64;
                   p.pixels.assign(noise.begin(), noise.end());
                   for (std::size_t i = 3; i < p.pixels.size(); i += 4)
                       p.pixels[i] = 255;
                   return p;
               },
               options);
        FAIL() << "packed";
    } catch (const PackStopped& e) {
        EXPECT_NE(std::string(e.what()).find("before anything was written"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(sink.pictures, 1);
    EXPECT_TRUE(sink.quantizing);
    EXPECT_FALSE(sink.finishedOne) << "the stop came after the quantize, not during it";
}

// A file in memory as the viewer edits it: unchanged pictures are checked by place while the
// file keeps the stamp it had when it was read; once it is written again, each is decoded from
// it, and a save is refused where one no longer gives the pixels it gave when read.
TEST(PackInMemory, TheFilesStampSpeedsTheReadBackUntilTheFileIsWrittenAgain) {
    TempDir dir;
    const std::string in = dir / "everything.fsh";
    const ByteBuffer bytes = PcFileWithEverything();
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto write = [&](const ByteBuffer& b, std::filesystem::file_time_type when) {
        WriteFile(in, b);
        std::filesystem::last_write_time(in, when);
    };
    const auto none = [](std::size_t) -> std::optional<DecodedImage> { return std::nullopt; };
    PackOptions options;
    options.force = true;

    write(bytes, past);
    const Manifest m = ManifestInMemory(in);
    ASSERT_TRUE(m.sourceStamp.has_value());
    PackResult r = PackManifest(m, none, dir / "a.fsh", options);
    EXPECT_EQ(r.slots, 2);
    EXPECT_EQ(r.decoded, 0);
    EXPECT_TRUE(ReadFile(dir / "a.fsh") == bytes);

    // Written again with the same bytes: every picture decoded, the save goes ahead.
    write(bytes, past + std::chrono::seconds(30));
    r = PackManifest(m, none, dir / "b.fsh", options);
    EXPECT_EQ(r.decoded, 2);
    EXPECT_TRUE(ReadFile(dir / "b.fsh") == bytes);

    // A pixel of the 32-bit picture changed on disk, at the same length: refused, nothing
    // written.
    ByteBuffer other = bytes;
    MemorySource src(bytes, "file");
    ByteBuffer inner;
    const Container c = ReadContainer(src, inner);
    other[static_cast<std::size_t>(c.slots[2].records[0].dataOffset())] ^= 0x40;
    write(other, past + std::chrono::seconds(60));
    try {
        PackManifest(m, none, dir / "c.fsh", options);
        ADD_FAILURE() << "packed";
    } catch (const PackError& e) {
        EXPECT_NE(std::string(e.what()).find("slot 3 gives other pixels"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("written since"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "c.fsh"));

    // A file written a moment ago gets no stamp: its time may not move on the next write.
    write(bytes, std::filesystem::file_time_type::clock::now());
    EXPECT_FALSE(ManifestInMemory(in).sourceStamp.has_value());
}

} // namespace
