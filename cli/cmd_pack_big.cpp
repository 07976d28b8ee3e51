// mrvn pack-big: a folder packed into a BIG archive, new or like an original.

#include "Commands.h"
#include "Terminal.h"

#include "support/Platform.h"
#include "unpack/PackBIG.h"

#include <memory>

namespace morvane::cli {

namespace {

// Turns the words of the pack-big command into one PackBIG call, and its report into messages and
// an exit status. AddPackBig declares the options and returns a closure; the parser fills the
// shared Options in between, so the closure must run after parsing. PackBigCommand makes its own
// checks first, so a run refused there never reaches PackBIG.
struct Options {
    std::string folder, output, format, like;
    bool exact = false, force = false;
};

int PackBigCommand(const Options& o) {
    // The parser accepts --exact by itself, so the pairing is checked here, before the disk is
    // looked at.
    if (o.exact && o.like.empty())
        throw UsageError{"pack-big: --exact needs --like"};
    if (!RequireFolder(o.folder))
        return kFailed;
    // Whatever stands at the output path counts, a folder as well as a file. With --force the path
    // is not looked at here, and the permission goes on to PackBIG as options.replace.
    if (!o.force && platform::KindOfPath(o.output) != platform::PathKind::Missing) {
        Report(o.output + ": already exists; give --force to replace it");
        return kFailed;
    }
    BigPackOptions options;
    options.format = o.format;
    options.like = o.like;
    options.exact = o.exact;
    options.replace = o.force;
    TerminalProgress progress;
    const BigPackReport report = PackBIG(o.folder, o.output, options, progress);
    // Closed before the first Report, so that messages start after the progress display has ended.
    progress.close();
    for (const auto& w : report.warnings)
        Report(w);
    if (report.cancelled) {
        Report("stopped; " + o.output + " was not written");
        return kInterrupted;
    }
    std::string summary = Counted(static_cast<int>(report.members), "member", "members") +
                          " packed into " + o.output + " (" + std::to_string(report.archiveSize) +
                          " bytes)";
    if (!o.like.empty())
        summary += "; " + std::to_string(report.inPlace) + " in place as in " + o.like;
    Summary(summary);
    return kOk;
}

} // namespace

Run AddPackBig(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* pack = program.add_subcommand(
        "pack-big",
        "Pack every file of a folder into a BIG archive (member names are the paths below the "
        "folder with \"\\\" between folders, ordered by name with case folded; the data follows "
        "the header without gaps), or lay it out like an original archive");
    pack->add_option("DIR", o->folder, "The folder to pack")->required();
    pack->add_option("-o,--output", o->output, "The archive to write")->required();
    pack->add_option("--format", o->format, "BIGF (the default) or BIG4")
        ->check(CLI::IsMember({"BIGF", "BIG4"}));
    pack->add_option("--like", o->like,
                     "Follow this archive: its member order, name spellings, header and gaps; "
                     "unchanged members keep their bytes and place, files it lacks are appended "
                     "and members without a file left out, each with a warning");
    pack->add_flag("--exact", o->exact,
                   "With --like: a file added or a member missing is an error, not a warning");
    pack->add_flag("-f,--force", o->force, "Replace the archive when it exists");
    pack->footer("Examples: mrvn pack-big fe -o fe.big\n"
                 "          mrvn pack-big fe -o fe_new.big --like fe.big");
    // Capturing the shared pointer by value keeps the Options alive after AddPackBig returns; the
    // parser holds references to its fields.
    return [o] {
        InstallStopHandler();
        return PackBigCommand(*o);
    };
}

} // namespace morvane::cli
