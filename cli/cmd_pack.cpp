// mrvn pack: a file built again from its manifest (DIR/FILE.json), or a new file from a folder
// of pictures.

#include "Commands.h"
#include "Terminal.h"

#include "ssh/NewFile.h"
#include "ssh/Pack.h"
#include "support/Platform.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace morvane::cli {

namespace {

// An empty type and 0 mipmaps double as "not given". PackCommand relies on this to refuse both
// options for a manifest, so an explicit --mipmaps 0 passes there as if it had been left out.
struct Options {
    std::string input, output;
    bool force = false;
    bool dryRun = false;
    std::string compress = "same";
    std::string palette = "keep";
    std::string type; // a folder of pictures: the pixel type of every slot
    int mipmaps = 0;  // a folder of pictures: smaller levels for every slot
    double minPsnr = kMinPsnr;
};

// A folder of pictures into a new file.
int PackFolderCommand(const Options& o);

// A manifest and the pictures it names.
int PackManifestCommand(const Options& o) {
    PackOptions options;
    options.force = o.force;
    options.dryRun = o.dryRun;
    options.minPsnr = o.minPsnr;
    options.palette = o.palette == "new" ? PaletteOption::New : PaletteOption::Keep;
    options.compression = o.compress == "refpack" ? PackCompression::RefPack
                          : o.compress == "none"  ? PackCompression::None
                                                  : PackCompression::Same;
    InstallStopHandler();
    TerminalProgress progress;
    // PackManifest gets only a pointer, so the bar has to live longer than the call; through its
    // cancelled() the pack can see a Ctrl+C.
    options.progress = &progress;
    PackResult r;
    try {
        r = PackManifest(o.input, o.output, options);
    } catch (const PackStopped&) {
        // Closed by hand, because the destructor would wipe the line only after Report had written
        // its message behind the bar.
        progress.close();
        Report("stopped; nothing written to " + o.output);
        return kInterrupted;
    }
    // Any other exception skips this line, and the bar's destructor then clears the terminal on
    // the way out.
    progress.close();
    for (const auto& line : r.lines)
        std::cout << line << "\n";
    const std::string how =
        r.compression.empty()
            ? std::string("stored")
            : r.compression + ", " + std::to_string(r.contentBytes) + " bytes unpacked";
    // The lines for added, dropped and renamed slots are taken off r.lines to leave the changed
    // ones: 7 lines with 2 added, 1 renamed and 1 dropped say "3 slots changed". The counts for
    // added, renamed and dropped are named only when they are not 0.
    Summary(std::string(o.dryRun ? "would write " : "wrote ") + o.output + ": " +
            std::to_string(r.bytes) + " bytes (" + how + "); " +
            Counted(r.unchanged, "picture", "pictures") + " copied as stored, " +
            Counted(static_cast<int>(r.lines.size()) - r.added - r.dropped - r.renamed, "slot",
                    "slots") +
            " changed, " + (r.added ? std::to_string(r.added) + " added, " : std::string()) +
            (r.renamed ? std::to_string(r.renamed) + " renamed, " : std::string()) +
            (r.dropped ? std::to_string(r.dropped) + " dropped, " : std::string()) +
            Counted(r.slots, "slot", "slots") + " read back");
    return kOk;
}

// The kind of input decides the route, and that is known only by looking at the disk, so these
// checks cannot be made by the parser. For a manifest, --type and a --mipmaps other than 0 are
// refused rather than silently ignored.
int PackCommand(const Options& o) {
    if (platform::IsFolder(o.input))
        return PackFolderCommand(o);
    if (!o.type.empty())
        throw UsageError{"pack: --type is for a folder of pictures; a manifest names each "
                         "slot's type"};
    if (o.mipmaps != 0)
        throw UsageError{"pack: --mipmaps is for a folder of pictures; a manifest keeps each "
                         "slot's own count"};
    return PackManifestCommand(o);
}

int PackFolderCommand(const Options& o) {
    // No --type means 32-bit. The type is settled before PackPictureFolder is called, so a
    // misspelt one ends as a usage error with no picture read.
    const std::optional<NewPixelType> type =
        ParseNewPixelType(o.type.empty() ? std::string("32-bit") : o.type);
    if (!type)
        throw UsageError{"pack: --type " + o.type +
                         ": not a pixel type; give 4-bit, 8-bit, 5:6:5, 1:5:5:5, 4:4:4:4, "
                         "24-bit, 32-bit, DXT1, DXT3 or DXT5"};
    // *type is valid only because the empty case has thrown above.
    const NewFileReport report =
        PackPictureFolder(o.input, o.output, *type, o.force, o.mipmaps, o.minPsnr);
    // One line a slot: name, type, size, and how close it came back.
    for (const SlotCheck& c : report.slots) {
        std::string line = ListName(c.name) + "\t" + c.type + "\t" + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + "\t";
        // psnr is dereferenced only for a slot that is not exact; an exact one needs no figure. A
        // value of 41.27 prints as "PSNR 41.3 dB".
        if (c.exact) {
            line += "exact";
        } else {
            char psnr[32];
            std::snprintf(psnr, sizeof psnr, "PSNR %.1f dB", *c.psnr);
            line += psnr;
        }
        std::cout << line << '\n';
    }
    // The slot lines are pushed out before Summary runs, so they stay ahead of it even when it
    // writes through another stream.
    std::cout.flush();
    std::string summary = Counted(static_cast<int>(report.slots.size()), "picture", "pictures") +
                          " packed into " + o.output + " (" + std::to_string(report.bytes) +
                          " bytes)";
    if (report.skipped > 0)
        summary += "; " + Counted(report.skipped, "other file", "other files") + " left out";
    Summary(summary);
    return kOk;
}

} // namespace

