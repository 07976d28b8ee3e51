// Micro-benchmarks of the picture encoders: PNG at several deflate levels and filter choices
// against the two BMP writers, on a 1024 x 1024 RGBA and a 256 x 256 indexed picture.
// Run by hand: build/bin/morvane_writers_bench. Each PNG run reports the file's size as a
// share of the pixel bytes ("ratio").

#include "ssh/ImageWriters.h"
#include "support/Platform.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace morvane;

// A small, fixed pseudo-random sequence, so that every run encodes the same picture.
struct Lcg {
    std::uint32_t s = 12345;
    std::uint8_t next(int range) {
        s = s * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>((s >> 24) % static_cast<std::uint32_t>(range));
    }
};

// Like a game texture: smooth shading with grain, hard-edged panels, and an alpha channel
// that is opaque in a disc, fades at its rim and is 0 outside.
DecodedImage TextureRgba(int side) {
    DecodedImage img;
    img.width = side;
    img.height = side;
    img.pixels.resize(static_cast<std::size_t>(side) * side * 4);
    Lcg rng;
    const double c = side / 2.0;
    std::uint8_t* p = img.pixels.data();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x, p += 4) {
            const bool panel = ((x / 64) + (y / 64)) % 3 == 0;
            const int grain = rng.next(9) - 4;
            p[0] = static_cast<std::uint8_t>(std::clamp((x * 255) / side + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp((y * 255) / side + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(panel ? 200 : std::clamp(128 + grain, 0, 255));
            const double r = std::hypot(x - c, y - c) / c;
            p[3] = r < 0.9 ? 255 : r < 1.0 ? static_cast<std::uint8_t>((1.0 - r) * 2550) : 0;
        }
    return img;
}

// The same kind of picture through a 256-entry palette, as an 8-bit slot holds it.
DecodedImage TextureIndexed(int side) {
    DecodedImage img;
    img.width = side;
    img.height = side;
    img.indexed = true;
    for (int i = 0; i < 256; ++i)
        img.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i / 2),
                               static_cast<std::uint8_t>(i < 8 ? 0 : 255)});
    img.pixels.resize(static_cast<std::size_t>(side) * side);
    Lcg rng;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int base = ((x / 16) * 16 + y) % 248 + 8;
            img.pixels[static_cast<std::size_t>(y) * side + x] =
                static_cast<std::uint8_t>(((x / 32 + y / 32) % 5 == 0) ? 0 : base + rng.next(3));
        }
    return img;
}

const DecodedImage& Rgba1024() {
    static const DecodedImage img = TextureRgba(1024);
    return img;
}
const DecodedImage& Indexed256() {
    static const DecodedImage img = TextureIndexed(256);
    return img;
}

constexpr PngFilters kFilters[] = {PngFilters::None, PngFilters::SubUp, PngFilters::All};

// Args: deflate level, filter choice (0 none, 1 sub/up, 2 all).
void RunPng(benchmark::State& state, const DecodedImage& img) {
    PngSettings s;
    s.indexedLevel = s.trueColourLevel = static_cast<int>(state.range(0));
    s.trueColourFilters = s.indexedFilters = kFilters[state.range(1)];
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = EncodePNG(img, s);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(img.pixels.size()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(img.pixels.size());
}

void PngArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"level", "filters"});
    for (int level : {1, 2, 3, 4, 6})
        for (int filters : {0, 1, 2})
            b->Args({level, filters});
    b->Args({0, 0}); // stored
    b->Unit(benchmark::kMillisecond);
}

void BM_PngRgba1024(benchmark::State& state) {
    RunPng(state, Rgba1024());
}
BENCHMARK(BM_PngRgba1024)->Apply(PngArgs);

void BM_PngIndexed256(benchmark::State& state) {
    RunPng(state, Indexed256());
}
BENCHMARK(BM_PngIndexed256)->Apply(PngArgs)->Unit(benchmark::kMicrosecond);

void BM_PngDefaultRgba1024(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = EncodePNG(Rgba1024());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PngDefaultRgba1024)->Unit(benchmark::kMillisecond);

void BM_PngDefaultIndexed256(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = EncodePNG(Indexed256());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PngDefaultIndexed256)->Unit(benchmark::kMicrosecond);

void BM_RgbaBMP1024(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = EncodeRgbaBMP(Rgba1024());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_RgbaBMP1024)->Unit(benchmark::kMillisecond);

void BM_IndexedBMP256(benchmark::State& state) {
    const BmpTemplate t = LoadBmpTemplate();
    for (auto _ : state) {
        auto bytes = EncodeIndexedBMP(Indexed256(), t);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_IndexedBMP256)->Unit(benchmark::kMicrosecond);

// Encoding and writing the file, as an export does: the file is written under a temporary
// name and renamed into place.
template <typename Encode> void RunWrite(benchmark::State& state, Encode encode) {
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("morvane-bench-writer-" + std::to_string(std::random_device{}()) + ".out"))
            .string();
    for (auto _ : state) {
        const ByteBuffer bytes = encode();
        platform::OutputFile file(path);
        file.write(bytes.data(), bytes.size());
        if (!file.close())
            state.SkipWithError(file.error().c_str());
    }
    std::filesystem::remove(path);
}

void BM_WriteRgbaBMPFile1024(benchmark::State& state) {
    RunWrite(state, [] { return EncodeRgbaBMP(Rgba1024()); });
}
BENCHMARK(BM_WriteRgbaBMPFile1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePngFile1024(benchmark::State& state) {
    RunWrite(state, [] { return EncodePNG(Rgba1024()); });
}
BENCHMARK(BM_WritePngFile1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteIndexedBMPFile256(benchmark::State& state) {
    const BmpTemplate t = LoadBmpTemplate();
    RunWrite(state, [&] { return EncodeIndexedBMP(Indexed256(), t); });
}
BENCHMARK(BM_WriteIndexedBMPFile256)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WritePngFile256(benchmark::State& state) {
    RunWrite(state, [] { return EncodePNG(Indexed256()); });
}
BENCHMARK(BM_WritePngFile256)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
