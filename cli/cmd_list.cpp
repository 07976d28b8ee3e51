// mrvn list: one line per slot.

#include "Commands.h"
#include "SlotJson.h"

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <cstdio>
#include <memory>

namespace morvane::cli {

namespace {

// header and json are never both set from the command line: AddList lets the two flags exclude
// each other, since a line of column names would spoil the JSON.
struct Options {
    std::string file;
    bool header = false, json = false;
};

// The slots whose records could not be read to the end: told on stderr, the status 1.
int ReportProblems(const SSHContainer& c, const std::string& file) {
    int status = kOk;
    // Only the general layout has chains to look through; a strict file ends here with kOk.
    if (c.layout != SSHLayout::General)
        return status;
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const auto& chain = *c.chains[k];
        // A chain that broke off after its image was found is passed over; only a slot left
        // without an image counts as failed.
        if (chain.image < 0 && chain.hasProblem()) {
            Report(file + ": slot " + std::to_string(k + 1) + ": " +
                   SlotProblem(c, static_cast<std::int32_t>(k + 1)));
            status = kFailed;
        }
    }
    return status;
}

// The JSON form prints the whole array and then reports the problems, the table reports them while
// its rows are made. In both a bad slot is still listed, and only the status and the reports tell
// of it.
int ListCommand(const Options& o) {
    const std::string& file = o.file;
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Headers);
    if (o.json) {
        PrintSlotArray(c.entries.size(), [&](std::size_t k) { return SlotJson(c, k); });
        return ReportProblems(c, file);
    }
    const bool general = c.layout == SSHLayout::General;
    std::string out;
    // These names must match the fields appended below in order and number: nine columns for the
    // general layout, five for the strict one.
    if (o.header)
        out += general ? "slot\tname\toffset\twidth\theight\ttype\tcolours\tmipmaps\tlong name\n"
                       : "slot\tname\toffset\twidth\theight\n";
    int status = kOk;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(c.entries.size()); ++i) {
        const auto& e = c.entries[static_cast<std::size_t>(i)];
        // The slot functions take 1-based numbers, while entries and chains are indexed from 0:
        // the row for i = 0 asks for slot 1.
        const auto [width, height] = SlotPictureSize(c, i + 1);
        out += std::to_string(i + 1);
        out += '\t';
        out += ListName(SlotNameText(e.name));
        out += '\t';
        out += std::to_string(e.offset);
        out += '\t';
        out += std::to_string(width);
        out += '\t';
        out += std::to_string(height);
        if (general) {
            // A file of the general layout says more: pixel type, palette colours, smaller
            // levels and the long name.
            const SlotInfo info = DescribeSlot(c, i + 1);
            out += '\t';
            out += info.pixelType;
            out += '\t';
            // A negative count prints as "-", which keeps it apart from a real 0 and leaves no
            // empty column.
            out += info.paletteColours < 0 ? "-" : std::to_string(info.paletteColours);
            out += '\t';
            out += std::to_string(info.mipmaps);
            out += '\t';
            out += ListName(info.longName);
            const auto& chain = *c.chains[static_cast<std::size_t>(i)];
            if (!info.hasImage && chain.hasProblem()) {
                Report(file + ": slot " + std::to_string(i + 1) + ": " + SlotProblem(c, i + 1));
                // The loop goes on, so the row is finished and the later slots are listed too.
                status = kFailed;
            }
        }
        out += '\n';
        // Printed as it is read, a few KB at a time: a million slots never sit in one text.
        if (out.size() >= 64 * 1024) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Writes what the loop left below 64 KB; for a file with no slots this is the header line or
    // nothing.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

} // namespace

// CLI11 writes into the shared options during parsing, and the returned Run keeps them alive until
// it is called.
Run AddList(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* list = program.add_subcommand(
        "list", "List the slots of an SSH file: number, name, offset, width, height; for files "
                "of the record layout also pixel type, palette colours, mipmaps, long name");
    list->add_option("FILE", o->file, "The SSH file")->required();
    auto* header = list->add_flag("--header", o->header, "A first line naming the columns");
    auto* json = list->add_flag(
        "--json", o->json,
        "A JSON array instead, one object per slot with every field and its records");
    header->excludes(json);
    list->footer("Example: mrvn list tex.ssh --header");
    return [o] { return ListCommand(*o); };
}

} // namespace morvane::cli
