// The encoders that pack writes with: RefPack packing (MB/s of input, and the ratio beside the
// test encoder's greedy stream of the same data, as a stand-in for the stream a file came
// with), DXT encoding, palette quantization and mipmaps of one 1024 x 1024 picture (with the
// PSNR of the result). Run by hand: build/bin/morvane_encoders_bench.

#include "fixtures/RefPackBuilder.h"
#include "ssh/Compression.h"
#include "ssh/PixelFormats.h"
#include "ssh/Quantize.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

using namespace morvane;
namespace fx = morvane::fixtures;

constexpr std::size_t kSize = std::size_t{4} << 20;

// An 8-bit picture 1024 pixels wide: gradients with some noise, flat areas, repeated rows.
fx::Bytes Picture8() {
    std::mt19937 rng(11);
    fx::Bytes out(kSize);
    for (std::size_t i = 0; i < kSize; ++i) {
        const std::size_t x = i % 1024, y = i / 1024;
        std::uint8_t v = static_cast<std::uint8_t>((x / 8 + y / 4) & 0xFF);
        if ((y / 64) % 3 == 0)
            v = static_cast<std::uint8_t>(v + (rng() % 4));
        else if ((y / 64) % 3 == 1)
            v = static_cast<std::uint8_t>(x < 512 ? 0x20 : 0xE0);
        out[i] = v;
    }
    return out;
}

// A 32-bit B, G, R, A picture 1024 wide: a smooth sky, a noisy ground, an opaque alpha.
fx::Bytes Picture32() {
    std::mt19937 rng(12);
    fx::Bytes out(kSize);
    for (std::size_t i = 0; i < kSize / 4; ++i) {
        const std::size_t x = i % 1024, y = i / 1024;
        std::uint8_t* p = out.data() + 4 * i;
        if (y < 512) {
            p[0] = static_cast<std::uint8_t>(255 - y / 4);
            p[1] = static_cast<std::uint8_t>(128 + y / 8);
            p[2] = static_cast<std::uint8_t>(x / 8);
        } else {
            const unsigned n = rng() % 24;
            p[0] = static_cast<std::uint8_t>(40 + n);
            p[1] = static_cast<std::uint8_t>(90 + n + (x / 64) % 8);
            p[2] = static_cast<std::uint8_t>(60 + n);
        }
        p[3] = 255;
    }
    return out;
}

fx::Bytes Text() {
    const std::string words[] = {"texture ", "palette ", "the ", "slot ", "mipmap ", "record ",
                                 "of ",      "a ",       "and ", "SHPI ", "\n"};
    std::mt19937 rng(5);
    std::string s;
    while (s.size() < kSize / 4)
        s += words[rng() % std::size(words)];
    return fx::Bytes(s.begin(), s.end());
}

