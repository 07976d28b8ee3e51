// mrvn unpack-all: every SSH file of a folder tree, written into that folder.

#include "Commands.h"
#include "Terminal.h"

#include "support/Platform.h"
#include "unpack/UnpackSSH.h"

#include <memory>

namespace morvane::cli {

namespace {

// Runs UnpackAllSSH over a folder tree and turns its report into messages and an exit status.
// AddUnpackAll binds the options to a shared Options that the parser fills before the returned
// closure calls UnpackAllCommand. Problems in single files or slots come back as lists in the
// report, which are printed after the whole run, ahead of the closing line.
struct Options {
    std::string folder, target;
    int jobs = platform::DefaultWorkers();
    ImageFormat format = ImageFormat::Bmp;
    bool alsoFsh = false, tree = false;
};

// The separator goes in front of a word once there is text before it, so "a" and "b" give "a, b"
// and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words)
        text += (text.empty() ? "" : ", ") + w;
    return text;
}

int UnpackAllCommand(const Options& o) {
    const std::string& folder = o.folder;
    if (!RequireFolder(folder))
        return kFailed;
    // Without -o the pictures go into the searched folder, which RequireFolder has already
    // checked; only a folder named with -o needs the second check.
    const std::string target = o.target.empty() ? folder : o.target;
    if (!o.target.empty() && !RequireOutputFolder(target))
        return kFailed;
    UnpackAllOptions options;
    options.workers = o.jobs;
    options.format = o.format;
    options.alsoFsh = o.alsoFsh;
    options.target = target;
    options.tree = o.tree;
    TerminalProgress progress;
    UnpackReport report = UnpackAllSSH(folder, progress, {}, options);
    for (const auto& f : report.unreadableFolders)
        Report(f);
    // Links left alone are told but do not count as a failure in the status below.
    for (const auto& l : report.linksNotFollowed)
        Report(l);
    for (const auto& s : report.skipped)
        Report(s.reason);
    for (const auto& e : report.slotErrors)
        Report(e);
    for (const auto& n : report.slotNotes)
        Report(n);
    for (const auto& r : report.renamed)
        Summary(r);
    // Checked after the lists, so a stopped run still tells the problems it met, but before the
    // closing line, which would read as a finished run.
    if (report.cancelled) {
        Report("stopped after " + std::to_string(report.filesDone) + " of " +
               Counted(report.filesFound, "file", "files") + "; " +
               Counted(report.slotsWritten, "slot", "slots") + " written to " + target);
        return kInterrupted;
    }
    // Finding nothing is no failure in itself: the status below does not look at this count.
    if (report.filesFound == 0) {
        Summary("no file to unpack under " + folder + " (searched " +
                Joined(UnpackAllPatterns(o.alsoFsh)) + ")" +
                (o.alsoFsh ? "" : "; --fsh takes *.fsh, *.fsb and *.qfs too"));
    } else {
        std::string clashes;
        if (report.namesClashed > 0)
            clashes = "; " + Counted(report.namesClashed, "name", "names") +
                      " clashed with an earlier file's and got a suffix (NAME~2, ...)";
        Summary(Counted(report.slotsWritten, "slot", "slots") + " of " +
                Counted(report.filesUnpacked, "file", "files") + " written to " + target + clashes);
    }
    // One skipped file, failed slot or unreadable folder is enough for kFailed, even when
    // everything else was written; notes and renamed pictures leave the status at kOk.
    return report.skipped.empty() && report.slotsFailed == 0 && report.unreadableFolders.empty()
               ? kOk
               : kFailed;
}

} // namespace

Run AddUnpackAll(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpackAll = program.add_subcommand(
        "unpack-all", "Unpack every SSH file in a folder and its subfolders into that folder (or "
                      "the one of -o), as BMP or PNG files; a picture whose name an earlier file "
                      "of the run has taken gets a suffix, NAME~2");
    unpackAll->add_option("DIR", o->folder, "The folder to search (and to write into)")->required();
    unpackAll
        ->add_option("-o,--output", o->target,
                     "Folder to write into instead of DIR (made when missing)")
        ->option_text("OUT");
    unpackAll->add_flag("--tree", o->tree,
                        "Write each file's pictures into the folder it has under DIR, there under "
                        "the output folder (default: all into one folder)");
    AddJobsOption(*unpackAll, o->jobs,
                  "Files unpacked side by side (default: one per core, at most 8)");
    AddFormatOption(*unpackAll, o->format);
    unpackAll->add_flag("--fsh", o->alsoFsh,
                        "Also the *.fsh, *.fsb and *.qfs files (after the *.ssh ones)");
    unpackAll->footer("Example: mrvn unpack-all ~/games/data -o pictures --tree -j 4");
    return [o] {
        InstallStopHandler();
        return UnpackAllCommand(*o);
    };
}

} // namespace morvane::cli
