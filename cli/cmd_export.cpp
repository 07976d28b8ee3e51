// mrvn export: chosen slots as raw pixel and palette files, BMP or PNG.

#include "Commands.h"
#include "Terminal.h"

#include "ssh/SSHFile.h"
#include "ssh/SlotExport.h"

#include <algorithm>
#include <memory>

namespace morvane::cli {

namespace {

// slotsGiven tells a missing --slots, which exports every slot, from a list that was given but is
// empty, which ParseSlotList refuses.
struct Options {
    std::string file, folder, slotList;
    bool raw = false, bmp = false, png = false, slotsGiven = false;
};

// "1,3-5" to slot numbers in that order, each checked against count; a slot named again (in
// "1,1" or "1-3,2") keeps its first place and is written once.
std::vector<std::int32_t> ParseSlotList(const std::string& list, std::int32_t count) {
    std::vector<std::int32_t> slots;
    // One place more than count, because the 1-based slot numbers index it directly; place 0 stays
    // unused.
    std::vector<bool> named(static_cast<std::size_t>(std::max(count, 0)) + 1, false);
    auto take = [&](std::int32_t n) {
        if (!named[static_cast<std::size_t>(n)]) {
            named[static_cast<std::size_t>(n)] = true;
            slots.push_back(n);
        }
    };
    std::size_t pos = 0;
    auto number = [&](const std::string& text) -> std::int32_t {
        // Digits only, and nine at most: the largest value, 999999999, fits an int32, so neither
        // stol nor the cast can overflow. Signs and spaces are refused here too.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 9)
            throw UsageError{"--slots: '" + text + "' is not a slot number"};
        const auto n = static_cast<std::int32_t>(std::stol(text));
        if (n < 1 || n > count)
            throw UsageError{"--slots: there is no slot " + text + " (the file has " +
                             std::to_string(count) + ")"};
        return n;
    };
    // With <= a list that ends in a comma is still caught: for "1," pos reaches 2, the size of the
    // list, and the empty last part goes to number, which throws.
    while (pos <= list.size()) {
        auto comma = list.find(',', pos);
        std::string part =
            list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // The first dash splits the part: "3-5" gives 3 and 5, while "3-5-7" leaves "5-7" as the
        // second number, which is refused because of its dash.
        auto dash = part.find('-');
        if (dash == std::string::npos) {
            take(number(part));
        } else {
            std::int32_t a = number(part.substr(0, dash));
            std::int32_t b = number(part.substr(dash + 1));
            if (b < a)
                throw UsageError{"--slots: range " + part + " runs backwards"};
            // Each number goes through take, so a range that overlaps an earlier part adds only
            // the slots not yet named: "2,1-3" gives 2, 1, 3.
            for (std::int32_t i = a; i <= b; ++i)
                take(i);
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return slots;
}

// Makes the folder, opens the file, settles the slot list, then hands the list to
// ExportLoadingSlots and turns its result into messages and a status.
int ExportCommand(const Options& o) {
    const std::string& folder = o.folder;
    OutputFolder output;
    if (!output.make(folder))
        return kFailed;
    // Headers first; the chosen slots' data is read a few MB at a time as they are written.
    SSHContainer c;
    OpenSSH(o.file, c, ReadDepth::Stream);
    std::vector<std::int32_t> slots;
    if (!o.slotsGiven) {
        for (std::int32_t i = 1; i <= c.count; ++i)
            slots.push_back(i);
    } else {
        // The list can be checked only here, since the valid range comes from the count in the
        // opened file.
        slots = ParseSlotList(o.slotList, c.count);
    }
    TerminalProgress progress;
    progress.show();
    // This is Bmp for --raw as well, where the callback takes the raw branch and does not use it.
    const ImageFormat format = o.png ? ImageFormat::Png : ImageFormat::Bmp;
    // The callback is given the slots in parts and picks the writer, while the ExportKind at the
    // end names the format to ExportLoadingSlots. Both come from the same flags and have to stay
    // in step when a format is added.
    ExportResult r = ExportLoadingSlots(
        c, folder, slots,
        [&](const SSHContainer& container, const std::string& to,
            const std::vector<std::int32_t>& part, ProgressSink* shown) {
            return o.raw ? ExportSlotsRaw(container, to, part, shown)
                         : ExportSlotsImage(container, to, part, format, shown);
        },
        &progress, o.raw ? ExportKind::Raw : o.png ? ExportKind::Png : ExportKind::Bmp);
    // The bar is wiped before the reports, which would otherwise run on from its line.
    progress.close();
    for (const auto& f : r.failures)
        Report(f);
    for (const auto& n : r.notes)
        Report(n);
    // A stop outranks failures: the status is kInterrupted even when failures were reported just
    // above.
    if (r.cancelled) {
        Report("stopped after " + std::to_string(r.slotsDone) + " of " +
               Counted(static_cast<int>(slots.size()), "slot", "slots") + "; " +
               Counted(r.filesWritten, "file", "files") + " written to " + folder);
        return kInterrupted;
    }
    Summary(Counted(r.filesWritten, "file", "files") + " written to " + folder);
    return r.failures.empty() ? kOk : kFailed;
}

} // namespace

Run AddExport(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* exportCmd = program.add_subcommand(
        "export", "Write chosen slots as raw pixel and palette files, or as BMP or PNG files: "
                  "one of --raw, --bmp and --png");
    exportCmd->add_option("FILE", o->file, "The SSH file")->required();
    exportCmd->add_option("-o,--output", o->folder, "Folder to write into (made when missing)")
        ->option_text("DIR")
        ->required();
    auto* rawFlag =
        exportCmd->add_flag("--raw", o->raw, "Headerless .raw pixel and .pal palette files");
    auto* bmpFlag = exportCmd->add_flag("--bmp", o->bmp, "BMP files");
    auto* pngFlag = exportCmd->add_flag("--png", o->png, "PNG files with alpha");
    // The three pairs refuse two formats at once; the callback below refuses none at all.
    rawFlag->excludes(bmpFlag);
    rawFlag->excludes(pngFlag);
    bmpFlag->excludes(pngFlag);
    auto* slotsOption = exportCmd->add_option(
        "--slots", o->slotList, "Slots to export, 1-based, like 1,3-5 (default: all)");
    slotsOption->option_text("LIST");
    exportCmd->footer("Example: mrvn export tex.ssh -o out --png --slots 1,3-5");
    // Checked while the command line is read, so that it is told as a usage error.
    exportCmd->callback([o, slotsOption] {
        if (!o->raw && !o->bmp && !o->png)
            throw CLI::ValidationError("export: one of --raw, --bmp and --png is needed");
        // CLI11 runs this callback when the subcommand has been parsed, so the option's count is
        // final and the flag is set before the returned Run reads it.
        o->slotsGiven = slotsOption->count() > 0;
    });
    return [o] {
        InstallStopHandler();
        return ExportCommand(*o);
    };
}

} // namespace morvane::cli
