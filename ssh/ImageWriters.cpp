#include "ImageWriters.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if MORVANE_HAVE_PNG
#include <libdeflate.h>
#endif

namespace morvane {

namespace {

constexpr std::size_t kMaxPaletteEntries = 256;

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::string SizeText(const DecodedImage& image) {
    return std::to_string(image.width) + " x " + std::to_string(image.height);
}

// Throws unless the picture has a positive size and exactly the pixel bytes it declares.
void RequireWellFormed(const DecodedImage& image, const char* format) {
    if (image.width <= 0 || image.height <= 0)
        throw std::runtime_error(std::string("cannot write a ") + format + " file of a " +
                                 SizeText(image) + " picture; both sides must be at least 1");
    const std::size_t expected = image.pixelCount() * (image.indexed ? 1 : 4);
    if (image.pixels.size() != expected)
        throw std::runtime_error(std::string("cannot write a ") + format + " file: a " +
                                 SizeText(image) + (image.indexed ? " indexed" : " RGBA") +
                                 " picture needs " + std::to_string(expected) +
                                 " pixel bytes, it holds " + std::to_string(image.pixels.size()));
}

// Throws when a BMP of `fileBytes` bytes cannot be described by the format's 32-bit fields.
void RequireBmpSize(std::uint64_t fileBytes) {
    if (fileBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error("cannot write a BMP file of " + std::to_string(fileBytes) +
                                 " bytes; its size fields hold at most 2 GiB");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PNG

#if MORVANE_HAVE_PNG

namespace {

// A PNG file is the signature and then chunks: length (big-endian), type, data, and the CRC-32
// of type and data. This writer makes IHDR, PLTE and tRNS for indexed pictures, one IDAT
// holding the zlib stream of every filtered row, and IEND.
constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t kColourTypeRgb = 2;
constexpr std::uint8_t kColourTypeIndexed = 3;
constexpr std::uint8_t kColourTypeRgba = 6;
constexpr std::size_t kMaxChunkData = 0x7FFFFFFF;

void PutU32BE(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Fills in the length, type and CRC of the chunk whose data, `n` bytes, starts at out[at + 8].
void SealChunk(ByteBuffer& out, std::size_t at, const char (&type)[5], std::size_t n) {
    std::uint8_t* p = out.data() + at;
    PutU32BE(p, static_cast<std::uint32_t>(n));
    std::memcpy(p + 4, type, 4);
    PutU32BE(p + 8 + n, libdeflate_crc32(0, p + 4, 4 + n));
}

void AppendChunk(ByteBuffer& out, const char (&type)[5], const std::uint8_t* data, std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + 12 + n);
    if (n)
        std::memcpy(out.data() + at + 8, data, n);
    SealChunk(out, at, type, n);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Each thread keeps its compressor (its tables take a few hundred KiB) from picture to picture.
libdeflate_compressor* Compressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    thread_local int compressorLevel = -1;
    if (!compressor || compressorLevel != level) {
        compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor)
            throw std::runtime_error("PNG encoder: out of memory");
        compressorLevel = level;
    }
    return compressor.get();
}

// A filtered byte taken as signed, its size: the smaller the sum over a row, the better the row
// compresses (the usual heuristic of PNG encoders).
inline std::uint32_t SignedSize(std::uint8_t v) {
    return static_cast<std::uint32_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
}

std::uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Writes rows of `rowBytes` bytes, `bpp` bytes a pixel, each behind its filter byte, choosing
// for each row among `filters` the one whose output sums least (ties go to the simpler one).
class RowFilter {
  public:
    RowFilter(std::size_t rowBytes, std::size_t bpp, PngFilters filters)
        : n_(rowBytes), bpp_(std::min(bpp, rowBytes)), filters_(filters) {
        if (filters == PngFilters::None)
            return;
        zeros_.assign(rowBytes, 0);
        prev_ = zeros_.data();
        for (auto& c : candidates_)
            c.resize(rowBytes);
    }

    // `row` must stay valid until the next call: the next row is predicted from it.
    void put(const std::uint8_t* row, std::uint8_t* dst) {
        if (filters_ == PngFilters::None) {
            dst[0] = 0;
            std::memcpy(dst + 1, row, n_);
            return;
        }
        const std::uint8_t* up = prev_;
        std::uint8_t* sub = candidates_[0].data();
        std::uint8_t* upRow = candidates_[1].data();
        std::uint32_t sumNone = 0, sumSub = 0, sumUp = 0;
        for (std::size_t i = 0; i < bpp_; ++i) {
            const auto u = static_cast<std::uint8_t>(row[i] - up[i]);
            sub[i] = row[i];
            upRow[i] = u;
            sumNone += SignedSize(row[i]);
            sumUp += SignedSize(u);
        }
        sumSub = sumNone;
        for (std::size_t i = bpp_; i < n_; ++i) {
            const auto v = static_cast<std::uint8_t>(row[i] - row[i - bpp_]);
            const auto u = static_cast<std::uint8_t>(row[i] - up[i]);
            sub[i] = v;
            upRow[i] = u;
            sumNone += SignedSize(row[i]);
            sumSub += SignedSize(v);
            sumUp += SignedSize(u);
        }
        int best = 0;
        const std::uint8_t* bestBytes = row;
        std::uint32_t bestSum = sumNone;
        auto consider = [&](int type, const std::uint8_t* bytes, std::uint32_t sum) {
            if (sum < bestSum) {
                best = type;
                bestSum = sum;
                bestBytes = bytes;
            }
        };
        consider(1, sub, sumSub);
        consider(2, upRow, sumUp);
        if (filters_ == PngFilters::All) {
            std::uint8_t* avg = candidates_[2].data();
            std::uint8_t* paeth = candidates_[3].data();
            std::uint32_t sumAvg = 0, sumPaeth = 0;
            for (std::size_t i = 0; i < n_; ++i) {
                const int a = i >= bpp_ ? row[i - bpp_] : 0;
                const int c = i >= bpp_ ? up[i - bpp_] : 0;
                avg[i] = static_cast<std::uint8_t>(row[i] - ((a + up[i]) >> 1));
                paeth[i] = static_cast<std::uint8_t>(row[i] - Paeth(a, up[i], c));
                sumAvg += SignedSize(avg[i]);
                sumPaeth += SignedSize(paeth[i]);
            }
            consider(3, avg, sumAvg);
            consider(4, paeth, sumPaeth);
        }
        dst[0] = static_cast<std::uint8_t>(best);
        std::memcpy(dst + 1, bestBytes, n_);
        prev_ = row;
    }

  private:
    std::size_t n_, bpp_;
    PngFilters filters_;
    std::vector<std::uint8_t> zeros_;
    const std::uint8_t* prev_ = nullptr;
    std::vector<std::uint8_t> candidates_[4];
};

// The filtered rows of one picture, in a buffer that the thread keeps for its next picture
// when it is small: many small pictures in a row then cost no allocation each from the heap
// that all threads share. A large one's buffer goes back to that heap.
struct FilteredRows {
    static constexpr std::size_t kKept = std::size_t{1} << 20;
    explicit FilteredRows(std::size_t n) : bytes(std::move(Kept())) { bytes.resize(n); }
    ~FilteredRows() {
        if (bytes.capacity() <= kKept)
            Kept() = std::move(bytes);
    }
    FilteredRows(const FilteredRows&) = delete;
    FilteredRows& operator=(const FilteredRows&) = delete;
    static ByteBuffer& Kept() {
        thread_local ByteBuffer kept;
        return kept;
    }
    ByteBuffer bytes;
};

void AppendHeader(ByteBuffer& out, const DecodedImage& image, std::uint8_t colourType) {
    out.insert(out.end(), std::begin(kPngSignature), std::end(kPngSignature));
    std::uint8_t ihdr[13] = {};
    PutU32BE(ihdr, static_cast<std::uint32_t>(image.width));
    PutU32BE(ihdr + 4, static_cast<std::uint32_t>(image.height));
    ihdr[8] = 8; // bits a channel; compression, filter method and interlace stay 0
    ihdr[9] = colourType;
    AppendChunk(out, "IHDR", ihdr, sizeof ihdr);
}

// Compresses the filtered rows into one IDAT chunk and ends the file.
void AppendImageData(ByteBuffer& out, const ByteBuffer& filtered, const DecodedImage& image,
                     const PngSettings& settings) {
    const int level = image.indexed ? settings.indexedLevel : settings.trueColourLevel;
    libdeflate_compressor* c = Compressor(std::clamp(level, 0, 12));
    const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered.size());
    const std::size_t at = out.size();
    out.resize(at + 8 + bound + 4);
    const std::size_t n =
        libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data() + at + 8, bound);
    if (n == 0)
        throw std::runtime_error("PNG encoder: the compressed data did not fit its bound");
    if (n > kMaxChunkData)
        throw std::runtime_error("cannot write a PNG file of a " + SizeText(image) +
                                 " picture; its compressed data is more than 2 GiB");
    out.resize(at + 8 + n + 4);
    SealChunk(out, at, "IDAT", n);
    AppendChunk(out, "IEND", nullptr, 0);
}

void EncodeIndexedPNG(const DecodedImage& image, const PngSettings& settings, ByteBuffer& out) {
    const std::size_t colours = std::min(image.palette.size(), kMaxPaletteEntries);
    const std::uint8_t highest =
        image.pixels.empty() ? 0 : *std::max_element(image.pixels.begin(), image.pixels.end());
    // Indices past the palette show transparent black through one extra entry.
    const bool outside = highest >= colours;

    std::uint8_t plte[3 * kMaxPaletteEntries];
    std::uint8_t trns[kMaxPaletteEntries];
    std::size_t entries = 0, listedAlpha = 0;
    for (; entries < colours; ++entries) {
        const Rgba& c = image.palette[entries];
        plte[3 * entries] = c.r;
        plte[3 * entries + 1] = c.g;
        plte[3 * entries + 2] = c.b;
        trns[entries] = c.a;
        if (c.a != 255)
            listedAlpha = entries + 1;
    }
    if (outside) {
        plte[3 * entries] = plte[3 * entries + 1] = plte[3 * entries + 2] = 0;
        trns[entries] = 0;
        listedAlpha = ++entries;
    }

    AppendHeader(out, image, kColourTypeIndexed);
    AppendChunk(out, "PLTE", plte, 3 * entries);
    // Entries after the last translucent one are opaque without being listed.
    if (listedAlpha)
        AppendChunk(out, "tRNS", trns, listedAlpha);

    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    FilteredRows filteredRows((width + 1) * height);
    ByteBuffer& filtered = filteredRows.bytes;
    RowFilter filter(width, 1, settings.indexedFilters);
    std::vector<std::uint8_t> rows(outside ? 2 * width : 0);
    const auto extra = static_cast<std::uint8_t>(colours);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * width;
        if (outside) {
            // Two rows in turn: the filter reads the previous one.
            std::uint8_t* row = rows.data() + (y % 2) * width;
            for (std::size_t x = 0; x < width; ++x)
                row[x] = src[x] < colours ? src[x] : extra;
            src = row;
        }
        filter.put(src, filtered.data() + y * (width + 1));
    }
    AppendImageData(out, filtered, image, settings);
}

void EncodeTrueColourPNG(const DecodedImage& image, const PngSettings& settings, ByteBuffer& out) {
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255) {
            opaque = false;
            break;
        }
    }
    AppendHeader(out, image, opaque ? kColourTypeRgb : kColourTypeRgba);

    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const std::size_t bpp = opaque ? 3 : 4;
    const std::size_t rowBytes = bpp * width;
    FilteredRows filteredRows((rowBytes + 1) * height);
    ByteBuffer& filtered = filteredRows.bytes;
    RowFilter filter(rowBytes, bpp, settings.trueColourFilters);
    std::vector<std::uint8_t> rows(opaque ? 2 * rowBytes : 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * 4 * width;
        if (opaque) {
            std::uint8_t* row = rows.data() + (y % 2) * rowBytes;
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(row + 3 * x, src + 4 * x, 3);
            src = row;
        }
        filter.put(src, filtered.data() + y * (rowBytes + 1));
    }
    AppendImageData(out, filtered, image, settings);
}

} // namespace

