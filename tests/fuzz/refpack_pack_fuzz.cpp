// libFuzzer target: the RefPack packer on any bytes. The first byte chooses the header (10, 11,
// 90, 91 FB, with or without a DBPF length in front) and the search depth; the rest is packed.
// The stream must unpack to exactly the bytes given, with the header asked for, and every
// stream cut short by one byte or more must be refused (a stream whose stop command carries
// no literal may lose it and still give the whole data).
#include "FuzzCheck.h"
#include "ssh/Compression.h"
#include "support/Errors.h"

#include <algorithm>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::uint8_t kFlags[] = {0x10, 0x11, 0x90, 0x91};
    morvane::RefPackSettings settings;
    settings.flags = kFlags[data[0] & 3];
    settings.dbpfPrefix = (data[0] & 4) != 0;
    settings.searchDepth = 1 + (data[0] >> 3) * 4;
    const std::span<const std::uint8_t> in(data + 1, size - 1);

    const morvane::ByteBuffer packed = morvane::CompressRefPack(in, settings);
    const morvane::CompressionHeader h = morvane::ReadCompressionHeader(packed);
    FUZZ_CHECK(h.compressed && h.signature == (settings.flags << 8 | 0xFB),
               "the header is the one asked for");
    FUZZ_CHECK(h.prefixSize == (settings.dbpfPrefix ? 4u : 0u),
               "the DBPF length is there when asked");
    const morvane::ByteBuffer back = morvane::Decompress(packed, "fuzz");
    FUZZ_CHECK(back.size() == in.size() && std::equal(back.begin(), back.end(), in.begin()),
               "the stream unpacks to the input");

    // Cuts: the last few bytes and a spread of earlier ones, to keep each run short.
    const bool bareStop = packed.back() == 0xFC;
    for (std::size_t cut = packed.size(); cut-- > 0;) {
        if (packed.size() - cut > 16 && cut % 97 != 0)
            continue;
        try {
            const morvane::ByteBuffer part =
                morvane::Decompress(std::span<const std::uint8_t>(packed.data(), cut), "fuzz");
            FUZZ_CHECK(bareStop && cut == packed.size() - 1 && part.size() == in.size(),
                       "only the cut of a bare stop command unpacks, to the whole data");
        } catch (const morvane::SshFormatError&) {
            // refused, as it should be
        }
    }
    return 0;
}
