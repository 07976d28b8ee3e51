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
#if MORVANE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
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

// Each thread keeps a compressor for each level it uses (the tables of one take a few hundred
// KiB) from picture to picture.
libdeflate_compressor* Compressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressors[13];
    auto& compressor = compressors[std::clamp(level, 0, 12)];
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(std::clamp(level, 0, 12)));
        if (!compressor)
            throw std::runtime_error("PNG encoder: out of memory");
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
        if (filters == PngFilters::SubUp || filters == PngFilters::All)
            for (auto& c : candidates_)
                c.resize(rowBytes);
    }

    // The next row is predicted from `row` (which must stay valid until then).
    void predictFrom(const std::uint8_t* row) {
        if (filters_ != PngFilters::None)
            prev_ = row;
    }

    // `row` must stay valid until the next call: the next row is predicted from it.
    void put(const std::uint8_t* row, std::uint8_t* dst) {
        if (filters_ == PngFilters::None) {
            dst[0] = 0;
            std::memcpy(dst + 1, row, n_);
            return;
        }
        if (filters_ != PngFilters::SubUp && filters_ != PngFilters::All) { // one filter
            putOne(row, dst);
            prev_ = row;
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
        std::size_t i = bpp_;
#if defined(__SSE2__)
        // Sixteen bytes a step: the size of a signed byte x is min(x, -x) taken unsigned, and
        // psadbw adds sixteen of them up.
        {
            const __m128i zero = _mm_setzero_si128();
            __m128i accNone = zero, accSub = zero, accUp = zero;
            for (; i + 16 <= n_; i += 16) {
                const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                const __m128i left =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp_));
                const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
                const __m128i v = _mm_sub_epi8(r, left);
                const __m128i u = _mm_sub_epi8(r, above);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(upRow + i), u);
                auto size = [&](__m128i x) {
                    return _mm_sad_epu8(_mm_min_epu8(x, _mm_sub_epi8(zero, x)), zero);
                };
                accNone = _mm_add_epi64(accNone, size(r));
                accSub = _mm_add_epi64(accSub, size(v));
                accUp = _mm_add_epi64(accUp, size(u));
            }
            auto total = [](__m128i acc) {
                return static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc)) +
                       static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
            };
            sumNone += total(accNone);
            sumSub += total(accSub);
            sumUp += total(accUp);
        }
#endif
        for (; i < n_; ++i) {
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
    // The one filter of filters_ for every row.
    void putOne(const std::uint8_t* row, std::uint8_t* dst) const {
        const std::uint8_t* up = prev_;
        std::uint8_t* out = dst + 1;
        const std::size_t b = bpp_, n = n_;
        switch (filters_) {
        case PngFilters::Sub:
            dst[0] = 1;
            std::memcpy(out, row, b);
            for (std::size_t i = b; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - row[i - b]);
            break;
        case PngFilters::Up:
            dst[0] = 2;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
            break;
        case PngFilters::Average:
            dst[0] = 3;
            for (std::size_t i = 0; i < b; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
            for (std::size_t i = b; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - b] + up[i]) >> 1));
            break;
        default: // Paeth
            dst[0] = 4;
            for (std::size_t i = 0; i < b; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - up[i]);
            for (std::size_t i = b; i < n; ++i)
                out[i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - b], up[i], up[i - b]));
            break;
        }
    }

    std::size_t n_, bpp_;
    PngFilters filters_;
    std::vector<std::uint8_t> zeros_;
    const std::uint8_t* prev_ = nullptr;
    std::vector<std::uint8_t> candidates_[4];
};