bool CanWritePNG() {
    return true;
}

ByteBuffer EncodePNG(const DecodedImage& image, const PngSettings& settings) {
    RequireWellFormed(image, "PNG");
    ByteBuffer out;
    if (image.indexed)
        EncodeIndexedPNG(image, settings, out);
    else
        EncodeTrueColourPNG(image, settings, out);
    return out;
}

#else // no PNG library in this build

bool CanWritePNG() {
    return false;
}

ByteBuffer EncodePNG(const DecodedImage& image, const PngSettings&) {
    RequireWellFormed(image, "PNG");
    throw std::runtime_error("this build cannot write PNG files");
}

#endif

// ---------------------------------------------------------------------------------------------
// BMP

ByteBuffer EncodeIndexedBMP(const DecodedImage& image, const BmpTemplate& bmpTemplate) {
    RequireWellFormed(image, "BMP");
    if (!image.indexed)
        throw std::runtime_error("cannot write an 8-bit BMP file of an RGBA picture");

    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const std::size_t stride = (width + 3) / 4 * 4;
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * height;
    constexpr std::size_t kHead = 54 + 4 * kMaxPaletteEntries;
    RequireBmpSize(kHead + pixelBytes);

    ByteBuffer out(kHead + static_cast<std::size_t>(pixelBytes));
    const auto header = PatchBmpHeader(bmpTemplate, image.width, image.height,
                                       static_cast<std::int64_t>(pixelBytes));
    std::copy(header.begin(), header.end(), out.begin());

    std::uint8_t* entry = out.data() + 54;
    for (std::size_t i = 0; i < kMaxPaletteEntries; ++i, entry += 4) {
        const Rgba c = i < image.palette.size() ? image.palette[i] : Rgba{0, 0, 0, 0};
        entry[0] = c.b;
        entry[1] = c.g;
        entry[2] = c.r;
        entry[3] = c.a;
    }

    std::uint8_t* dst = out.data() + kHead;
    for (std::size_t y = 0; y < height; ++y, dst += stride) {
        std::memcpy(dst, image.pixels.data() + y * width, width);
        std::memset(dst + width, 0, stride - width);
    }
    return out;
}

