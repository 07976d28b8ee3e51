// Unpack with a manifest, then pack: the file comes back as it was.

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/Compression.h"
#include "ssh/Pack.h"
#include "ssh/PictureFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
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

} // namespace
