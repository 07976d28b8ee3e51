/*
 * Copies or rebuilds palette files: one routine streams a source of any length, another fills a
 * fixed 1024-byte table in memory, and a pair generates and saves a test palette. The converters
 * open the source first, so a missing one leaves the target alone, and writers close the target
 * before Outcome turns its state into the result. The warning reads the source on its own and
 * changes nothing the converters do.
 */
#include "PaletteTools.h"

#include "ssh/PaletteOrder.h"
#include "support/Errors.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>

namespace morvane {

namespace {
constexpr std::size_t kChunk = 64 * 1024; // a multiple of 4: chunks hold whole entries

// Asked after close(), so the result covers the whole write.
WriteOutcome Outcome(const platform::OutputFile& file, const std::string& path) {
    if (file.ok())
        return {};
    return {false, path + ": " + file.error()};
}
} // namespace

std::string PaletteSourceWarning(const std::string& path, PaletteTool tool) {
    std::int64_t size = 0;
    std::array<std::uint8_t, 4> head{};
    std::size_t got = 0;
    try {
        platform::InputFile source(path);
        size = source.size();
        got = source.readAt(0, head.data(), head.size());
    } catch (const MorvaneError&) {
        return {};
    }
    const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    // The signatures come before the size rules, so a container is named even when its size would
    // suit a palette. A file shorter than 4 bytes goes on to the size rules. The fourth byte is
    // not tested, only shown.
    if (got == 4 && head[0] == 'S' && head[1] == 'H' && head[2] == 'P')
        return path + ": an SSH image container (" + std::string(head.begin(), head.end()) +
               "), not a palette: its bytes were taken as colours";
    if (got == 4 && head[0] == 'B' && head[1] == 'I' && head[2] == 'G')
        return path + ": a BIG archive, not a palette: its bytes were taken as colours";
    if (tool == PaletteTool::ConvertPS2) {
        if (size > 1024)
            return path + ": " + bytes +
                   " where a PS2 palette has 1024 (256 colours): only the first 1024 were used";
        // A 10-byte source gives 10 / 4 = 2 colours and 254 zero entries.
        if (size < 1024)
            return path + ": " + bytes + " where a PS2 palette has 1024 (256 colours): " +
                   std::to_string(size / 4) + " colours, the other " +
                   std::to_string(256 - size / 4) + " are zero";
        return {};
    }
    if (size % 4 != 0)
        return path + ": " + bytes + ", not whole 4-byte entries: the last " +
               std::to_string(size % 4) + " left out";
    return {};
}

WriteOutcome SortPal(const std::string& p, const std::string& pn) {
    platform::InputFile source(p); // throws before the target is touched
    platform::OutputFile target(pn);
    // Rounds down to whole entries: of 10 bytes, 8 are copied.
    const std::int64_t end = source.size() / 4 * 4;
    ByteBuffer buffer(kChunk);
    std::int64_t offset = 0;
    while (offset < end && target.ok()) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, end - offset));
        std::size_t got = 0;
        try {
            got = source.readAt(offset, buffer.data(), n);
        } catch (const MorvaneError& e) {
            target.discard(); // the old target stays as it was
            return {false, e.what()};
        }
        // A short read can end inside an entry; dropping the partial one keeps offset on an entry
        // boundary, and the next pass reads that entry again.
        got -= got % 4;
        if (got == 0)
            break; // the source became shorter since it was opened
        for (std::size_t i = 0; i < got; i += 4)
            std::swap(buffer[i], buffer[i + 2]);
        target.write(buffer.data(), got);
        offset += static_cast<std::int64_t>(got);
    }
    target.close();
    return Outcome(target, pn);
}

WriteOutcome ConvertPal(const std::string& p, const std::string& pn, std::int16_t FlipRGB) {
    platform::InputFile source(p);
    std::array<std::uint8_t, 1024> table{}; // zero for every entry the source lacks
    std::array<std::uint8_t, 1024> in{};
    const std::int64_t entries = std::min<std::int64_t>(source.size() / 4, 256);
    std::size_t got = 0;
    try {
        got = source.readAt(0, in.data(), static_cast<std::size_t>(entries * 4));
    } catch (const MorvaneError& e) {
        return {false, e.what()}; // before the target is touched
    }
    for (std::size_t n = 0; n + 4 <= got; n += 4) {
        std::uint8_t b[4] = {in[n], in[n + 1], in[n + 2], in[n + 3]};
        if (FlipRGB == -1)
            std::swap(b[0], b[2]);
        // Entries move whole: entry 8, at byte 32, goes to place 16, at byte 64, and entry 16 goes
        // to place 8.
        const int d = LinearPaletteIndex(static_cast<int>(n / 4));
        std::copy(b, b + 4, table.begin() + 4 * d);
    }
    platform::OutputFile target(pn);
    target.write(table.data(), table.size());
    target.close();
    return Outcome(target, pn);
}

ByteBuffer BuildTestPalette() {
    ByteBuffer buffer;
    buffer.reserve(kTestPaletteSize);
    for (int a = 0; a < 128; ++a)
        for (int b = 0; b < 128; ++b)
            for (int c = 0; c < 128; ++c) {
                // The triple (a, b, c) starts at byte 3 * (16384 * a + 128 * b + c), so (1, 0, 2)
                // is at 49158.
                buffer.push_back(static_cast<std::uint8_t>(a));
                buffer.push_back(static_cast<std::uint8_t>(b));
                buffer.push_back(static_cast<std::uint8_t>(c));
            }
    return buffer;
}

WriteOutcome WriteTestPalette(const std::string& path, const ByteBuffer& buffer) {
    platform::OutputFile target(path);
    target.write(buffer.data(), buffer.size());
    target.close();
    return Outcome(target, path);
}

} // namespace morvane