ByteBuffer EncodeRgbaBMP(const DecodedImage& image) {
    RequireWellFormed(image, "BMP");

    // BITMAPV5HEADER rather than V4: both carry the alpha mask, but V5 can declare the pixels
    // sRGB (LCS_sRGB) without endpoints or gamma curves, where V4's calibrated colour space
    // leaves readers to guess from zeroed fields.
    constexpr std::size_t kFileHeader = 14;
    constexpr std::size_t kInfoHeader = 124;
    constexpr std::size_t kHead = kFileHeader + kInfoHeader;
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(image.pixelCount()) * 4;
    RequireBmpSize(kHead + pixelBytes);

    ByteBuffer out(kHead + static_cast<std::size_t>(pixelBytes));
    std::uint8_t* h = out.data();
    std::memset(h, 0, kHead);
    h[0] = 'B';
    h[1] = 'M';
    PutU32(h + 2, static_cast<std::uint32_t>(kHead + pixelBytes)); // file size
    PutU32(h + 10, static_cast<std::uint32_t>(kHead));             // offset of the pixels

    std::uint8_t* v5 = h + kFileHeader;
    PutU32(v5 + 0, kInfoHeader);
    PutU32(v5 + 4, static_cast<std::uint32_t>(image.width));
    PutU32(v5 + 8, static_cast<std::uint32_t>(-image.height)); // negative: top row first
    PutU16(v5 + 12, 1);                                        // planes
    PutU16(v5 + 14, 32);                                       // bits a pixel
    PutU32(v5 + 16, 3);                                        // BI_BITFIELDS
    PutU32(v5 + 20, static_cast<std::uint32_t>(pixelBytes));
    PutU32(v5 + 24, 2835); // 72 dpi, as pixels a metre
    PutU32(v5 + 28, 2835);
    // +32 colours used, +36 colours important: 0
    PutU32(v5 + 40, 0x00FF0000); // red mask
    PutU32(v5 + 44, 0x0000FF00); // green mask
    PutU32(v5 + 48, 0x000000FF); // blue mask
    PutU32(v5 + 52, 0xFF000000); // alpha mask
    PutU32(v5 + 56, 0x73524742); // LCS_sRGB ("sRGB")
    // +60 endpoints (36 bytes) and +96 gamma (12 bytes): unused with sRGB
    PutU32(v5 + 108, 4); // LCS_GM_IMAGES
    // +112 profile data, +116 profile size, +120 reserved: 0

    std::uint8_t* dst = out.data() + kHead;
    const std::size_t n = image.pixelCount();
    if (image.indexed) {
        std::array<std::uint8_t, 4 * kMaxPaletteEntries> bgra{}; // missing entries: 0,0,0,0
        for (std::size_t i = 0; i < std::min(image.palette.size(), kMaxPaletteEntries); ++i) {
            const Rgba& c = image.palette[i];
            bgra[4 * i + 0] = c.b;
            bgra[4 * i + 1] = c.g;
            bgra[4 * i + 2] = c.r;
            bgra[4 * i + 3] = c.a;
        }
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(dst + 4 * i, bgra.data() + 4 * image.pixels[i], 4);
    } else {
        const std::uint8_t* src = image.pixels.data();
        for (std::size_t i = 0; i < n; ++i) {
            dst[4 * i + 0] = src[4 * i + 2];
            dst[4 * i + 1] = src[4 * i + 1];
            dst[4 * i + 2] = src[4 * i + 0];
            dst[4 * i + 3] = src[4 * i + 3];
        }
    }
    return out;
}

} // namespace morvane
