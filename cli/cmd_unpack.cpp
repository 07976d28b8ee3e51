// mrvn unpack: every slot of the named files into one folder.

#include "Commands.h"
#include "Terminal.h"

#include "support/Errors.h"
#include "unpack/UnpackSSH.h"

#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::vector<std::string> files;
    std::string folder;
    ImageFormat format = ImageFormat::Bmp;
    int jobs = DefaultJobs();
};

// Reports the slots of one file that could not be written; true when there were none.
bool ReportSlots(const ExtractResult& r) {
    for (const auto& e : r.errors)
        Report(e);
    return r.failed == 0;
}

int UnpackCommand(const Options& o) {
    if (!RequireOutputFolder(o.folder))
        return kFailed;
    int status = kOk;
    int written = 0;
    for (const auto& file : o.files) {
        TerminalProgress progress;
        try {
            const ExtractResult r = UnpackSingleSSH(file, o.folder, progress, {}, o.format, o.jobs);
            written += r.written;
            if (!ReportSlots(r))
                status = kFailed;
            // The file could be read no further; the slots before are written and counted.
            if (!r.fileError.empty()) {
                progress.close();
                Report(r.fileError);
                status = kFailed;
            }
            if (r.cancelled) {
                Report("stopped; " + Counted(written, "slot", "slots") + " written to " + o.folder);
                return kInterrupted;
            }
        } catch (const TemplateError&) {
            throw; // no later file can be written either
        } catch (const MorvaneError& e) {
            progress.close();
            Report(e.what());
            status = kFailed;
        }
    }
    Summary(Counted(written, "slot", "slots") + " written to " + o.folder);
    return status;
}

} // namespace

Run AddUnpack(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpack = program.add_subcommand(
        "unpack", "Write every slot of SSH files as BMP files into a folder");
    unpack->add_option("FILE", o->files, "SSH files")->required();
    unpack->add_option("-o,--output", o->folder, "Folder to write the BMP files into")->required();
    unpack
        ->add_option("-j,--jobs", o->jobs,
                     "Slots written side by side (default: one per core, at most 8)")
        ->check(CLI::Range(1, 64));
    unpack->add_option("--format", o->format, "Output format: bmp (default) or png")
        ->transform(CLI::CheckedTransformer(ImageFormats(), CLI::ignore_case));
    unpack->footer("Example: mrvn unpack tex.ssh menu.fsh -o out --format png");
    return [o] {
        InstallStopHandler();
        return UnpackCommand(*o);
    };
}

} // namespace morvane::cli
