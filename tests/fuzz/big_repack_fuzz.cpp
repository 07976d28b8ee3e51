// libFuzzer target for the BIG writer packing like an original, through RepackBIG on a file
// written from the input. Any bytes give an archive or an error of the archive or of a file;
// nothing else may escape. With no member replaced, the archive written is the input byte for
// byte. With the first member replaced by four bytes, the archive written is read back by the
// directory reader of impbig.exe, which finds the same members in the same order, the one
// replaced (and every member of its name) with those bytes.

#include "BigArchive.h"
#include "FuzzCheck.h"
#include "support/Errors.h"
#include "support/Progress.h"
#include "unpack/PackBIG.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Normal(std::string name) {
    for (char& c : name)
        if (c == '/')
            c = '\\';
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("morvane-repack-fuzz-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(p);
        static std::string removed = p.string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return p.string();
    }();
    const std::string orig = folder + "/orig.big", out = folder + "/out.big",
                      bytes = folder + "/new.bytes";
    Write(orig, data, size);
    const std::uint8_t four[4] = {1, 2, 3, 4};
    Write(bytes, four, sizeof four);
    morvane::NullProgress progress;
    morvane::BigPackOptions options;
    options.replace = true;
    try {
        morvane::RepackBIG(orig, {}, out, options, progress);
    } catch (const morvane::MorvaneError&) {
        return 0;
    }
    const std::vector<std::uint8_t> in(data, data + size);
    FUZZ_CHECK(Read(out) == in, "an archive repacked with nothing replaced is the original");

    const impbig::BigDirectory before = impbig::ParseBigDirectory(in);
    if (before.entries.empty())
        return 0;
    try {
        morvane::RepackBIG(orig, {{0, bytes}}, out, options, progress);
    } catch (const morvane::MorvaneError&) {
        return 0; // past the format's limits
    }
    const std::vector<std::uint8_t> written = Read(out);
    const impbig::BigDirectory after = impbig::ParseBigDirectory(written);
    FUZZ_CHECK(after.entries.size() == before.entries.size(), "every member is kept");
    const std::string replaced = Normal(before.entries[0].name);
    // Members of one name that share one file keep their bytes when one of them already held
    // the file's bytes (as after an unpack).
    bool held = false;
    for (const auto& b : before.entries)
        held = held || (Normal(b.name) == replaced && b.size == 4 &&
                        std::equal(four, four + 4, in.begin() + b.offset));
    for (std::size_t i = 0; i < after.entries.size(); ++i) {
        const auto& a = after.entries[i];
        FUZZ_CHECK(a.name == before.entries[i].name, "the order and the spellings are kept");
        if (Normal(a.name) == replaced && !held) {
            FUZZ_CHECK(a.size == 4 && std::equal(four, four + 4, written.begin() + a.offset),
                       "a member of the replaced name holds the new bytes");
        }
    }
    return 0;
}