// A buffer that the thread keeps for its next picture when it is small (one for each Slot):
// many small pictures in a row then cost no allocation each from the heap that all threads
// share. A large one's buffer goes back to that heap.
template <int Slot>
struct KeptBytes {
    static constexpr std::size_t kKept = std::size_t{1} << 20;
    explicit KeptBytes(std::size_t n) : bytes(std::move(Kept())) {
        bytes.clear();
        bytes.resize(n);
    }
    ~KeptBytes() {
        if (bytes.capacity() <= kKept)
            Kept() = std::move(bytes);
    }
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;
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

// How a stream of filtered rows is deflated: by libdeflate at a level, or by the fastest
// deflate of this build (ISA-L's level 1 where it is built in, else libdeflate's level 1),
// or by ISA-L at `isalLevel` (0 to 3) where it is built in.
struct Deflater {
    bool fast = false;
    int level = 1;
    int isalLevel = -1;
};

#if MORVANE_HAVE_ISAL
// Deflates `n` bytes into a zlib stream at `dst` (room for `room` bytes) with ISA-L at `level`
// (0 to 3) in one call; 0 when it did not fit (or the input is past what one call takes).
std::size_t IsalZlib(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t room,
                     int level) {
    if (n > (std::size_t{1} << 30) || room > std::numeric_limits<std::uint32_t>::max())
        return 0;
    // The match finder's tables and token buffer, kept by each thread (a few hundred KiB for
    // level 1, a little more for 2 and 3). ISA-L is told the level's own size, never the
    // buffer's: the size sets how many symbols go into one block, and so the stream, and a
    // thread's buffer keeps the size of the largest level it has met.
    thread_local std::vector<std::uint8_t> levelBuf(ISAL_DEF_LVL1_DEFAULT);
    const std::size_t needed = level >= 3   ? ISAL_DEF_LVL3_DEFAULT
                               : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                            : ISAL_DEF_LVL1_DEFAULT;
    if (levelBuf.size() < needed)
        levelBuf.resize(needed);
    isal_zstream z;
    isal_deflate_stateless_init(&z);
    z.level = static_cast<std::uint32_t>(std::clamp(level, 0, 3));
    z.level_buf = levelBuf.data();
    z.level_buf_size = static_cast<std::uint32_t>(needed);
    z.gzip_flag = IGZIP_ZLIB;
    z.next_in = const_cast<std::uint8_t*>(src);
    z.avail_in = static_cast<std::uint32_t>(n);
    z.next_out = dst;
    z.avail_out = static_cast<std::uint32_t>(room);
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    return isal_deflate_stateless(&z) == COMP_OK ? z.total_out : 0;
}
#endif

// Deflates `n` bytes into a zlib stream at `dst`, which has room for `room` bytes (at least
// ZlibBound(n)). Returns the stream's length.
std::size_t Deflate(const Deflater& how, const std::uint8_t* src, std::size_t n,
                    std::uint8_t* dst, std::size_t room) {
#if MORVANE_HAVE_ISAL
    if (how.fast || how.isalLevel >= 0) {
        if (const std::size_t got = IsalZlib(src, n, dst, room, how.fast ? 1 : how.isalLevel))
            return got;
    }
#endif
    libdeflate_compressor* c = Compressor(how.fast ? 1 : std::clamp(how.level, 0, 12));
    const std::size_t got = libdeflate_zlib_compress(c, src, n, dst, room);
    if (got == 0)
        throw std::runtime_error("PNG encoder: the compressed data did not fit its bound");
    return got;
}

// Room enough for the zlib stream of `n` bytes from either compressor (libdeflate's bound at
// its level 0, stored blocks, is the largest of its levels; ISA-L gives up rather than
// overflow, and libdeflate then takes the rows).
std::size_t ZlibBound(std::size_t n) {
    return libdeflate_zlib_compress_bound(Compressor(0), n) + 64;
}

// What AppendImageData adds besides the zlib stream: IDAT's length, type and CRC, and IEND.
constexpr std::size_t kIdatAndIendBytes = 12 + 12;

// Compresses the filtered rows into one IDAT chunk and ends the file.
void AppendImageData(ByteBuffer& out, const ByteBuffer& filtered, const DecodedImage& image,
                     const Deflater& how) {
    const std::size_t bound = ZlibBound(filtered.size());
    const std::size_t at = out.size();
    out.resize(at + 8 + bound + 4);
    const std::size_t n =
        Deflate(how, filtered.data(), filtered.size(), out.data() + at + 8, bound);
    if (n > kMaxChunkData)
        throw std::runtime_error("cannot write a PNG file of a " + SizeText(image) +
                                 " picture; its compressed data is more than 2 GiB");
    out.resize(at + 8 + n + 4);
    SealChunk(out, at, "IDAT", n);
    AppendChunk(out, "IEND", nullptr, 0);
}

// The rows of a picture as the PNG holds them, before filtering: palette indices with those
// past the palette sent to the extra entry, or R, G, B without alpha for an opaque picture.
// A converted row lives in one of two buffers in turn, so the row before stays valid for the
// filter that predicts from it.
class RowSource {
  public:
    RowSource(const DecodedImage& image, std::size_t bpp, bool outside, std::size_t colours)
        : image_(image), width_(static_cast<std::size_t>(image.width)), bpp_(bpp),
          outside_(outside), colours_(colours) {
        const bool converts = image.indexed ? outside : bpp == 3;
        if (converts)
            rows_.resize(2 * rowBytes());
    }
    std::size_t rowBytes() const { return bpp_ * width_; }
    std::size_t bpp() const { return bpp_; }
    std::size_t height() const { return static_cast<std::size_t>(image_.height); }

