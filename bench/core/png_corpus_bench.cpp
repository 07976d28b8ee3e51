// The PNG encoder on every picture of a folder of SSH files: decodes every slot once, then
// encodes them all at the settings given and prints the time and the bytes, split into
// indexed and true-colour pictures. Run by hand, for example on bench's corpus of real
// pictures:
//   build/bin/make_ssh_corpus /tmp/e --mb 100 --pictures
//   build/bin/morvane_png_corpus_bench /tmp/e [--indexed-level N] [--true-level N]
//       [--indexed-filters none|subup|all] [--true-filters none|subup|all] [--runs N]
//       [--indexed-isal 0-3] [--true-isal 0-3] (ISA-L's level for the rows libdeflate takes;
//       -1 for libdeflate) [--true-isal-pixels N] (true colour from this many pixels on)
//       [--dump FILE] (one line a picture: kind, width, height, bytes of its file)

#include "ssh/ImageWriters.h"
#include "ssh/SSHFile.h"

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace morvane;

PngFilters FiltersNamed(const std::string& s) {
    if (s == "none")
        return PngFilters::None;
    if (s == "subup")
        return PngFilters::SubUp;
    if (s == "all")
        return PngFilters::All;
    if (s == "sub")
        return PngFilters::Sub;
    if (s == "up")
        return PngFilters::Up;
    if (s == "average")
        return PngFilters::Average;
    if (s == "paeth")
        return PngFilters::Paeth;
    if (s == "auto")
        return PngFilters::Auto;
    std::fprintf(stderr, "unknown filters '%s': none, sub, up, average, paeth, subup, all or auto\n", s.c_str());
    std::exit(2);
}