fx::Bytes Noise() {
    std::mt19937 rng(13);
    fx::Bytes out(kSize / 4);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// A second stand-in for an original stream, closer to how EA's own compressor is described in
// public notes (an LZ77 coder built with zlib's techniques): hash chains over the 128 KiB
// window, up to 4096 candidates a position, and zlib's lazy evaluation (a match is put off by
// one byte when the next position starts a longer one). The stream is unpacked again and
// compared before its size is used.
std::size_t LazyReferenceSize(const fx::Bytes& data) {
    const std::size_t n = data.size();
    std::vector<std::int64_t> head(1 << 16, -1), prev(n, -1);
    const auto hash = [&](std::size_t i) {
        return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2] ^ (data[i + 1] >> 3)) & 0xFFFF;
    };
    std::size_t inserted = 0;
    const auto insertUpTo = [&](std::size_t end) {
        for (; inserted < end && inserted + 2 < n; ++inserted) {
            const auto h = hash(inserted);
            prev[inserted] = head[h];
            head[h] = static_cast<std::int64_t>(inserted);
        }
    };
    // The longest usable match at i: (length, distance), length 0 for none.
    const auto longest = [&](std::size_t i) {
        std::pair<std::size_t, std::size_t> best{0, 0};
        if (i + 2 >= n)
            return best;
        insertUpTo(i);
        int chain = 4096;
        for (std::int64_t c = head[hash(i)]; c >= 0 && chain-- > 0; c = prev[c]) {
            const std::size_t dist = i - static_cast<std::size_t>(c);
            if (dist > 131072)
                break;
            const std::size_t cap = std::min<std::size_t>(1028, n - i);
            std::size_t len = 0;
            while (len < cap && data[static_cast<std::size_t>(c) + len] == data[i + len])
                ++len;
            const bool ok = len >= 5 || (len == 4 && dist <= 16384) || (len == 3 && dist <= 1024);
            if (ok && len > best.first) {
                best = {len, dist};
                if (len == cap)
                    break;
            }
        }
        return best;
    };
    // Literals go in runs of 4 to 112; the last 0 to 3 before a copy or the end ride on it.
    fx::RefPackWriter w;
    std::size_t literals = 0;
    const auto flush = [&](std::size_t at) {
        std::size_t from = at - literals;
        while (at - from >= 4) {
            const std::size_t k = std::min<std::size_t>(112, (at - from) & ~std::size_t{3});
            w.Literals(fx::Bytes(data.begin() + from, data.begin() + from + k));
            from += k;
        }
        literals = 0;
        return fx::Bytes(data.begin() + from, data.begin() + at);
    };
    std::size_t i = 0;
    auto match = longest(i);
    while (i < n) {
        if (match.first == 0) {
            ++literals;
            ++i;
            match = longest(i);
            continue;
        }
        const auto next = i + 1 < n ? longest(i + 1) : std::pair<std::size_t, std::size_t>{0, 0};
        if (next.first > match.first) {
            ++literals;
            ++i;
            match = next;
            continue;
        }
        const fx::Bytes carried = flush(i);
        const auto [len, dist] = match;
        if (dist <= 1024 && len <= 10)
            w.Short(carried, dist, len);
        else if (dist <= 16384 && len <= 67)
            w.Medium(carried, dist, len);
        else
            w.Long(carried, dist, len);
        i += len;
        match = longest(i);
    }
    w.Stop(flush(n));
    const fx::Bytes stream = w.Finish(n);
    if (Decompress(stream, "lazy reference") != data)
        throw std::logic_error("the lazy reference stream does not unpack to its input");
    return stream.size();
}

void Pack(benchmark::State& state, const fx::Bytes& data) {
    const RefPackSettings settings{.searchDepth = static_cast<int>(state.range(0))};
    std::size_t packed = 0;
    for (auto _ : state) {
        ByteBuffer out = CompressRefPack(data, settings);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    const std::size_t greedy = fx::RefPackEncode(data).size();
    state.counters["ratio"] = double(data.size()) / double(packed);
    state.counters["vs_greedy"] = double(packed) / double(greedy);
    state.counters["vs_lazy"] = double(packed) / double(LazyReferenceSize(data));
}

void BM_RefPackPackPicture8(benchmark::State& state) {
    static const fx::Bytes data = Picture8();
    Pack(state, data);
}
void BM_RefPackPackPicture32(benchmark::State& state) {
    static const fx::Bytes data = Picture32();
    Pack(state, data);
}
void BM_RefPackPackText(benchmark::State& state) {
    static const fx::Bytes data = Text();
    Pack(state, data);
}
void BM_RefPackPackNoise(benchmark::State& state) {
    static const fx::Bytes data = Noise();
    Pack(state, data);
}

// A 1024 x 1024 texture: smooth shading with fine noise, dark mortar lines, and a corner whose
// alpha falls off (partly transparent, partly clear).
const DecodedImage& Texture() {
    static const DecodedImage img = [] {
        constexpr int n = 1024;
        DecodedImage t;
        t.width = t.height = n;
        t.pixels.resize(std::size_t{n} * n * 4);
        std::mt19937 rng(3);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                std::uint8_t* q = t.pixels.data() + (std::size_t(y) * n + x) * 4;
                const double s = 0.5 + 0.5 * std::sin(x * 0.02) * std::cos(y * 0.015);
                const int noise = static_cast<int>(rng() % 24);
                const bool mortar = ((y / 32) % 2 ? (x + 16) % 64 : x % 64) < 2 || y % 32 < 2;
                q[0] = static_cast<std::uint8_t>(
                    std::clamp(160 * s + noise + (mortar ? -80 : 50), 0.0, 255.0));
                q[1] = static_cast<std::uint8_t>(
                    std::clamp(120 * s + noise / 2 + (mortar ? 0 : 30), 0.0, 255.0));
                q[2] = static_cast<std::uint8_t>(80 * s + noise / 3 + 20);
                q[3] = static_cast<std::uint8_t>(
                    x * x + y * y < 700 * 700 ? 255 : std::max(0, 255 - (x + y - 990) / 2));
            }
        return t;
    }();
    return img;
}

