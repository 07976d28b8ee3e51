// mrvn list: one line per slot.

#include "Commands.h"

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <cstdio>
#include <memory>

namespace morvane::cli {

namespace {

int ListCommand(const std::string& file) {
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Headers);
    const bool general = c.layout == SSHLayout::General;
    std::string out;
    int status = kOk;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(c.entries.size()); ++i) {
        const auto& e = c.entries[static_cast<std::size_t>(i)];
        const auto& s = c.slots[static_cast<std::size_t>(i)];
        out += std::to_string(i + 1);
        out += '\t';
        out += ListName(SlotNameText(e.name));
        out += '\t';
        out += std::to_string(e.offset);
        out += '\t';
        out += std::to_string(s.image.width);
        out += '\t';
        out += std::to_string(s.image.height);
        if (general) {
            // A file of the general layout says more: pixel type, palette colours, smaller
            // levels and the long name.
            const SlotInfo info = DescribeSlot(c, i + 1);
            out += '\t';
            out += info.pixelType;
            out += '\t';
            out += info.paletteColours < 0 ? "-" : std::to_string(info.paletteColours);
            out += '\t';
            out += std::to_string(info.mipmaps);
            out += '\t';
            out += ListName(info.longName);
            const auto& chain = *c.chains[static_cast<std::size_t>(i)];
            if (!info.hasImage && !chain.problem.empty()) {
                Report(file + ": slot " + std::to_string(i + 1) + ": " + chain.problem);
                status = kFailed;
            }
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

} // namespace

Run AddList(CLI::App& program) {
    auto file = std::make_shared<std::string>();
    auto* list = program.add_subcommand(
        "list", "List the slots of an SSH file: number, name, offset, width, height; for files "
                "of the record layout also pixel type, palette colours, mipmaps, long name");
    list->add_option("FILE", *file, "The SSH file")->required();
    list->footer("Example: mrvn list tex.ssh");
    return [file] { return ListCommand(*file); };
}

} // namespace morvane::cli
