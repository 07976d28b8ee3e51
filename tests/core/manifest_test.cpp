// Manifests that pack must refuse: each names the manifest and the field, and nothing is
// written.

#include "fixtures/GeneralRecords.h"
#include "fixtures/SshBuilder.h"
#include "fixtures/TempDir.h"
#include "ssh/ImageWriters.h"
#include "ssh/Pack.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace morvane;
using namespace morvane::fixtures;
using Json = nlohmann::json;

namespace {

// Table-driven checks of packing a manifest, plus a round trip of its byte escapes. The first test
// builds one small image file in memory and, for each row of the table, unpacks it into a fresh
// folder, lets the row spoil the parsed JSON or the files beside it, writes the JSON back and
// packs. The row then says which JSON pointer and which piece of text the ManifestError has to
// carry. The second test uses no files: it escapes every byte value and reads the text back.
struct Bad {
    const char* what;
    // Gets the output folder as well as the JSON, because some faults lie in the picture files and
    // not in the manifest.
    std::function<void(Json&, const std::string& folder)> edit;
    // Compared whole, as a JSON pointer with indexes from 0. It is empty where the fault belongs
    // to the document and not to one field.
    const char* pointer; // the field the message must name
    // Searched for as a substring, so the rest of the message can be reworded without touching the
    // table.
    const char* reason;  // and a piece of what it says
};

// Fills all four channels with 7, since the cases depend on the size of the picture and not on its
// colours. The factors are widened before they are multiplied, so the byte count is not computed
// in 32-bit int.
DecodedImage Rgba32(std::int32_t w, std::int32_t h) {
    DecodedImage p;
    p.width = w;
    p.height = h;
    p.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 7);
    return p;
}