    const std::uint8_t* row(std::size_t y) {
        if (image_.indexed) {
            const std::uint8_t* src = image_.pixels.data() + y * width_;
            if (!outside_)
                return src;
            std::uint8_t* dst = rows_.data() + (y % 2) * width_;
            const auto extra = static_cast<std::uint8_t>(colours_);
            for (std::size_t x = 0; x < width_; ++x)
                dst[x] = src[x] < colours_ ? src[x] : extra;
            return dst;
        }
        const std::uint8_t* src = image_.pixels.data() + y * 4 * width_;
        if (bpp_ == 4)
            return src;
        std::uint8_t* dst = rows_.data() + (y % 2) * rowBytes();
        for (std::size_t x = 0; x < width_; ++x)
            std::memcpy(dst + 3 * x, src + 4 * x, 3);
        return dst;
    }

  private:
    const DecodedImage& image_;
    std::size_t width_, bpp_;
    bool outside_;
    std::size_t colours_;
    std::vector<std::uint8_t> rows_;
};

// Every row behind its filter byte, filtered as `filters` says (not Auto), into `filtered`.
void FilterRows(RowSource& source, PngFilters filters, ByteBuffer& filtered) {
    const std::size_t rowBytes = source.rowBytes(), height = source.height();
    filtered.resize((rowBytes + 1) * height);
    RowFilter filter(rowBytes, source.bpp(), filters);
    for (std::size_t y = 0; y < height; ++y)
        filter.put(source.row(y), filtered.data() + y * (rowBytes + 1));
}

// The choice of filters is tried on bands of 8 rows, one in every 64 (the whole of a picture
// of up to 8 rows): an eighth of the picture, in rows that follow each other as the "up"
// filter needs.
bool InSample(std::size_t y) {
    return y % 64 < 8;
}

// The size of the rows filtered row by row (none, sub or up each) over that of the rows
// unfiltered, on a sample of the rows through `trial`: filtering pays where this is under
// the caller's bound (the `plainGain` of AppendRows). Palette
// indices of a sorted palette gain much by filtering; indices of an unsorted palette and flat
// art lose by it (the few values of a neighbourhood become many differences, runs and
// repeats break). A sample leans towards filtering where unfiltered rows find many matches
// far from each other (rings, tiles), which it leaves out.
double FilteredShare(RowSource& source, const Deflater& trial) {
    const std::size_t rowBytes = source.rowBytes(), height = source.height();
    KeptBytes<1> sampleRows(0);
    KeptBytes<2> plainRows(0);
    ByteBuffer& f = sampleRows.bytes;
    ByteBuffer& p = plainRows.bytes;
    RowFilter filter(rowBytes, source.bpp(), PngFilters::SubUp);
    for (std::size_t y = 0; y < height; ++y) {
        if (!InSample(y))
            continue;
        if (y > 0 && !InSample(y - 1))
            filter.predictFrom(source.row(y - 1)); // a band's first row: the row above it
        const std::uint8_t* row = source.row(y);
        const std::size_t at = f.size();
        f.resize(at + rowBytes + 1);
        filter.put(row, f.data() + at);
        p.push_back(0);
        p.insert(p.end(), row, row + rowBytes);
    }
    KeptBytes<3> scratch(ZlibBound(f.size()));
    const std::size_t filteredSize =
        Deflate(trial, f.data(), f.size(), scratch.bytes.data(), scratch.bytes.size());
    const std::size_t plainSize =
        Deflate(trial, p.data(), p.size(), scratch.bytes.data(), scratch.bytes.size());
    return static_cast<double>(filteredSize) /
           static_cast<double>(std::max<std::size_t>(plainSize, 1));
}

// Filtered rows that deflate to less than 1/kFlatArtShare of their bytes, chosen on a
// sample that filtered to no less than kCloseShare of the unfiltered sample, are checked
// against the rows unfiltered (see AppendRows).
constexpr std::size_t kFlatArtShare = 10;
constexpr double kCloseShare = 0.5;

// Filters, deflates and appends the rows of `source` as IDAT, then IEND. Rows left unfiltered
// go through `plain`, filtered ones through `filteredHow`; with Auto the filters are tried
// first, on a sample through `filteredHow` (FilteredShare).
void AppendRows(ByteBuffer& out, const DecodedImage& image, RowSource& source, PngFilters filters,
                const Deflater& plain, const Deflater& filteredHow, double plainGain) {
    KeptBytes<0> rows(0);
    if (filters != PngFilters::Auto) {
        FilterRows(source, filters, rows.bytes);
        AppendImageData(out, rows.bytes, image, plain);
        return;
    }
    const double share = FilteredShare(source, filteredHow);
    if (share < plainGain) {
        FilterRows(source, PngFilters::SubUp, rows.bytes);
        const std::size_t at = out.size();
        AppendImageData(out, rows.bytes, image, filteredHow);
        const std::size_t filteredBytes = out.size() - at - kIdatAndIendBytes;
        if (share < kCloseShare || filteredBytes >= rows.bytes.size() / kFlatArtShare)
            return;
        // Rows that deflate to under a tenth of their size are flat art, where a sample
        // misleads most (it misses the long matches of the whole picture), and a close
        // verdict of the sample may be the wrong one: the rows unfiltered are tried as well,
        // and the smaller stream is kept. Where filtering won by far (patterns that sub or up
        // turns into one value), it stays without a second deflate.
        FilterRows(source, PngFilters::None, rows.bytes);
        KeptBytes<3> stream(ZlibBound(rows.bytes.size()));
        const std::size_t plainBytes = Deflate(plain, rows.bytes.data(), rows.bytes.size(),
                                               stream.bytes.data(), stream.bytes.size());
        if (plainBytes < filteredBytes) {
            out.resize(at);
            AppendChunk(out, "IDAT", stream.bytes.data(), plainBytes);
            AppendChunk(out, "IEND", nullptr, 0);
        }
        return;
    }
    FilterRows(source, PngFilters::None, rows.bytes);
    AppendImageData(out, rows.bytes, image, plain);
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

    RowSource source(image, 1, outside, colours);
    // Unfiltered indices go through the stronger level of libdeflate (its fastest loses a few
    // per cent on them), about a tenth smaller than the fast deflate of the trial makes them,
    // and a sample leans towards filtering (see FilteredShare): filtering has to beat the
    // unfiltered sample by a quarter. At 0.9, one small picture of flat art in 40 came out
    // 2 to 12 % larger than zlib's level 1 makes it unfiltered; at 0.75, one in 300, for
    // 0.1 % more bytes in all (and AppendRows's check of flat art then finds those too).
    AppendRows(out, image, source, settings.indexedFilters,
               Deflater{false, settings.indexedLevel, settings.indexedIsalLevel},
               Deflater{true, 1, -1}, 0.75);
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
    RowSource source(image, opaque ? 3 : 4, false, 0);
    const bool large = static_cast<std::size_t>(image.width) *
                           static_cast<std::size_t>(image.height) >=
                       settings.trueColourIsalPixels;
    const Deflater how{false, settings.trueColourLevel, large ? settings.trueColourIsalLevel : -1};
    AppendRows(out, image, source, settings.trueColourFilters, how, how, 1.0);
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

std::array<std::uint8_t, kRgbaBmpHeaderBytes> RgbaBmpHeader(std::int32_t width,
                                                            std::int32_t height) {
    // BITMAPV5HEADER rather than V4: both carry the alpha mask, but V5 can declare the pixels
    // sRGB (LCS_sRGB) without endpoints or gamma curves, where V4's calibrated colour space
    // leaves readers to guess from zeroed fields.
    constexpr std::size_t kFileHeader = 14;
    constexpr std::size_t kInfoHeader = 124;
    constexpr std::size_t kHead = kRgbaBmpHeaderBytes;
    static_assert(kHead == kFileHeader + kInfoHeader);
    const std::uint64_t pixelBytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    RequireBmpSize(kHead + pixelBytes);

    std::array<std::uint8_t, kHead> head{};
    std::uint8_t* h = head.data();
    h[0] = 'B';
    h[1] = 'M';
    PutU32(h + 2, static_cast<std::uint32_t>(kHead + pixelBytes)); // file size
    PutU32(h + 10, static_cast<std::uint32_t>(kHead));             // offset of the pixels

    std::uint8_t* v5 = h + kFileHeader;
    PutU32(v5 + 0, kInfoHeader);
    PutU32(v5 + 4, static_cast<std::uint32_t>(width));
    PutU32(v5 + 8, static_cast<std::uint32_t>(-height)); // negative: top row first
    PutU16(v5 + 12, 1);                                  // planes
    PutU16(v5 + 14, 32);                                 // bits a pixel
    PutU32(v5 + 16, 3);                                  // BI_BITFIELDS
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
    return head;
}

ByteBuffer EncodeRgbaBMP(const DecodedImage& image) {
    RequireWellFormed(image, "BMP");
    const auto head = RgbaBmpHeader(image.width, image.height);
    constexpr std::size_t kHead = kRgbaBmpHeaderBytes;
    ByteBuffer out(kHead + image.pixelCount() * 4);
    std::copy(head.begin(), head.end(), out.begin());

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
