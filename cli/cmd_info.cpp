// mrvn info: the header and every record of every slot.

#include "Commands.h"
#include "SlotJson.h"

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace morvane::cli {

namespace {

// The mask keeps the low byte only, so the text is always four characters, 0x00 to 0xFF, and fits
// the buffer with its end.
std::string HexByte(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

std::string Text4(const std::array<std::uint8_t, 4>& b) {
    return ListName(SlotNameText(b));
}

// Both layouts print through this function, so their record lines have the same columns. The
// caller gives the data size separately, because size in the strict layout counts the 16 header
// bytes as well.
std::string RecordLine(std::uint8_t id, std::uint32_t size, std::int16_t width, std::int16_t height,
                       const std::array<std::uint16_t, 4>& words, std::int64_t offset,
                       std::size_t dataBytes) {
    std::string line = "  record " + HexByte(id) + "\tat " + std::to_string(offset) + "\tsize " +
                       std::to_string(size) + "\t" + std::to_string(width) + " x " +
                       std::to_string(height) + "\twords";
    for (auto w : words) {
        char buf[12];
        std::snprintf(buf, sizeof buf, " %04X", static_cast<unsigned>(w));
        line += buf;
    }
    line += "\tdata " + std::to_string(dataBytes) + " bytes\n";
    return line;
}

// Joins the eight bytes into four words, low byte first: 34 12 becomes 1234. The shifts make the
// result independent of the machine's byte order.
std::array<std::uint16_t, 4> WordsOf(const std::array<std::uint8_t, 8>& extra) {
    std::array<std::uint16_t, 4> w{};
    for (std::size_t i = 0; i < 4; ++i)
        w[i] = static_cast<std::uint16_t>(extra[2 * i] | (extra[2 * i + 1] << 8));
    return w;
}

// Everything inside a file, for modders who need to see it: the header, then every record
// of every slot.
int InfoCommand(const std::string& file, bool json) {
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Headers);
    if (json) {
        // The header's fields, then "slots": each slot's name, offset, records and problem.
        nlohmann::ordered_json header = HeaderJson(c);
        // The array printed below takes the key "slots", and the object must not hold that key
        // twice.
        header.erase("slots");
        std::string before = JsonText(header);
        before.pop_back(); // the closing brace: the slots follow inside the object
        // The comma is needed only after another field: {"a":1} goes on as {"a":1,"slots": but an
        // empty object as {"slots": with no comma. The "}" handed to PrintSlotArray then closes
        // the object.
        before += header.empty() ? "\"slots\":" : ",\"slots\":";
        PrintSlotArray(
            c.entries.size(),
            [&](std::size_t k) {
                nlohmann::ordered_json slot = {{"slot", k + 1},
                                               {"name", SlotNameText(c.entries[k].name)},
                                               {"offset", c.entries[k].offset},
                                               {"records", SlotRecordsJson(c, k)}};
                // The layout is tested before the chain is touched, as chains are used for the
                // general layout only; the strict one has its blocks in c.slots.
                if (c.layout == SSHLayout::General && c.chains[k]->hasProblem())
                    slot["problem"] = SlotProblem(c, static_cast<std::int32_t>(k + 1));
                return slot;
            },
            before, "}");
        return kOk;
    }
    const bool general = c.layout == SSHLayout::General;
    std::string out;
    out += "container\t" + Text4(c.magic) + "\n";
    out += std::string("layout\t") + (general ? "records" : "three blocks and two trailers") + "\n";
    out += "compression\t" + (c.compression.empty() ? std::string("none") : c.compression) + "\n";
    out += "directory id\t" + Text4(c.directoryId) + "\n";
    out += "length\t" + std::to_string(c.fileLength) + "\n";
    out += "slots\t" + std::to_string(c.entries.size()) + "\n";
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const auto& e = c.entries[k];
        // Printed as it is read, a few KB at a time.
        if (out.size() >= 64 * 1024) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
        out += "slot " + std::to_string(k + 1) + "\t" + Text4(e.name) + "\tat " +
               std::to_string(e.offset) + "\n";
        if (!general) {
            const SSHSlot& s = c.slots[k];
            // The three blocks lie one behind the other from the slot's offset, so adding up their
            // sizes gives each position. With the slot at 256 and an image block of 1040 bytes,
            // the image has 1024 bytes of data and the palette starts at 1296; after the third
            // block, at is where the trailers begin.
            std::int64_t at = e.offset;
            for (const SSHBlock* b : {&s.image, &s.palette, &s.thirdBlock}) {
                const auto size = static_cast<std::uint32_t>(ReadUInt24(b->size));
                out +=
                    RecordLine(b->id, size, b->width, b->height, WordsOf(b->extra), at, size - 16);
                at += size;
            }
            out += "  trailers " + HexByte(s.trailerAId) + " " + HexByte(s.trailerBId) + "\tat " +
                   std::to_string(at) + "\n";
            continue;
        }
        const SSHChain& chain = *c.chains[k];
        for (const SSHRecord& r : chain.records) {
            if (RecordHeaderBytes(r.id) < 16) {
                // A long name: id and size, then the text; no width, height or words.
                const auto nul = std::find(r.data.begin(), r.data.end(), std::uint8_t{0});
                // The name ends at the first zero byte, or at the end of the data when there is
                // none, since find then returns end().
                out += "  record " + HexByte(r.id) + "\tat " + std::to_string(r.offset) +
                       "\tsize " + std::to_string(r.size) + "\tlong name " +
                       ListName(SlotNameText(std::span<const std::uint8_t>(
                           r.data.data(), static_cast<std::size_t>(nul - r.data.begin())))) +
                       "\tdata " + std::to_string(r.dataBytes) + " bytes\n";
                continue;
            }
            out += RecordLine(r.id, r.size, r.width, r.height, r.words, r.offset,
                              static_cast<std::size_t>(r.dataBytes));
            // Tested inside the record loop too, because the test above runs once a slot and one
            // slot may have a long chain of records.
            if (out.size() >= 64 * 1024) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        // The problem follows the records that could be read. It is part of what info shows and
        // leaves the status at kOk, while list gives kFailed for a slot that has a problem and no
        // image.
        if (chain.hasProblem())
            out += "  problem\t" + SlotProblem(c, static_cast<std::int32_t>(k + 1)) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kOk;
}

} // namespace

// The returned Run holds its own reference to the options, which are filled only when the command
// line is parsed.
Run AddInfo(CLI::App& program) {
    struct Options {
        std::string file;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* info = program.add_subcommand(
        "info", "Show the inside of an SSH file: container, compression, directory id, and "
                "every record of every slot");
    info->add_option("FILE", o->file, "The SSH file")->required();
    info->add_flag("--json", o->json, "The same as one JSON object");
    info->footer("Example: mrvn info tex.fsh --json");
    return [o] { return InfoCommand(o->file, o->json); };
}

} // namespace morvane::cli