// Processor time of this thread: steadier than the clock on a machine shared with others.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [--indexed-level N] [--true-level N] "
                             "[--indexed-filters F] [--true-filters F] [--indexed-isal N] "
                             "[--true-isal N] [--true-isal-pixels N] [--runs N]\n", argv[0]);
        return 2;
    }
    PngSettings settings;
    int runs = 3;
    bool shuffle = false, oracle = false;
    std::string dumpPath;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--indexed-level")
            settings.indexedLevel = std::stoi(value);
        else if (flag == "--true-level")
            settings.trueColourLevel = std::stoi(value);
        else if (flag == "--indexed-isal")
            settings.indexedIsalLevel = std::stoi(value);
        else if (flag == "--true-isal")
            settings.trueColourIsalLevel = std::stoi(value);
        else if (flag == "--true-isal-pixels")
            settings.trueColourIsalPixels = std::stoul(value);
        else if (flag == "--indexed-filters")
            settings.indexedFilters = FiltersNamed(value);
        else if (flag == "--true-filters")
            settings.trueColourFilters = FiltersNamed(value);
        else if (flag == "--shuffle")
            shuffle = std::stoi(value) != 0;
        else if (flag == "--oracle")
            oracle = std::stoi(value) != 0;
        else if (flag == "--dump")
            dumpPath = value;
        else if (flag == "--runs")
            runs = std::max(1, std::stoi(value));
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && ext == ".ssh")
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<DecodedImage> pictures;
    for (const auto& f : files) {
        SSHContainer c;
        OpenSSH(f, c);
        for (std::int32_t s = 1; s <= c.count; ++s) {
            try {
                pictures.push_back(DecodeSlot(c, s));
            } catch (const std::exception&) {
            }
        }
    }

    if (shuffle) {
        // The same pictures through palettes in no useful order, as a quantizer that does not
        // sort its colours leaves them: a fixed permutation of the entries and the indices.
        std::vector<std::uint8_t> perm(256);
        for (int i = 0; i < 256; ++i)
            perm[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        std::uint32_t r = 1;
        for (int i = 255; i > 0; --i) {
            r = r * 1664525u + 1013904223u;
            std::swap(perm[static_cast<std::size_t>(i)], perm[(r >> 8) % static_cast<std::uint32_t>(i + 1)]);
        }
        for (auto& p : pictures) {
            if (!p.indexed || p.palette.size() != 256)
                continue;
            auto old = p.palette;
            for (std::size_t i = 0; i < 256; ++i)
                p.palette[perm[i]] = old[i];
            for (auto& v : p.pixels)
                v = perm[v];
        }
    }
    if (oracle) {
        // For each picture the smallest file among the filter choices, and how often each wins.
        const PngFilters all[] = {PngFilters::None, PngFilters::Sub, PngFilters::Up,
                                  PngFilters::Average, PngFilters::Paeth, PngFilters::SubUp,
                                  PngFilters::All};
        const char* names[] = {"none", "sub", "up", "average", "paeth", "subup", "all"};
        for (int k = 0; k < 2; ++k) {
            std::size_t total[7] = {}, best = 0, wins[7] = {};
            for (const auto& p : pictures) {
                if ((p.indexed ? 0 : 1) != k)
                    continue;
                std::size_t smallest = SIZE_MAX;
                int winner = 0;
                for (int f = 0; f < 7; ++f) {
                    PngSettings s = settings;
                    s.indexedFilters = s.trueColourFilters = all[f];
                    const std::size_t n = EncodePNG(p, s).size();
                    total[f] += n;
                    if (n < smallest) {
                        smallest = n;
                        winner = f;
                    }
                }
                best += smallest;
                ++wins[winner];
            }
            std::printf("%s:", k == 0 ? "indexed" : "true colour");
            for (int f = 0; f < 7; ++f)
                std::printf(" %s %zu (%zu wins)", names[f], total[f], wins[f]);
            std::printf("; best of each %zu\n", best);
        }
        return 0;
    }

    if (!dumpPath.empty()) {
        // One line a picture: its kind, size and the bytes of its file at these settings, in
        // the order of the folder's files and their slots (for comparing settings picture by
        // picture).
        std::FILE* dump = std::fopen(dumpPath.c_str(), "w");
        if (!dump) {
            std::fprintf(stderr, "cannot write %s\n", dumpPath.c_str());
            return 1;
        }
        for (const auto& p : pictures)
            std::fprintf(dump, "%s %d %d %zu\n", p.indexed ? "indexed" : "true", p.width,
                         p.height, EncodePNG(p, settings).size());
        std::fclose(dump);
    }

    // kind 0: indexed, 1: true colour
    double best[2] = {1e30, 1e30};
    std::size_t bytes[2] = {}, pixelBytes[2] = {}, count[2] = {};
    for (int run = 0; run < runs; ++run) {
        double seconds[2] = {};
        std::size_t sum[2] = {};
        for (const auto& p : pictures) {
            const int kind = p.indexed ? 0 : 1;
            const double t0 = ThreadSeconds();
            const ByteBuffer out = EncodePNG(p, settings);
            seconds[kind] += ThreadSeconds() - t0;
            sum[kind] += out.size();
            if (run == 0) {
                pixelBytes[kind] += p.pixels.size();
                ++count[kind];
            }
        }
        for (int k = 0; k < 2; ++k) {
            best[k] = std::min(best[k], seconds[k]);
            bytes[k] = sum[k];
        }
    }
    const char* names[2] = {"indexed", "true colour"};
    for (int k = 0; k < 2; ++k)
        std::printf("%-12s %5zu pictures  %8.1f ms (cpu, best of %d)  %10zu bytes  %5.1f %% of "
                    "the pixel bytes\n",
                    names[k], count[k], best[k] * 1e3, runs, bytes[k],
                    pixelBytes[k] ? 100.0 * bytes[k] / pixelBytes[k] : 0.0);
    std::printf("%-12s %5zu pictures  %8.1f ms             %10zu bytes\n", "all",
                count[0] + count[1], (best[0] + best[1]) * 1e3, bytes[0] + bytes[1]);
    return 0;
}