TEST(Manifest, BadManifestsNameTheFieldAndWriteNothing) {
    // Slot 1: an 8-bit picture with a palette of its own; slot 2: a 32-bit picture and a text.
    RecordFile f;
    f.magic = "SHPI";
    f.slots.push_back({"pal ", {PcImage8(2, 2, BytesOf({0, 1, 1, 0}), false),
                                PcPalette({{1, 2, 3, 255}, {4, 5, 6, 255}}, true)}});
    // The picture record's size field counts its bytes: a text record follows it.
    f.slots.push_back({"rgba", {{.id = 0x7D, .width = 1, .height = 1, .data = BytesOf({1, 2, 3, 255})},
                                {.id = 0x6F, .data = BytesOf({'h', 'i', 0, 0}), .last = true}}});
    f.gap = ByteBuffer(100, 'x'); // long enough for the side file
    // What the fixture calls slot 1 is /slots/0 here. Each row starts from a newly unpacked
    // manifest, so rows can't affect each other and their order is free.
    const std::vector<Bad> cases = {
        {"not JSON", [](Json& j, auto&) { j = "{"; }, "", "not JSON"},
        {"a number no field can hold",
         [](Json& j, auto&) { j = "{\"version\": 1e999999}"; }, "", "not a manifest"},
        {"a field missing", [](Json& j, auto&) { j["header"].erase("magic"); }, "/header/magic",
         "missing"},
        {"a number as text", [](Json& j, auto&) { j["header"]["count"] = "2"; }, "/header/count",
         "whole number"},
        {"a magic of 5 bytes", [](Json& j, auto&) { j["header"]["magic"] = "SHPIX"; },
         "/header/magic", "4 are needed"},
        {"a bad escape", [](Json& j, auto&) { j["directory"][1]["name"] = "rg\\q"; },
         "/directory/1/name", "\\xHH"},
        {"another version", [](Json& j, auto&) { j["version"] = 2; }, "/version", "version 2"},
        {"a header that is no hex", [](Json& j, auto&) { j["slots"][0]["records"][0]["header"] = "zz"; },
         "/slots/0/records/0/header", "hex"},
        {"a record beyond 24 bits",
         [](Json& j, auto&) { j["slots"][1]["records"][0]["dataBytes"] = 0x1000000; },
         "/slots/1/records/0/dataBytes", "what the format can hold"},
        {"an offset beyond 32 bits",
         [](Json& j, auto&) { j["directory"][0]["offset"] = std::int64_t{1} << 40; },
         "/directory/0/offset", "what the format can hold"},
        {"a slot taken out of the list without renumbering the entries behind it",
         [](Json& j, auto&) { j["slots"].erase(0); },
         "/directory/0/offset", "go down by one"},
        {"an entry without an offset or a slot",
         [](Json& j, auto&) {
             // Both edits are needed: the expected message allows a missing offset only when the
             // entry names a slot, so the slot has to go too.
             j["directory"][1].erase("offset");
             j["directory"][1]["slot"] = nullptr;
         },
         "/directory/1/offset", "only an entry that names a slot"},
        {"a slot name of five bytes", [](Json& j, auto&) { j["directory"][0]["name"] = "abcde"; },
         "/directory/0/name", "long-name record"},
        {"an added slot of no known type",
         [](Json& j, auto&) {
             // No new.png exists here either, yet the type is the field expected, so the type has
             // to be refused before the file is opened.
             j["slots"].push_back({{"picture", {{"file", "new.png"}, {"type", "9-bit"}}}});
         },
         "/slots/2/picture/type", "not a pixel type"},
        {"an added slot without its picture file",
         [](Json& j, auto&) {
             // DXT1 is a type that SHPI takes, which leaves the absent new.png as the fault. The
             // new slot is the third, hence index 2 in its directory entry.
             j["slots"].push_back({{"picture", {{"file", "new.png"}, {"type", "DXT1"}}}});
             j["directory"].push_back({{"name", "new "}, {"slot", 2}});
         },
         "/slots/2/picture/file", "cannot open"},
        {"an added slot of a type the family lacks",
         [](Json& j, const std::string& folder) {
             // With the magic changed to SHPS the same DXT1 slot is refused for its type. The
             // picture is really written, so a missing file can't be what stops the pack.
             j["header"]["magic"] = "SHPS";
             WriteFile(folder + "/new.png", EncodePNG(Rgba32(4, 4)));
             j["slots"].push_back({{"picture", {{"file", "new.png"}, {"type", "DXT1"}}}});
             j["directory"].push_back({{"name", "new "}, {"slot", 2}});
         },
         "/slots/2/picture/type", "holds no DXT1"},
        {"a dropped slot whose palette another picture uses",
         [](Json& j, auto&) {
             // Makes the second picture borrow the palette of slot 0; removing the directory entry
             // of slot 0 afterwards leaves that palette without its owner.
             j["slots"][1]["picture"]["palette"] = {
                 {"type", 0x2A}, {"colours", 2}, {"consoleOrder", false}, {"sharedSlot", 0}};
             j["directory"].erase(0);
         },
         "/slots/1/picture/palette/sharedSlot", "keep that slot"},
        {"a picture path out of the folder",
         [](Json& j, auto&) { j["slots"][0]["picture"]["file"] = "../in.fsh"; },
         "/slots/0/picture/file", "leaves the manifest's folder"},
        {"an absolute picture path",
         [](Json& j, auto&) { j["slots"][0]["picture"]["file"] = "/etc/hostname"; },
         "/slots/0/picture/file", "absolute path"},
        {"a side file out of the folder",
         [](Json& j, auto&) { j["gaps"][0]["data"]["file"] = "sub/../../x.bin"; },
         "/gaps/0/data/file", "leaves the manifest's folder"},
        {"a picture file missing",
         [](Json& j, const std::string& folder) {
             std::filesystem::remove(folder + "/" + j["slots"][1]["picture"]["file"].get<std::string>());
         },
         "/slots/1/picture/file", "cannot open"},
        {"a picture file that is no picture",
         [](Json& j, const std::string& folder) {
             // The file exists and can be opened, but its first bytes match neither signature, so
             // the failure comes from its content.
             WriteFile(folder + "/" + j["slots"][1]["picture"]["file"].get<std::string>(),
                       BytesOf({'G', 'I', 'F', '8'}));
         },
         "/slots/1/picture/file", "neither a PNG nor a BMP"},
        {"a picture too large for its record",
         [](Json& j, const std::string& folder) {
             // At four bytes a pixel this is 2100 * 2100 * 4 = 17,640,000 bytes, above the
             // 16,777,215 that 24 bits can count.
             WriteFile(folder + "/" + j["slots"][1]["picture"]["file"].get<std::string>(),
                       EncodePNG(Rgba32(2100, 2100)));
         },
         "/slots/1/picture/file", "24-bit size field"},
        {"a record moved onto another",
         [](Json& j, auto&) { j["slots"][1]["records"][0]["offset"] = j["slots"][0]["start"]; },
         "/slots/1/records/0", "inside what ends"},
        {"a long name with a zero byte",
         [](Json& j, auto&) { j["slots"][0]["longName"] = "a\\x00b"; },
         "/slots/0/longName", "none of them zero"},
        {"a data length that does not match",
         [](Json& j, auto&) { j["slots"][0]["records"][1]["data"]["hex"] = "00"; },
         "/slots/0/records/1/data", "/dataBytes says"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "in.fsh", f.bytes());
        std::filesystem::create_directory(dir / "out");
        const auto u = UnpackWithManifest(dir / "in.fsh", dir / "out", ImageFormat::Png);
        Json j;
        {
            // The inner block closes the reader before the same path is opened for writing.
            std::ifstream in(u.manifestPath);
            j = Json::parse(in);
        }
        c.edit(j, dir / "out");
        {
            std::ofstream o(u.manifestPath);
            // A row that replaces the whole document with a string wants that text in the file as
            // it stands. Using dump() would put quotes around it and turn "{" into valid JSON. The
            // block ends here so that the stream is flushed and closed before the pack reads it.
            o << (j.is_string() ? j.get<std::string>() : j.dump());
        }
        try {
            // Returning normally is a failure. An exception of another type isn't caught here, and
            // GoogleTest reports it as a failure too.
            PackManifest(u.manifestPath, dir / "new.fsh", {});
            ADD_FAILURE() << "packed";
        } catch (const ManifestError& e) {
            // The manifest is the file to be named even when the fault lies in a picture it refers
            // to.
            EXPECT_EQ(e.file(), u.manifestPath);
            EXPECT_EQ(e.pointer(), c.pointer) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "new.fsh"));
    }
}

TEST(Manifest, NamesRoundTripThroughTheirEscapes) {
    const ByteBuffer all = [] {
        ByteBuffer b;
        // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the
        // loop.
        for (int v = 0; v < 256; ++v)
            b.push_back(static_cast<std::uint8_t>(v));
        return b;
    }();
    const std::string text = EscapeBytes(all);
    // Each of the two bytes takes four characters, so eight characters cover bytes 0 and 1.
    EXPECT_EQ(text.substr(0, 8), "\\x00\\x01");
    EXPECT_NE(text.find("AB"), std::string::npos);
    // Bytes 0x5B, 0x5C and 0x5D follow each other, so the doubled backslash stands between the two
    // brackets.
    EXPECT_NE(text.find("[\\\\]"), std::string::npos); // the backslash doubled
    EXPECT_TRUE(UnescapeBytes(text) == all);
    // In turn: one hex digit where two are needed, a digit that is not hex, a backslash with
    // nothing after it, and a raw control character that should have been escaped.
    for (const char* bad : {"\\x0", "\\xg0", "\\", "tab\t"})
        EXPECT_FALSE(UnescapeBytes(bad)) << bad;
}

} // namespace
