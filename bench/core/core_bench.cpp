// Micro-benchmarks of the SSH reader and the BMP writer on a file built by the test
// fixtures' SSH builder. Run by hand: build/bin/morvane_core_bench.

#include "fixtures/SshBuilder.h"
#include "ssh/SHPMod.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace morvane;
namespace fx = morvane::fixtures;

// A file of `slots` slots of width x height in the temporary folder, removed at exit.
class BenchFile {
  public:
    BenchFile(const std::string& tag, int slots, int width, int height) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("morvane-bench-" + tag + "-" + std::to_string(std::random_device{}()) + ".ssh"))
                    .string();
        fx::SshSpec spec;
        for (int i = 0; i < slots; ++i)
            spec.slots.push_back(fx::ImageSlot(std::to_string(1000 + i),
                                               static_cast<std::int16_t>(width),
                                               static_cast<std::int16_t>(height)));
        bytes_ = spec.bytes();
        fx::WriteFile(path_, bytes_);
    }
    ~BenchFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::string path_;
    fx::Bytes bytes_;
};

void BM_ReadSSH(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    BenchFile file("read" + std::to_string(side), 8, side, side);
    SSHContainer c;
    for (auto _ : state) {
        ReadSSH(file.path(), c);
        benchmark::DoNotOptimize(c.slots.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadSSH)->Arg(64)->Arg(256)->Arg(512);

void BM_SaveSlotBMP(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    BenchFile file("save" + std::to_string(width), 1, static_cast<std::int16_t>(width), 256);
    SSHContainer c;
    ReadSSH(file.path(), c);
    const BmpTemplate t = LoadBmpTemplate();
    const std::string out = file.path() + ".bmp";
    for (auto _ : state) {
        WriteOutcome o = SaveSlotBMP(c, 1, out, t);
        benchmark::DoNotOptimize(o.written);
    }
    std::filesystem::remove(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.slots[0].image.data.size()));
}
// 256 and 512 are written as stored; 250 and 509 need row padding.
BENCHMARK(BM_SaveSlotBMP)->Arg(256)->Arg(512)->Arg(250)->Arg(509);

void BM_EncodeSlotBMP(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    BenchFile file("encode" + std::to_string(width), 1, static_cast<std::int16_t>(width), 256);
    SSHContainer c;
    ReadSSH(file.path(), c);
    const BmpTemplate t = LoadBmpTemplate();
    for (auto _ : state) {
        auto bytes = EncodeSlotBMP(c, 1, t);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.slots[0].image.data.size()));
}
BENCHMARK(BM_EncodeSlotBMP)->Arg(512)->Arg(509);

} // namespace

BENCHMARK_MAIN();