// Declares one INPUT for both uses. What depends on whether it is a folder or a manifest is left
// to PackCommand, and the parser checks only what it can judge from the text of the options.
Run AddPack(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* pack = program.add_subcommand(
        "pack",
        "Build an SSH/FSH file again from its manifest (FILE.json written by unpack --manifest), "
        "or a new one from a folder of PNG and BMP pictures: one slot a picture, in the order of "
        "the file names (A-Z taken as a-z), named by the first four characters of the file name "
        "(a longer name is kept whole in a long-name record); OUTPUT.fsh is a PC file (SHPI), "
        ".qfs the same packed with RefPack, .ssh a PS2 file (SHPS). The file is read back "
        "before it is written, and each slot is listed: name, type, size, and whether its "
        "pixels came back exactly (else their PSNR)");
    pack->add_option("INPUT", o->input, "The manifest (DIR/FILE.json), or a folder of pictures")
        ->required();
    pack->add_option("-o,--output", o->output, "The file to write")->required();
    pack->add_flag("-f,--force", o->force, "Replace the output when it exists");
    pack->add_flag("--dry-run", o->dryRun,
                   "Check everything and say what would be written; write nothing");
    pack->add_option("--compress", o->compress,
                     "same (default: RefPack when the original was compressed), refpack, or "
                     "none (stored)")
        ->option_text("HOW")
        ->check(CLI::IsMember({"same", "refpack", "none"}, CLI::ignore_case));
    pack->add_option("--palette", o->palette,
                     "keep (default: a changed picture keeps its own palette where it holds "
                     "its colours) or new (a new palette for every changed indexed picture)")
        ->option_text("HOW")
        ->check(CLI::IsMember({"keep", "new"}, CLI::ignore_case));
    // There is no check here, unlike for the options around it: the text goes to
    // ParseNewPixelType, and PackFolderCommand answers a wrong one with the list of types. A type
    // added to the parser has to be added to this help and to that message too.
    pack->add_option("--type", o->type,
                     "A folder of pictures: the pixel type of every slot, one of 4-bit, 8-bit "
                     "(with a palette of 16 or 256 colours, made for pictures of more), 5:6:5, "
                     "1:5:5:5, 4:4:4:4 (16 bits a pixel), 24-bit, 32-bit (the default), DXT1, "
                     "DXT3, DXT5 (.fsh and .qfs only; 4-bit .ssh only)")
        ->option_text("TYPE");
    // A number outside 0 to 15 is refused while the command line is read, so PackPictureFolder
    // gets only counts in this range.
    pack->add_option("--mipmaps", o->mipmaps,
                     "A folder of pictures: smaller levels to make for every slot, 0 (default) "
                     "to 15, each half the size of the one before (none after 1 x 1)")
        ->option_text("N")
        ->check(CLI::Range(0, 15));
    // kMinPsnr is both the default in Options and the number shown here, so the help follows when
    // it changes. The cast drops a fraction: 35.5 would show as 35.
    pack->add_option("--min-psnr", o->minPsnr,
                     "The least PSNR in dB (over colour weighted by alpha, and alpha) at which "
                     "a lossy slot may hold its picture; below it nothing is written. Default " +
                         std::to_string(static_cast<int>(kMinPsnr)) + "; 0 takes any")
        ->option_text("DB")
        ->check(CLI::Range(0.0, 100.0));
    pack->footer("Examples: mrvn pack out/FE_1.SSH.json -o FE_1.SSH --force\n"
                 "          mrvn pack textures -o cars.fsh --type DXT1");
    // The lambda copies the shared_ptr, so the options the parser filled still exist when the
    // command runs.
    return [o] { return PackCommand(*o); };
}

} // namespace morvane::cli
