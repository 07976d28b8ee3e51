// libFuzzer target for opening SSH files as games ship them (strict reader first, then the
// general one), from memory, and for what is made of their slots. Any bytes give a container
// or an SshFormatError. Then:
//  - a file that the strict reader takes is opened as exactly that strict container;
//  - in a file read by the general reader without unpacking, every record's header and data
//    are the file's bytes at the record's offset, records of a chain in file order;
//  - every slot is described without failing, and decodes into a picture whose pixel buffer
//    fits its size and kind, or into a SlotImageError; such a picture encodes as a 32-bit
//    BMP of exactly its size (and as 8-bit BMP and PNG when small enough to be quick);
//  - the raw export's bytes are the picture record's data and the palette record's data;
//  - the output names of a file lie in their folder; in a file of the general layout no two
//    slots write the same file (case ignored), pictures or the raw export's palette files.

#include "FuzzCheck.h"
#include "ssh/ImageWriters.h"
#include "ssh/SHPMod.h"
#include "ssh/Extract.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/Platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <string>

using namespace morvane;

namespace {

constexpr std::int32_t kSlotsChecked = 64;
constexpr std::size_t kPathsChecked = 64 * 1024;

std::int16_t I16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

void CheckRecordsAgainstFile(std::span<const std::uint8_t> file, const SSHContainer& c) {
    for (std::size_t k = 0; k < c.chains.size(); ++k) {
        const SSHChain* chain = c.chains[k];
        FUZZ_CHECK(chain != nullptr, "every slot has a chain");
        std::int64_t last = -1;
        for (const SSHRecord& r : chain->records) {
            FUZZ_CHECK(r.offset > last, "records in file order");
            last = r.offset;
            // A long name has a 4-byte header: no width or height.
            const auto headerBytes = static_cast<std::uint64_t>(RecordHeaderBytes(r.id));
            FUZZ_CHECK(r.offset >= 0 && static_cast<std::uint64_t>(r.offset) + headerBytes +
                                                r.data.size() <=
                                            file.size(),
                       "a record lies inside the file");
            const std::uint8_t* h = file.data() + r.offset;
            FUZZ_CHECK(r.id == h[0] && (headerBytes < 16 ? r.width == 0 && r.height == 0
                                                         : r.width == I16(h + 4) &&
                                                               r.height == I16(h + 6)),
                       "record header as stored");
            FUZZ_CHECK(r.data.size() == 0 ||
                           std::memcmp(r.data.data(), h + headerBytes, r.data.size()) == 0,
                       "record data as stored");
        }
        const auto n = static_cast<int>(chain->records.size());
        FUZZ_CHECK(chain->image < n && chain->palette < n && chain->name < n,
                   "chain indices name records");
    }
}

void CheckPicture(const DecodedImage& img) {
    FUZZ_CHECK(img.width > 0 && img.height > 0, "a decoded picture has a size");
    const std::size_t n = img.pixelCount();
    FUZZ_CHECK(img.pixels.size() == (img.indexed ? n : 4 * n), "pixel buffer fits size and kind");
    FUZZ_CHECK(!img.indexed || img.palette.size() <= 256, "at most 256 colours");
    const ByteBuffer rgba = EncodeRgbaBMP(img);
    FUZZ_CHECK(rgba.size() == 14 + 124 + 4 * n, "32-bit BMP of exactly the picture's size");
    if (n > 64 * 1024)
        return;
    if (img.indexed) {
        const ByteBuffer bmp = EncodeIndexedBMP(img, BmpTemplate{});
        const std::size_t stride = (static_cast<std::size_t>(img.width) + 3) / 4 * 4;
        FUZZ_CHECK(bmp.size() == 1078 + stride * static_cast<std::size_t>(img.height),
                   "8-bit BMP of padded rows");
    }
    if (CanWritePNG()) {
        const ByteBuffer png = EncodePNG(img);
        FUZZ_CHECK(png.size() > 8 && std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) == 0,
                   "a PNG file");
    }
}

