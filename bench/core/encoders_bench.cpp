// The encoders that pack writes with: RefPack packing (MB/s of input, and the ratio beside the
// test encoder's greedy stream of the same data, as a stand-in for the stream a file came
// with). Run by hand: build/bin/morvane_encoders_bench.

#include "fixtures/RefPackBuilder.h"
#include "ssh/Compression.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK(BM_RefPackPackPicture8)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackPicture32)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackText)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefPackPackNoise)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
