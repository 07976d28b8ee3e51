// libFuzzer target for the BMP writer and the exports, on a container the strict reader made
// from the input. For every slot: the BMP file in memory has the template's bytes except the
// fields it patches (file size, width, height, pixel bytes), which agree with what follows;
// its palette is the slot's palette put into linear order with red and blue exchanged (the
// same as ReorderPalette with swapRB -1 for a full palette); its rows are the pixels, each
// padded to a multiple of 4 bytes when the width is not one. Every output name of the
// exports stays inside its folder.

#include "FuzzCheck.h"
#include "ssh/SHPMod.h"
#include "ssh/SlotExport.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/Platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

using namespace morvane;

namespace {

std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

// A template whose every byte is known, so that a byte written at the wrong place shows.
BmpTemplate PatternTemplate() {
    BmpTemplate t;
    for (std::size_t i = 0; i < t.bytes.size(); ++i)
        t.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return t;
}

bool PatchedField(std::size_t i) {
    return (i >= 2 && i < 6) || (i >= 18 && i < 26) || (i >= 34 && i < 38);
}

void CheckBmp(const SSHSlot& slot, const ByteBuffer& bmp, const BmpTemplate& t) {
    constexpr std::size_t kHead = 54 + 1024;
    FUZZ_CHECK(bmp.size() >= kHead, "header and palette are written");
    for (std::size_t i = 0; i < 54; ++i)
        if (!PatchedField(i))
            FUZZ_CHECK(bmp[i] == t.bytes[i], "template bytes outside the patched fields");
    const std::size_t pixelBytes = bmp.size() - kHead;
    FUZZ_CHECK(I32(bmp.data() + 2) == static_cast<std::int32_t>(bmp.size()), "file size field");
    FUZZ_CHECK(I32(bmp.data() + 18) == slot.image.width, "width field");
    FUZZ_CHECK(I32(bmp.data() + 22) == -static_cast<std::int32_t>(slot.image.height),
               "height field: rows top to bottom");
    FUZZ_CHECK(I32(bmp.data() + 34) == static_cast<std::int32_t>(pixelBytes), "pixel size field");

    const auto& pal = slot.palette.data;
    if (pal.size() >= 1024) {
        ByteBuffer linear(pal.begin(), pal.begin() + 1024);
        ReorderPalette(linear, -1);
        FUZZ_CHECK(std::equal(linear.begin(), linear.end(), bmp.begin() + 54),
                   "palette in linear order, red and blue exchanged");
    }

    const auto& px = slot.image.data;
    const std::int64_t width = slot.image.width;
    if (width <= 0 || width % 4 == 0) {
        FUZZ_CHECK(pixelBytes == px.size() && std::equal(px.begin(), px.end(), bmp.begin() + kHead),
                   "pixels as stored");
        return;
    }
    const auto w = static_cast<std::size_t>(width);
    const std::size_t stride = (w + 3) / 4 * 4;
    const std::size_t rows = (px.size() + w - 1) / w;
    FUZZ_CHECK(pixelBytes == rows * stride, "every started row written whole and padded");
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t n = std::min(w, px.size() - r * w);
        const std::uint8_t* row = bmp.data() + kHead + r * stride;
        FUZZ_CHECK(std::equal(px.begin() + static_cast<std::ptrdiff_t>(r * w),
                              px.begin() + static_cast<std::ptrdiff_t>(r * w + n), row),
                   "row pixels as stored");
        FUZZ_CHECK(std::all_of(row + n, row + stride, [](std::uint8_t b) { return b == 0; }),
                   "row padding is zero");
    }
}

void CheckOutputName(const SSHContainer& c, std::int32_t slot) {
    const std::string folder = "out";
    // The folder and the name are joined with the system's separator; Windows takes "/" as
    // a separator too, so neither may stand in the name.
    const std::string prefix = folder + platform::kSeparator;
    for (const char* ext : {".bmp", ".raw", ".pal"}) {
        const std::string path = SlotOutputPath(folder, c.fileName, TrimmedSlotName(c, slot), ext);
        FUZZ_CHECK(path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0,
                   "output path starts with its folder");
        const std::string name = path.substr(prefix.size());
        FUZZ_CHECK(name.find('/') == std::string::npos &&
                       name.find(platform::kSeparator) == std::string::npos &&
                       name.find('\0') == std::string::npos,
                   "a slot name cannot leave the folder");
        FUZZ_CHECK(name != "." && name != "..", "a slot name cannot name a folder");
        FUZZ_CHECK(name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0,
                   "output name keeps its extension");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource source(std::span<const std::uint8_t>(data, size), "fuzz.ssh");
    SSHContainer c;
    try {
        ReadSSH(source, c);
    } catch (const SshFormatError&) {
        return 0;
    }
    static const BmpTemplate t = PatternTemplate();
    // Many slots may share one offset; a few hundred show every path of the writer.
    const auto slots = std::min<std::int32_t>(c.count, 256);
    for (std::int32_t i = 1; i <= slots; ++i) {
        const SSHSlot& slot = c.slots[static_cast<std::size_t>(i - 1)];
        CheckBmp(slot, EncodeSlotBMP(c, i, t), t);
        CheckOutputName(c, i);
    }
    return 0;
}