void CheckSlot(const SSHContainer& c, std::int32_t i) {
    const SlotInfo info = DescribeSlot(c, i);
    try {
        CheckPicture(DecodeSlot(c, i));
        FUZZ_CHECK(info.hasImage, "only a slot with a picture decodes");
    } catch (const SlotImageError& e) {
        FUZZ_CHECK(e.file() == c.path, "a slot error names the file");
    }
    // The viewer's decode: the first level is DecodeSlot's, every level fits its own size,
    // and every pixel reads out without leaving its level.
    try {
        const SlotPicture p = DecodeSlotPicture(c, i);
        FUZZ_CHECK(p.storedPalette.size() == p.palette.size(), "a stored entry for each colour");
        if (!p.levels.empty())
            FUZZ_CHECK(p.levels[0].pixels == DecodeSlot(c, i).pixels, "level 0 is DecodeSlot's");
        FUZZ_CHECK(p.storedLevels.empty() || p.storedLevels.size() == p.levels.size(),
                   "stored bytes for each level");
        for (std::size_t k = 0; k < p.levels.size(); ++k) {
            const DecodedImage& level = p.levels[k];
            CheckPicture(level);
            if (k > 0)
                FUZZ_CHECK(level.width == std::max(1, p.levels[k - 1].width / 2) &&
                               level.height == std::max(1, p.levels[k - 1].height / 2),
                           "each level half the one before");
            if (level.pixelCount() <= 4096)
                for (std::int32_t y = 0; y < level.height; ++y)
                    for (std::int32_t x = 0; x < level.width; ++x)
                        (void)StoredPixel(p, k, x, y);
        }
    } catch (const SlotImageError& e) {
        FUZZ_CHECK(e.file() == c.path, "a slot error names the file");
    }
    const auto image = SlotImageBytes(c, i);
    const auto palette = SlotPaletteBytes(c, i);
    if (c.layout == SSHLayout::Strict) {
        const SSHSlot& s = c.slots[static_cast<std::size_t>(i - 1)];
        FUZZ_CHECK(std::equal(image.begin(), image.end(), s.image.data.begin(), s.image.data.end()),
                   "raw export: image block data");
        FUZZ_CHECK(std::equal(palette.begin(), palette.end(), s.palette.data.begin(),
                              s.palette.data.end()),
                   "raw export: palette block data");
    } else {
        const SSHChain& chain = *c.chains[static_cast<std::size_t>(i - 1)];
        auto dataOf = [&](int k) {
            return k < 0 ? std::span<const std::uint8_t>{}
                         : std::span<const std::uint8_t>(
                               chain.records[static_cast<std::size_t>(k)].data);
        };
        const auto wantImage = dataOf(chain.image);
        const auto wantPalette = dataOf(chain.palette);
        FUZZ_CHECK(std::equal(image.begin(), image.end(), wantImage.begin(), wantImage.end()),
                   "raw export: picture record data");
        FUZZ_CHECK(
            std::equal(palette.begin(), palette.end(), wantPalette.begin(), wantPalette.end()),
            "raw export: palette record data");
    }
}

std::string Folded(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

void CheckOutputPaths(const SSHContainer& c) {
    for (bool trimmed : {false, true}) {
        const auto paths = SlotOutputPaths(c, "out", ".raw", trimmed);
        FUZZ_CHECK(paths.size() == c.entries.size(), "one path per slot");
        // Joined with the system's separator; neither it nor "/" (a separator on Windows
        // too) may follow in the name.
        const std::string prefix = std::string("out") + platform::kSeparator;
        for (const auto& p : paths)
            FUZZ_CHECK(p.compare(0, prefix.size(), prefix) == 0 &&
                           p.find('/', prefix.size()) == std::string::npos &&
                           p.find(platform::kSeparator, prefix.size()) == std::string::npos &&
                           p.find('\0') == std::string::npos,
                       "a slot's file lies in the folder");
        if (c.layout != SSHLayout::General)
            continue;
        // The files that the exports write: a picture for each slot that has one, and for
        // the raw export also a palette file for each slot with a palette record. No two
        // slots may write the same file.
        std::set<std::string> pictures, rawFiles;
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const SSHChain& chain = *c.chains[k];
            const std::string stem = Folded(paths[k].substr(0, paths[k].size() - 4));
            if (chain.image >= 0) {
                FUZZ_CHECK(pictures.insert(stem).second, "each picture has a name of its own");
                rawFiles.insert(stem + ".raw");
            }
            if (chain.palette >= 0 && trimmed)
                // Open: a slot with a palette and no picture does not reserve its name
                // (regressions/ssh_general_fuzz/open/).
                FUZZ_CHECK_OPEN(rawFiles.insert(stem + ".pal").second,
                                "the raw export writes each palette file once");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    MemorySource source(file, "fuzz.ssh");
    SSHContainer strict;
    bool strictOk = false;
    try {
        ReadSSH(source, strict);
        strictOk = true;
    } catch (const SshFormatError&) {
    }
    SSHContainer c;
    try {
        OpenSSH(source, c);
    } catch (const SshFormatError& e) {
        FUZZ_CHECK(!strictOk, "a strict file always opens");
        FUZZ_CHECK(e.file() == "fuzz.ssh", "a format error names the file");
        return 0;
    }
    if (strictOk) {
        FUZZ_CHECK(c.layout == SSHLayout::Strict && c.count == strict.count &&
                       c.slots.size() == strict.slots.size(),
                   "a strict file opens as the strict reader reads it");
    } else if (c.layout == SSHLayout::Strict) {
        FUZZ_CHECK(!c.compression.empty(), "a file the strict reader refuses is general, or "
                                           "unpacks to one the strict reader reads");
    } else {
        FUZZ_CHECK(c.chains.size() == c.entries.size() && c.slots.empty(),
                   "one chain per entry, which is its slot");
        if (c.compression.empty())
            CheckRecordsAgainstFile(file, c);
    }
    const auto slots =
        std::min<std::int32_t>(static_cast<std::int32_t>(c.entries.size()), kSlotsChecked);
    for (std::int32_t i = 1; i <= slots; ++i)
        CheckSlot(c, i);
    // The names of every slot, twice over with their sets, for files of up to 64K slots; a file
    // that unpacks to millions of entries is there for what the reader costs, which the run's
    // memory limit watches.
    if (c.entries.size() <= kPathsChecked)
        CheckOutputPaths(c);
    return 0;
}
