// mrvn pack: an SSH/FSH file built again from the manifest that unpack --manifest wrote.

#include "Commands.h"

#include "ssh/Pack.h"
#include "support/Errors.h"

#include <iostream>
#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::string manifest;
    std::string output;
    bool force = false;
    bool dryRun = false;
    std::string compress = "same";
};

int PackCommand(const Options& o) {
    PackOptions options;
    options.force = o.force;
    options.dryRun = o.dryRun;
    options.compression = o.compress == "refpack" ? PackCompression::RefPack
                          : o.compress == "none"  ? PackCompression::None
                                                  : PackCompression::Same;
    const PackResult r = PackManifest(o.manifest, o.output, options);
    for (const auto& line : r.lines)
        std::cout << line << "\n";
    const std::string how =
        r.compression.empty() ? std::string("stored")
                              : r.compression + ", " + std::to_string(r.contentBytes) +
                                    " bytes unpacked";
    Summary(std::string(o.dryRun ? "would write " : "wrote ") + o.output + ": " +
            std::to_string(r.bytes) + " bytes (" + how + "); " +
            Counted(r.unchanged, "picture", "pictures") + " copied as stored, " +
            Counted(static_cast<int>(r.lines.size()), "slot", "slots") + " changed; " +
            Counted(r.slots, "slot", "slots") + " read back");
    return kOk;
}

} // namespace

Run AddPack(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* pack = program.add_subcommand(
        "pack", "Build an SSH/FSH file again from the manifest that 'unpack --manifest' wrote "
                "and the pictures beside it; pictures that were not changed are copied as "
                "stored");
    pack->add_option("MANIFEST", o->manifest, "The manifest, DIR/FILE.json")->required();
    pack->add_option("-o,--output", o->output, "The file to write")
        ->option_text("OUT")
        ->required();
    pack->add_flag("--force", o->force, "Replace OUT when it exists");
    pack->add_flag("--dry-run", o->dryRun, "Check everything and say what would be written; "
                                           "write nothing");
    pack->add_option("--compress", o->compress,
                     "same (default: RefPack when the original was compressed), refpack, or "
                     "none (stored)")
        ->option_text("HOW")
        ->check(CLI::IsMember({"same", "refpack", "none"}, CLI::ignore_case));
    pack->footer("Example: mrvn unpack FE_1.SSH -o out --manifest && mrvn pack out/FE_1.SSH.json "
                 "-o FE_1.new.SSH");
    return [o] { return PackCommand(*o); };
}

} // namespace morvane::cli
