// Writes the hostile files of tests/fixtures/HostileFiles.h into a folder, for the tests that
// run mrvn on them under a memory limit:
//   write_hostile_files FOLDER NAME...
// NAME is one of the files below; each is written as FOLDER/NAME.

#include "fixtures/HostileFiles.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace morvane;
using namespace morvane::fixtures;

int main(int argc, char** argv) {
    const std::map<std::string, std::function<ByteBuffer()>> files{
        {"decodes_past_2_gib.fsh", DecodesPast2GiB},
        {"tiny_file_huge_picture.fsh", TinyFileHugePicture},
        {"shared_huge_picture.fsh", SharedHugePicture},
        {"shared_small_picture.fsh", [] { return SharedSmallPicture(1000); }},
        {"many_entries_refpack.fsh", [] { return ManyEntriesRefPack(2'000'000); }},
        {"many_stray_entries_refpack.fsh", [] { return ManyEntriesRefPack(2'000'000, true); }},
        {"many_entries.fsh", [] { return ManyEntries(1'000'000); }},
        {"distinct_entries.fsh", [] { return DistinctEntries(500'000); }},
        {"many_records.fsh", [] { return ManyRecords(1'000'000); }},
        // Legitimate, if large: a DXT1 picture of 8192 x 4096 (16 MiB stored, 128 MiB once
        // decoded) from 64 KiB of packed pixels.
        {"large_picture.fsh", [] { return CompressedDxt1File(8192, 4096, 1, 64 * 1024); }},
    };
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_hostile_files FOLDER NAME...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const auto it = files.find(argv[i]);
        if (it == files.end()) {
            std::fprintf(stderr, "write_hostile_files: no file %s\n", argv[i]);
            return 2;
        }
        const ByteBuffer bytes = it->second();
        const std::string path = std::string(argv[1]) + "/" + argv[i];
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f))
            return 1;
    }
    return 0;
}
