// mrvn unpack: every slot of the named files into one folder.

#include "Commands.h"
#include "Terminal.h"

#include "ssh/Pack.h"
#include "support/Errors.h"
#include "support/Platform.h"
#include "support/TextUtil.h"
#include "unpack/UnpackSSH.h"

#include "support/FileOps.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace morvane::cli {

namespace {

struct Options {
    std::vector<std::string> files;
    std::string folder;
    ImageFormat format = ImageFormat::Bmp;
    int jobs = platform::DefaultWorkers();
    bool manifest = false;
    bool formatGiven = false;
};

// --manifest: the pictures of each file (PNG unless --format bmp, then 32-bit BMP: both keep
// every colour and alpha) and its manifest, DIR/NAME.json. Two inputs of one name would share
// a manifest: refused before anything is written.
int ManifestCommand(const Options& o) {
    std::set<std::string> names;
    for (const auto& file : o.files)
        if (!names.insert(AsciiLower(GetFilePart(file))).second)
            throw UsageError{"unpack --manifest: two inputs are named " +
                             GetFilePart(file) + "; their manifests would be one file"};
    OutputFolder output;
    if (!output.make(o.folder))
        return kFailed;
    const ImageFormat format = o.formatGiven ? o.format : ImageFormat::Png;
    int status = kOk;
    int written = 0;
    int manifests = 0;
    for (const auto& file : o.files) {
        try {
            const ManifestUnpackResult r = UnpackWithManifest(file, o.folder, format);
            written += r.pictures;
            ++manifests;
            for (const auto& k : r.kept)
                Report(k);
            for (const auto& f : r.failed)
                Report(f);
            if (!r.failed.empty())
                status = kFailed;
        } catch (const MorvaneError& e) {
            Report(e.what());
            status = kFailed;
        }
    }
    Summary(Counted(written, "picture", "pictures") + " and " +
            Counted(manifests, "manifest", "manifests") + " written to " +
            o.folder);
    return status;
}

// Reports the slots of one file that could not be written, and those written with a note;
// true when none failed.
bool ReportSlots(const ExtractResult& r) {
    for (const auto& e : r.errors)
        Report(e);
    for (const auto& n : r.notes)
        Report(n);
    return r.failed == 0;
}

// Slots side by side pay only for enough bytes: starting, scheduling and joining a thread
// costs more than writing a few small slots does. A file gets a thread for every 512 KiB it
// holds, up to the -j asked for.
int JobsFor(const std::string& file, int jobs) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return jobs; // the unpack says what is wrong with it
    return static_cast<int>(
        std::clamp<std::uintmax_t>(size / (512 << 10), 1, static_cast<std::uintmax_t>(jobs)));
}

int UnpackCommand(const Options& o) {
    if (o.manifest)
        return ManifestCommand(o);
    OutputFolder output;
    if (!output.make(o.folder))
        return kFailed;
    int status = kOk;
    int written = 0;
    // Two files of one name (a/x.ssh b/x.ssh) keep every picture: the later one's clashing
    // names get a suffix.
    RunOutputNames names;
    int renamed = 0;
    for (const auto& file : o.files) {
        TerminalProgress progress;
        try {
            const int before = renamed;
            const ExtractResult r = UnpackSingleSSH(file, o.folder, progress, {}, o.format,
                                                    JobsFor(file, o.jobs), &names, &renamed);
            if (renamed > before)
                Summary(file + ": " + Counted(renamed - before, "picture", "pictures") +
                        " written as NAME~N: an earlier file of the run has the name");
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
    std::string clashes;
    if (renamed > 0)
        clashes = "; " + Counted(renamed, "name", "names") +
                  " clashed with an earlier file's and got a suffix (NAME~2, ...)";
    Summary(Counted(written, "slot", "slots") + " written to " + o.folder + clashes);
    return status;
}

} // namespace

Run AddUnpack(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpack = program.add_subcommand(
        "unpack", "Write every slot of SSH files as BMP or PNG files into a folder; a picture "
                  "whose name an earlier file of the run has taken gets a suffix, NAME~2");
    unpack->add_option("FILE", o->files, "SSH files")->required();
    unpack
        ->add_option("-o,--output", o->folder,
                     "Folder to write the pictures into (made when missing)")
        ->option_text("DIR")
        ->required();
    AddJobsOption(*unpack, o->jobs,
                  "Slots written side by side (default: one per core, at most 8); a file gets "
                  "at most one writing thread for every 512 KiB it holds, so a small file's "
                  "slots are written one after another");
    auto* format = AddFormatOption(*unpack, o->format);
    unpack->add_flag("--manifest", o->manifest,
                     "Also write DIR/FILE.json, from which 'mrvn pack' builds the file again "
                     "(pictures as PNG by default, or 32-bit BMP)");
    unpack->footer("Example: mrvn unpack tex.ssh menu.fsh -o out --format png");
    return [o, format] {
        o->formatGiven = format->count() > 0;
        InstallStopHandler();
        return UnpackCommand(*o);
    };
}

} // namespace morvane::cli