// The texture as stored in a 32-bit slot (B, G, R, A), and as the indices of an 8-bit slot
// with a palette of 256 colours made for it.
void BM_RefPackPackTexture32(benchmark::State& state) {
    static const fx::Bytes data = [] {
        fx::Bytes out(Texture().pixels.begin(), Texture().pixels.end());
        for (std::size_t i = 0; i < out.size(); i += 4)
            std::swap(out[i], out[i + 2]);
        return out;
    }();
    Pack(state, data);
}
void BM_RefPackPackTexture8(benchmark::State& state) {
    static const fx::Bytes data = [] {
        const DecodedImage q =
            QuantizeToPalette(Texture(), {}, 256, PaletteChoice::New).image;
        return fx::Bytes(q.pixels.begin(), q.pixels.end());
    }();
    Pack(state, data);
}

// PSNR over colour where the original is not clear, and over alpha everywhere.
double Psnr(const DecodedImage& a, const DecodedImage& b) {
    double sum = 0, n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const Rgba p = a.at(x, y), q = b.at(x, y);
            const int u[4] = {p.r, p.g, p.b, p.a}, v[4] = {q.r, q.g, q.b, q.a};
            for (int k = p.a ? 0 : 3; k < 4; ++k, ++n)
                sum += double(u[k] - v[k]) * double(u[k] - v[k]);
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// DXT1 on the texture made opaque (its one bit of alpha does not fit the soft corner), DXT3
// and DXT5 on the texture as it is.
void Dxt(benchmark::State& state, std::uint8_t id) {
    static const DecodedImage opaque = [] {
        DecodedImage t = Texture();
        for (std::size_t i = 3; i < t.pixels.size(); i += 4)
            t.pixels[i] = 255;
        return t;
    }();
    const DecodedImage& img = id == 0x60 ? opaque : Texture();
    ByteBuffer out;
    for (auto _ : state) {
        out = EncodePixels(ContainerFamily::PC, id, img, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["psnr"] =
        Psnr(img, DecodePixels(ContainerFamily::PC, id, img.width, img.height, out, {}, false));
}
void BM_EncodeDxt1(benchmark::State& state) {
    Dxt(state, 0x60);
}
void BM_EncodeDxt3(benchmark::State& state) {
    Dxt(state, 0x61);
}
void BM_EncodeDxt5(benchmark::State& state) {
    Dxt(state, 0x62);
}

void BM_Quantize(benchmark::State& state) {
    const DecodedImage& img = Texture();
    QuantizedPicture q;
    for (auto _ : state) {
        q = QuantizeToPalette(img, {}, static_cast<int>(state.range(0)), PaletteChoice::New);
        benchmark::DoNotOptimize(q.image.pixels.data());
    }
    state.counters["psnr"] = Psnr(img, q.image);
    state.counters["colours"] = double(q.image.palette.size());
}

void BM_MapToSharedPalette(benchmark::State& state) {
    const DecodedImage& img = Texture();
    static const std::vector<Rgba> palette =
        QuantizeToPalette(img, {}, 256, PaletteChoice::New).image.palette;
    DecodedImage mapped;
    for (auto _ : state) {
        mapped = MapToPalette(img, palette);
        benchmark::DoNotOptimize(mapped.pixels.data());
    }
    state.counters["psnr"] = Psnr(img, mapped);
}

void BM_Mipmaps(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<DecodedImage> levels = MakeMipmaps(Texture(), 10);
        benchmark::DoNotOptimize(levels.data());
    }
}

} // namespace

BENCHMARK(BM_EncodeDxt1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeDxt3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeDxt5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quantize)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapToSharedPalette)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mipmaps)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RefPackPackPicture8)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackPicture32)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackText)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackNoise)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackTexture32)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackTexture8)->Arg(16)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
