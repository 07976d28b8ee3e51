// make_ssh_corpus: writes a folder tree of SSH files for the unpack benchmark.
//
//   make_ssh_corpus DIR [--mb N] [--seed S] [--pictures]
//
// The files look like the texture packs of the games: 8-bit images of 64 x 64 to 512 x 512
// (mostly powers of two, a few other multiples of 4 and a few widths that need row
// padding), several slots per file, each with a 256-entry RGBA palette, a small third block
// and the two trailer records. A few "atlas" files hold many 512 x 512 slots, so that the
// largest file is several MB. Files lie in DIR and in folders up to three levels below it;
// about one name in five is upper case (".SSH"). Every file name is unique across the tree,
// so an unpack of the whole tree writes one BMP file per slot.
//
// The pixels are random bytes by default (the worst case for PNG); with --pictures every file
// holds 50 slots of 64 x 64 to 256 x 256 that look like real textures instead, through a
// palette of colour ramps: shading with grain and hard-edged panels, flat art, smooth shading,
// some with transparent corners (index 0, alpha 0). Every fifth such file is a PC file of
// 32-bit slots.
//
// Prints one line per figure at the end: files, slots, bytes, largest_bytes, largest_path.

#include "fixtures/SshBuilder.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using morvane::fixtures::Bytes;
using morvane::fixtures::SlotSpec;
using morvane::fixtures::SshSpec;
namespace fs = std::filesystem;

// xorshift64*: fast, and the same corpus for the same seed on every machine.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    void fill(Bytes& out, std::size_t n) {
        out.resize(n);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v = next();
            for (int b = 0; b < 8; ++b)
                out[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        for (std::uint64_t v = next(); i < n; ++i, v >>= 8)
            out[i] = static_cast<std::uint8_t>(v);
    }

  private:
    std::uint64_t state_;
};

int Side(Random& rng, bool allowOdd) {
    static const int kPowers[] = {64, 128, 256, 512};
    static const int kOthers[] = {96, 160, 192, 320, 384, 448};
    static const int kOdd[] = {65, 90, 127, 250, 333, 509};
    const int roll = rng.below(100);
    if (allowOdd && roll < 3)
        return kOdd[rng.below(6)];
    if (roll < 12)
        return kOthers[rng.below(6)];
    return kPowers[rng.below(4)];
}

