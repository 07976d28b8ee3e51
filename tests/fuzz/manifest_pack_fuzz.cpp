// libFuzzer target for the packer (PackManifest) on mutated manifests. Once, it builds two
// small real files (a PC file with a shared "!pal" palette, a 32-bit picture with a long name
// and text around the slots; a PS2 file with a swizzled 8-bit picture, a 4-bit picture and a
// compressed record), unpacks each with its manifest into a temporary folder, and adds two
// pictures that a manifest may name instead (another colour, another size). Each input is a
// manifest: "@PC@" and "@PS2@" in it stand for the paths of the two files unpacked. It is
// written into that folder and packed there, and pack either refuses it with the program's own
// errors or writes a file that the reader opens with the directory the manifest gives.
//
// Seeds: corpus/manifest_pack_fuzz, the two manifests as unpacked and a few edits of them
// (a picture changed, one of another size, a slot added, one dropped, a long name of another
// length). MORVANE_PACK_FUZZ_SEEDS=DIR makes the replay write the two manifests as unpacked
// into DIR, the source paths put back as "@PC@" and "@PS2@"; MORVANE_PACK_FUZZ_VERBOSE=1 makes
// it say why each input it replays is refused.

#include "../fixtures/GeneralRecords.h"
#include "../fixtures/RecordBuilder.h"
#include "FuzzCheck.h"
#include "ssh/ImageWriters.h"
#include "ssh/Pack.h"
#include "support/ByteSource.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace morvane;
using namespace morvane::fixtures;

namespace {

void Write(const std::string& path, const ByteBuffer& bytes) {
    platform::OutputFile out(path);
    out.write(bytes.data(), bytes.size());
    FUZZ_CHECK(out.close(), "the fixture is written");
}

std::string ReadText(const std::string& path) {
    platform::InputFile in(path);
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    FUZZ_CHECK(in.readAt(0, text.data(), text.size()) == text.size(), "the manifest is read");
    return text;
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A path as a JSON string holds it.
std::string JsonEscaped(const std::string& path) {
    return Replaced(Replaced(path, "\\", "\\\\"), "\"", "\\\"");
}

ByteBuffer PcFile() {
    RecordFile f;
    f.magic = "SHPI";
    f.directoryId = "GIMX";
    f.gap = BytesOf({'B', 'u', 'y', ' ', 'E', 'R', 'T', 'S'});
    f.slots.push_back({"img ", {PcImage8(4, 4, PixelPattern(4, 4, 1))}});
    f.slots.push_back({"!pal", {PcPalette({{10, 20, 30, 255}, {200, 100, 50, 128}, {1, 2, 3, 4},
                                           {90, 80, 70, 255}}, true)}});
    Record rgba{.id = 0x7D, .width = 2, .height = 2};
    rgba.data = BytesOf({1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255});
    f.slots.push_back({"rgba", {rgba, LongName("a_long_name_of_the_slot", true)}});
    ByteBuffer bytes = f.bytes();
    for (char c : std::string("\0\0tail", 6))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

ByteBuffer Ps2File() {
    RecordFile f;
    Record swizzled = Ps2Image8(16, 4, PixelPattern(16, 4, 2));
    swizzled.words[2] = 0x2000;
    f.slots.push_back({"swz ", {swizzled, Ps2Palette(256, false, true)}});
    Record four{.id = 0x01, .width = 4, .height = 2, .data = BytesOf({0x10, 0x32, 0x54, 0x76})};
    f.slots.push_back({"four", {four, Ps2Palette(16, false, true)}});
    Record packed = Ps2Image8(2, 2, RefPackStored(BytesOf({1, 0, 0, 1})));
    packed.id = 0x82;
    f.slots.push_back({"cmp ", {packed, Ps2Palette(2, false, true)}});
    return f.bytes();
}

struct Setup {
    std::string folder, pc, ps2, manifest, out;

    Setup() {
        namespace fs = std::filesystem;
        folder = (fs::temp_directory_path() /
                  ("morvane-pack-fuzz-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                     .string();
        fs::remove_all(folder);
        fs::create_directories(folder);
        pc = JoinPath(folder, "pc.fsh");
        ps2 = JoinPath(folder, "ps2.ssh");
        Write(pc, PcFile());
        Write(ps2, Ps2File());
        const std::string pcManifest = UnpackWithManifest(pc, folder, ImageFormat::Png).manifestPath;
        const std::string ps2Manifest =
            UnpackWithManifest(ps2, folder, ImageFormat::Png).manifestPath;
        DecodedImage other;
        other.width = 4;
        other.height = 4;
        for (int i = 0; i < 16; ++i)
            other.pixels.insert(other.pixels.end(), {static_cast<std::uint8_t>(i * 16), 77,
                                                     static_cast<std::uint8_t>(255 - i), 255});
        Write(JoinPath(folder, "other.png"), EncodePNG(other));
        DecodedImage wide = other;
        wide.width = 32;
        wide.height = 8;
        wide.pixels.clear();
        for (int i = 0; i < 32 * 8; ++i)
            wide.pixels.insert(wide.pixels.end(), {static_cast<std::uint8_t>(i), 0,
                                                   static_cast<std::uint8_t>(i * 3),
                                                   static_cast<std::uint8_t>(i % 2 ? 255 : 0)});
        Write(JoinPath(folder, "wide.png"), EncodePNG(wide));
        manifest = JoinPath(folder, "fuzz.json");
        out = JoinPath(folder, "packed.out");
        if (const char* seeds = std::getenv("MORVANE_PACK_FUZZ_SEEDS")) {
            const auto put = [&](const std::string& from, const std::string& path,
                                 const std::string& mark, const char* name) {
                const ByteBuffer text = [&] {
                    const std::string t = Replaced(ReadText(from), JsonEscaped(path), mark);
                    return ByteBuffer(t.begin(), t.end());
                }();
                Write(JoinPath(seeds, name), text);
            };
            put(pcManifest, pc, "@PC@", "pc.json");
            put(ps2Manifest, ps2, "@PS2@", "ps2.json");
        }
    }
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Setup setup;
    const std::string text =
        Replaced(Replaced(std::string(reinterpret_cast<const char*>(data), size), "@PC@",
                          JsonEscaped(setup.pc)),
                 "@PS2@", JsonEscaped(setup.ps2));
    Write(setup.manifest, ByteBuffer(text.begin(), text.end()));
    PackOptions options;
    options.force = true;
    options.minPsnr = 0; // the pictures a mutation names may be far from their slot's colours
    std::int64_t entries = 0;
    try {
        PackManifest(setup.manifest, setup.out, options);
        entries = static_cast<std::int64_t>(ReadManifest(setup.manifest).entries.size());
    } catch (const MorvaneError& e) {
        // Refused: a manifest or picture that cannot be used, named in the message.
        if (std::getenv("MORVANE_PACK_FUZZ_VERBOSE"))
            std::fprintf(stderr, "refused: %s\n", e.what());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "not one of the program's errors: %s\n", e.what());
        FUZZ_CHECK(false, "pack refuses with the program's own errors");
    }
    FileSource written(setup.out);
    SSHContainer c;
    try {
        OpenSSH(written, c);
    } catch (const MorvaneError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "the file written reads back");
    }
    FUZZ_CHECK(static_cast<std::int64_t>(c.entries.size()) == entries,
               "the file holds the directory the manifest gives");
    return 0;
}
