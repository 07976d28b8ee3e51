// mrvn unpack-big: every BIG archive of a folder tree, or named archives, through impbig.exe.

#include "Commands.h"
#include "Terminal.h"

#include "support/FileOps.h"
#include "support/Platform.h"
#include "unpack/UnpackBIG.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace morvane::cli {

namespace {

struct Options {
    std::vector<std::string> sources;
    std::string output;
    bool verbose = false;
};

// The message window of the BIG unpack as lines on standard error.
class TerminalMessage final : public MessageSink {
  public:
    void setMessage(const std::string& text) override { text_ = text; }
    void hideCancel() override {}
    void show() override { repaint(); }
    // What the unpack is doing, line by line; --quiet leaves it out (problems are still told).
    void repaint() override {
        if (!gQuiet)
            std::cerr << text_ << std::endl;
    }
    void close() override {}
    // Ctrl+C: the run stops after the archive impbig.exe is working on.
    bool cancelled() const override { return StopRequested(); }

  private:
    std::string text_;
};

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && platform::IsPathSeparator(path.back()))
        path.pop_back();
    return path;
}

int UnpackBigCommand(const Options& o) {
    std::vector<std::string> sources;
    for (const auto& s : o.sources)
        sources.push_back(WithoutTrailingSeparator(s));
    // Without -o a single folder is unpacked into itself.
    if (o.output.empty() && (sources.size() != 1 || !platform::IsFolder(sources.front()))) {
        if (sources.size() == 1 && !platform::PathExists(sources.front()))
            return RequireFolder(sources.front()) ? kOk : kFailed;
        throw UsageError{"unpack-big: archives, or more than one folder, need -o DIR: the "
                         "folder to unpack into"};
    }
    // Every source is there before anything is made or written.
    bool missing = false;
    for (const auto& s : sources)
        if (!platform::PathExists(s)) {
            Report(s + ": no such file or folder");
            missing = true;
        }
    if (missing)
        return kFailed;
    const std::string target = o.output.empty() ? sources.front() : WithoutTrailingSeparator(o.output);
    if (!RequireOutputFolder(target))
        return kFailed;
    TerminalMessage message;
    // The batch lines go to standard output only when asked for, so that it stays clean.
    BigReport report = UnpackBIG(sources, target, message, {}, ProgramFolder(),
                                 o.verbose ? stdout : nullptr);
    for (const auto& f : report.unreadableFolders)
        Report(f);
    for (const auto& u : report.unusable)
        Report(u);
    for (const auto& p : report.problems)
        Report(p);
    for (const auto& n : report.notes)
        Report(n);
    if (std::string searched = BigSearchSummary(report); !searched.empty())
        Summary(searched);
    Summary(BigUnpackSummary(report, target));
    if (report.cancelled) {
        Report("stopped by Ctrl+C after the archive being unpacked; the others were left");
        return kInterrupted;
    }
    return report.unreadableFolders.empty() && report.unusable.empty() && report.problems.empty()
               ? kOk
               : kFailed;
}

} // namespace

Run AddUnpackBig(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpackBig = program.add_subcommand(
        "unpack-big",
        "Unpack BIG archives through impbig.exe (beside this program, or in its installed "
        "helper folder). A folder is searched with its subfolders for every file that begins "
        "like a BIG archive (\"BIGF\" or \"BIG4\"), whatever its name (.big, .viv, ...); a "
        "file is taken as an archive. Everything goes into the folder of -o, or, for a single "
        "folder without it, into that folder");
    unpackBig->add_option("SOURCE", o->sources, "Folders to search, or archives")->required();
    unpackBig->add_option("-o,--output", o->output,
                          "Folder to unpack into (made when missing); needed for archives and "
                          "for more than one folder");
    unpackBig->add_flag("-v,--verbose", o->verbose, "Show each batch line as it runs");
    unpackBig->footer("Examples: mrvn unpack-big ~/games/data\n"
                      "          mrvn unpack-big cars/*.viv -o ~/mods/cars");
    return [o] {
        InstallStopHandler();
        return UnpackBigCommand(*o);
    };
}

} // namespace morvane::cli
