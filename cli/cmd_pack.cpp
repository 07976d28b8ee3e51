// mrvn pack: a file built again from its manifest (DIR/FILE.json), or a new file from a folder
// of pictures.

#include "Commands.h"

#include "ssh/Pack.h"
#include "support/Platform.h"

#include <iostream>
#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::string input, output;
    bool force = false;
    bool dryRun = false;
    std::string compress = "same";
    std::string palette = "keep";
    std::string type; // a folder of pictures: the pixel type of every slot
};

// A folder of pictures into a new file.
int PackFolderCommand(const Options& o);

// A manifest and the pictures it names.
int PackManifestCommand(const Options& o) {
    PackOptions options;
    options.force = o.force;
    options.dryRun = o.dryRun;
    options.palette = o.palette == "new" ? PaletteOption::New : PaletteOption::Keep;
    options.compression = o.compress == "refpack" ? PackCompression::RefPack
                          : o.compress == "none"  ? PackCompression::None
                                                  : PackCompression::Same;
    const PackResult r = PackManifest(o.input, o.output, options);
    for (const auto& line : r.lines)
        std::cout << line << "\n";
    const std::string how = r.compression.empty()
                                ? std::string("stored")
                                : r.compression + ", " + std::to_string(r.contentBytes) +
                                      " bytes unpacked";
    Summary(std::string(o.dryRun ? "would write " : "wrote ") + o.output + ": " +
            std::to_string(r.bytes) + " bytes (" + how + "); " +
            Counted(r.unchanged, "picture", "pictures") + " copied as stored, " +
            Counted(static_cast<int>(r.lines.size()), "slot", "slots") + " changed, " +
            Counted(r.slots, "slot", "slots") + " read back");
    return kOk;
}

int PackCommand(const Options& o) {
    if (platform::IsFolder(o.input))
        return PackFolderCommand(o);
    if (!o.type.empty())
        throw UsageError{"pack: --type is for a folder of pictures; a manifest names each "
                         "slot's type"};
    return PackManifestCommand(o);
}

int PackFolderCommand(const Options& o) {
    Report("pack: " + o.input + ": packing a folder of pictures is not built yet");
    return kFailed;
}

} // namespace

Run AddPack(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* pack = program.add_subcommand(
        "pack", "Build an SSH/FSH file again from its manifest (FILE.json written by unpack "
                "--manifest), or a new one from a folder of PNG and BMP pictures");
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
    pack->add_option("--type", o->type, "A folder of pictures: the pixel type of every slot");
    pack->footer("Examples: mrvn pack out/FE_1.SSH.json -o FE_1.SSH --force\n"
                 "          mrvn pack textures -o cars.fsh --type DXT1");
    return [o] { return PackCommand(*o); };
}

} // namespace morvane::cli
