// mrvn pack: a file built again from its manifest (DIR/FILE.json), or a new file from a folder
// of pictures.

#include "Commands.h"

#include "support/Platform.h"

#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::string input, output;
    bool force = false;
    std::string type; // a folder of pictures: the pixel type of every slot
};

// A folder of pictures into a new file.
int PackFolderCommand(const Options& o);

// A manifest and the pictures it names.
int PackManifestCommand(const Options& o) {
    Report("pack: " + o.input + ": packing from a manifest is not built yet");
    return kFailed;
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
    pack->add_option("--type", o->type, "A folder of pictures: the pixel type of every slot");
    pack->footer("Examples: mrvn pack out/FE_1.SSH.json -o FE_1.SSH --force\n"
                 "          mrvn pack textures -o cars.fsh --type DXT1");
    return [o] { return PackCommand(*o); };
}

} // namespace morvane::cli
