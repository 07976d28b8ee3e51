// mrvn unpack-all: every SSH file of a folder tree, written into that folder.

#include "Commands.h"
#include "Terminal.h"

#include "unpack/UnpackSSH.h"

#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::string folder;
    int jobs = DefaultJobs();
    ImageFormat format = ImageFormat::Bmp;
    bool alsoFsh = false;
};

int UnpackAllCommand(const Options& o) {
    const std::string& folder = o.folder;
    if (!RequireFolder(folder))
        return kFailed;
    TerminalProgress progress;
    UnpackReport report = UnpackAllSSH(folder, progress, {}, o.jobs, o.format, o.alsoFsh);
    for (const auto& f : report.unreadableFolders)
        Report(f);
    for (const auto& s : report.skipped)
        Report(s.reason);
    for (const auto& e : report.slotErrors)
        Report(e);
    if (report.cancelled) {
        Report("stopped after " + std::to_string(report.filesDone) + " of " +
               Counted(report.filesFound, "file", "files") + "; " +
               Counted(report.slotsWritten, "slot", "slots") + " written to " + folder);
        return kInterrupted;
    }
    Summary(Counted(report.slotsWritten, "slot", "slots") + " of " +
            Counted(report.filesUnpacked, "file", "files") + " written to " + folder);
    return report.skipped.empty() && report.slotsFailed == 0 && report.unreadableFolders.empty()
               ? kOk
               : kFailed;
}

} // namespace

Run AddUnpackAll(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpackAll = program.add_subcommand(
        "unpack-all", "Unpack every SSH file in a folder and its subfolders into that folder");
    unpackAll->add_option("DIR", o->folder, "The folder to search and to write into")->required();
    unpackAll
        ->add_option("-j,--jobs", o->jobs,
                     "Files unpacked side by side (default: one per core, at most 8)")
        ->check(CLI::Range(1, 64));
    unpackAll->add_option("--format", o->format, "Output format: bmp (default) or png")
        ->transform(CLI::CheckedTransformer(ImageFormats(), CLI::ignore_case));
    unpackAll->add_flag("--fsh", o->alsoFsh,
                        "Also the *.fsh and *.qfs files (after the *.ssh ones)");
    unpackAll->footer("Example: mrvn unpack-all ~/games/data -j 4");
    return [o] {
        InstallStopHandler();
        return UnpackAllCommand(*o);
    };
}

} // namespace morvane::cli