SlotSpec MakeSlot(Random& rng, const std::string& name, int width, int height) {
    SlotSpec s;
    s.name = name;
    s.image.id = 0x7B; // 8-bit indexed
    s.image.width = static_cast<std::int16_t>(width);
    s.image.height = static_cast<std::int16_t>(height);
    rng.fill(s.image.data, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    s.palette.id = 0x21;
    s.palette.width = 256;
    s.palette.height = 1;
    rng.fill(s.palette.data, 1024);
    for (std::size_t e = 0; e < 256; ++e)
        s.palette.data[4 * e + 3] = 0x80; // PS2 alpha: 0x80 is opaque
    s.third.id = 0x6F;
    rng.fill(s.third.data, 16);
    s.trailers.assign(32, 0);
    s.trailers[0] = 0x70;
    s.trailers[16] = 0x69;
    return s;
}

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A random grid of `cells` x `cells` values, read back bilinearly: smooth from pixel to pixel.
class SmoothField {
  public:
    SmoothField(Random& rng, int cells) : cells_(cells), v_((cells + 1) * (cells + 1)) {
        for (auto& x : v_)
            x = rng.below(256);
    }
    int at(int x, int y, int w, int h) const {
        const int fx = x * cells_ * 256 / w, fy = y * cells_ * 256 / h;
        const int cx = fx >> 8, cy = fy >> 8, tx = fx & 255, ty = fy & 255;
        auto g = [&](int i, int j) { return v_[static_cast<std::size_t>(j * (cells_ + 1) + i)]; };
        const int top = g(cx, cy) * (256 - tx) + g(cx + 1, cy) * tx;
        const int bottom = g(cx, cy + 1) * (256 - tx) + g(cx + 1, cy + 1) * tx;
        return (top * (256 - ty) + bottom * ty) >> 16;
    }

  private:
    int cells_;
    std::vector<int> v_;
};

SlotSpec MakePictureSlot(Random& rng, const std::string& name, int width, int height) {
    SlotSpec s = MakeSlot(rng, name, width, height);
    // The palette: entry 0 transparent, then ramps between a few key colours, as a quantizer
    // that sorts its colours leaves them.
    int keys[4][3];
    for (auto& k : keys)
        for (int& c : k)
            c = rng.below(256);
    for (int e = 0; e < 256; ++e) {
        const int seg = Clamp((e - 1) / 85, 0, 2), t = (e - 1) - 85 * seg;
        for (int c = 0; c < 3; ++c)
            s.palette.data[static_cast<std::size_t>(4 * e + c)] =
                static_cast<std::uint8_t>((keys[seg][c] * (85 - t) + keys[seg + 1][c] * t) / 85);
        s.palette.data[static_cast<std::size_t>(4 * e + 3)] = e == 0 ? 0x00 : 0x80;
    }
    // Half the slots are shaded textures with grain, a third flat art (shapes of one colour
    // with an outline on a transparent or plain ground: menus, icons, fonts), the rest smooth
    // shading without grain (skies, glows).
    const int kind = rng.below(6);
    std::uint8_t* p = s.image.data.data();
    if (kind == 3 || kind == 4) {
        std::fill(p, p + width * height,
                  static_cast<std::uint8_t>(rng.below(2) ? 0 : 1 + rng.below(255)));
        const int shapes = 3 + rng.below(12);
        for (int k = 0; k < shapes; ++k) {
            const int cx = rng.below(width), cy = rng.below(height);
            const int rx = 2 + rng.below(width / 3), ry = 2 + rng.below(height / 3);
            const bool disc = rng.below(2) == 0;
            const int fill = 1 + rng.below(254);
            for (int y = std::max(0, cy - ry); y < std::min(height, cy + ry); ++y)
                for (int x = std::max(0, cx - rx); x < std::min(width, cx + rx); ++x) {
                    const int dx = x - cx, dy = y - cy;
                    const int in = disc ? dx * dx * ry * ry + dy * dy * rx * rx - rx * rx * ry * ry
                                        : std::max(std::abs(dx) - rx, std::abs(dy) - ry);
                    if (in > 0)
                        continue;
                    const bool edge = disc ? in > -2 * rx * ry * std::min(rx, ry) : in > -2;
                    p[y * width + x] = static_cast<std::uint8_t>(edge ? fill + 1 : fill);
                }
        }
        return s;
    }
    const SmoothField coarse(rng, 3), fine(rng, 9);
    const int grain = kind == 5 ? 0 : 1 + rng.below(3);
    const bool sprite = rng.below(3) == 0;
    const int panel = 8 << rng.below(3), panelIndex = 1 + rng.below(255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, ++p) {
            const int dx = 2 * x - width, dy = 2 * y - height;
            if (sprite && dx * dx + dy * dy > width * height) {
                *p = 0;
                continue;
            }
            if (kind != 5 && (x / panel + 2 * (y / panel)) % 7 == 0) {
                *p = static_cast<std::uint8_t>(panelIndex);
                continue;
            }
            const int v = (3 * coarse.at(x, y, width, height) + fine.at(x, y, width, height)) / 4 +
                          rng.below(2 * grain + 1) - grain;
            *p = static_cast<std::uint8_t>(Clamp(v, 1, 255));
        }
    return s;
}

// The slots' pictures as a PC ("SHPI") file of 32-bit records, B, G, R, A a pixel, each slot
// one record; index 0 is transparent.
Bytes TrueColourFile(const SshSpec& spec) {
    using morvane::fixtures::PutLE;
    std::vector<Bytes> records;
    for (const SlotSpec& slot : spec.slots) {
        const int w = slot.image.width, h = slot.image.height;
        Bytes r;
        r.push_back(0x7D);
        PutLE(r, 16 + static_cast<std::uint64_t>(w) * h * 4, 3);
        PutLE(r, static_cast<std::uint16_t>(w), 2);
        PutLE(r, static_cast<std::uint16_t>(h), 2);
        r.resize(16, 0);
        for (std::uint8_t index : slot.image.data) {
            const std::uint8_t* e = slot.palette.data.data() + 4 * index;
            r.insert(r.end(), {e[2], e[1], e[0], static_cast<std::uint8_t>(index ? 255 : 0)});
        }
        records.push_back(std::move(r));
    }
    Bytes out{'S', 'H', 'P', 'I'};
    std::size_t at = 16 + 8 * records.size();
    Bytes directory;
    for (std::size_t k = 0; k < records.size(); ++k) {
        Bytes name(spec.slots[k].name.begin(), spec.slots[k].name.end());
        name.resize(4, 0);
        directory.insert(directory.end(), name.begin(), name.end());
        PutLE(directory, at, 4);
        at += records[k].size();
    }
    PutLE(out, at, 4);
    PutLE(out, records.size(), 4);
    out.insert(out.end(), {'G', '3', '5', '7'});
    out.insert(out.end(), directory.begin(), directory.end());
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Names are unique within a file (a numbered name when a word is taken), so that no slot's
// BMP file replaces another's.
std::string SlotName(Random& rng, int index, const std::set<std::string>& taken) {
    static const char* kWords[] = {"logo", "btn", "bg", "font", "icon", "tex", "sky", "car"};
    char buf[16];
    if (rng.below(4) == 0) {
        std::snprintf(buf, sizeof buf, "%.3s%d", kWords[rng.below(8)], index % 10);
        if (!taken.count(buf))
            return buf;
    }
    std::snprintf(buf, sizeof buf, "%04d", index);
    return buf;
}

std::vector<fs::path> MakeFolders(const fs::path& root, Random& rng) {
    std::vector<fs::path> folders{root};
    for (int a = 0; a < 4; ++a) {
        fs::path area = root / ("area" + std::to_string(a));
        folders.push_back(area);
        const int sets = 2 + rng.below(3);
        for (int s = 0; s < sets; ++s) {
            fs::path set = area / (s % 2 ? "SET" + std::to_string(s) : "set" + std::to_string(s));
            folders.push_back(set);
            if (rng.below(2) == 0)
                folders.push_back(set / "part0");
        }
    }
    for (const auto& f : folders)
        fs::create_directories(f);
    return folders;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes a folder tree of SSH files for the unpack benchmark.", "make_ssh_corpus"};
    std::string rootText;
    std::int64_t megabytes = 200;
    std::uint64_t seed = 1;
    bool pictures = false;
    app.add_option("DIR", rootText, "folder to fill (made when missing)")->required();
    app.add_option("--mb", megabytes, "about this many MB of SSH files in all")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40))
        ->capture_default_str();
    app.add_option("--seed", seed, "seed of the generator: the same seed, the same corpus")
        ->capture_default_str();
    app.add_flag("--pictures", pictures,
                 "files of 50 texture-like slots of 64 x 64 to 256 x 256 instead of random bytes");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    const fs::path root = rootText;
    const std::int64_t targetBytes = megabytes * 1024 * 1024;

    Random rng(seed);
    const std::vector<fs::path> folders = MakeFolders(root, rng);
    std::int64_t total = 0, largest = 0;
    int files = 0, slots = 0;
    std::string largestPath;
    while (total < targetBytes) {
        SshSpec spec;
        const bool atlas = !pictures && rng.below(50) == 0;
        const int count = pictures ? 50 : atlas ? 24 + rng.below(17) : 1 + rng.below(12);
        std::set<std::string> names;
        for (int k = 0; k < count; ++k) {
            const std::string slotName = SlotName(rng, k, names);
            names.insert(slotName);
            if (pictures) {
                static const int kSides[] = {64, 96, 128, 160, 192, 256};
                const int w = kSides[rng.below(6)], h = kSides[rng.below(6)];
                spec.slots.push_back(MakePictureSlot(rng, slotName, w, h));
                continue;
            }
            const int w = atlas ? 512 : Side(rng, true);
            const int h = atlas ? 512 : Side(rng, false);
            spec.slots.push_back(MakeSlot(rng, slotName, w, h));
        }
        // Every fifth file of pictures is a PC file of 32-bit slots: the same pictures through
        // their palettes, as B, G, R, A.
        const Bytes bytes = pictures && files % 5 == 4 ? TrueColourFile(spec) : spec.bytes();
        char name[32];
        const bool upper = rng.below(5) == 0;
        std::snprintf(name, sizeof name, upper ? "TEX%05d.SSH" : "tex%05d.ssh", files);
        const fs::path path =
            folders[static_cast<std::size_t>(rng.below(static_cast<int>(folders.size())))] / name;
        morvane::fixtures::WriteFile(path.string(), bytes);
        if (fs::file_size(path) != bytes.size()) {
            std::fprintf(stderr, "make_ssh_corpus: %s: could not be written\n",
                         path.string().c_str());
            return 1;
        }
        ++files;
        slots += count;
        total += static_cast<std::int64_t>(bytes.size());
        if (static_cast<std::int64_t>(bytes.size()) > largest) {
            largest = static_cast<std::int64_t>(bytes.size());
            largestPath = path.string();
        }
    }
    std::printf("files %d\nslots %d\nbytes %lld\nlargest_bytes %lld\nlargest_path %s\n", files,
                slots, static_cast<long long>(total), static_cast<long long>(largest),
                largestPath.c_str());
    return 0;
}
