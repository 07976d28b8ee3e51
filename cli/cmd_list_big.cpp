// mrvn list-big: the members of a BIG archive, one a line.

#include "Commands.h"
#include "SlotJson.h"

#include "unpack/PackBIG.h"

#include <cstdio>
#include <memory>

namespace morvane::cli {

namespace {

// A name as UTF-8 text. Names are bytes: valid UTF-8 stays as it is, any other byte is read
// through Windows-1252 (the code page the games' names were written in), so that no name
// becomes a replacement character.
std::string Utf8Name(std::string_view text) {
    static constexpr const char* k1252[32] = {
        "\u20ac", "\u0081", "\u201a", "\u0192", "\u201e", "\u2026", "\u2020", "\u2021",
        "\u02c6", "\u2030", "\u0160", "\u2039", "\u0152", "\u008d", "\u017d", "\u008f",
        "\u0090", "\u2018", "\u2019", "\u201c", "\u201d", "\u2022", "\u2013", "\u2014",
        "\u02dc", "\u2122", "\u0161", "\u203a", "\u0153", "\u009d", "\u017e", "\u0178"};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence that starts here, or 0.
        std::size_t n = u < 0x80                ? 1
                        : u >= 0xC2 && u <= 0xDF ? 2
                        : u >= 0xE0 && u <= 0xEF ? 3
                        : u >= 0xF0 && u <= 0xF4 ? 4
                                                 : 0;
        if (n > 1) {
            if (i + n > text.size())
                n = 0;
            for (std::size_t k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    n = 0;
            const auto u1 = n > 0 ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((u == 0xE0 && u1 < 0xA0) || (u == 0xED && u1 > 0x9F) || (u == 0xF0 && u1 < 0x90) ||
                (u == 0xF4 && u1 > 0x8F))
                n = 0; // overlong, a surrogate, or past U+10FFFF
        }
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            if (u < 0xA0) {
                out += k1252[u - 0x80];
            } else {
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
            ++i;
        }
    }
    return out;
}

int ListBigCommand(const std::string& archive, bool json) {
    const BigArchiveInfo info = ReadBigArchive(archive);
    if (json) {
        nlohmann::ordered_json head;
        head["archive"] = Utf8Name(archive);
        head["format"] = info.magic;
        head["length"] = info.fileSize;
        head["length_field"] = info.lengthField;
        head["header_end"] = info.headerEnd;
        std::string before = JsonText(head);
        before.pop_back(); // the closing brace: the members go inside
        PrintSlotArray(
            info.members.size(),
            [&](std::size_t k) {
                const auto& m = info.members[k];
                nlohmann::ordered_json j;
                j["name"] = Utf8Name(m.name);
                j["offset"] = m.offset;
                j["size"] = m.size;
                return j;
            },
            before + ",\"members\":", "}");
        return std::fflush(stdout) == 0 ? kOk : kFailed;
    }
    std::string out;
    for (const auto& m : info.members) {
        out += ListName(m.name);
        out += '\t';
        out += std::to_string(m.offset);
        out += '\t';
        out += std::to_string(m.size);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

} // namespace

Run AddListBig(CLI::App& program) {
    struct Options {
        std::string archive;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* list = program.add_subcommand(
        "list-big", "List the members of a BIG archive: name, offset, size, one a line, in the "
                    "order of its directory");
    list->add_option("ARCHIVE", o->archive, "The BIG archive")->required();
    list->add_flag("--json", o->json,
                   "One JSON object: format, length, length field's byte order, header end and "
                   "the members");
    list->footer("Example: mrvn list-big fe.big");
    return [o] { return ListBigCommand(o->archive, o->json); };
}

} // namespace morvane::cli
