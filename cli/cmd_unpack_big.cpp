// mrvn unpack-big: every BIG archive of a folder tree, through impbig.exe.

#include "Commands.h"
#include "Terminal.h"

#include "support/FileOps.h"
#include "support/Platform.h"
#include "unpack/UnpackBIG.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace morvane::cli {

namespace {

struct Options {
    std::string folder;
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

  private:
    std::string text_;
};

int UnpackBigCommand(std::string folder, bool verbose) {
    if (!RequireFolder(folder))
        return kFailed;
    while (folder.size() > 1 && folder.back() == platform::kSeparator)
        folder.pop_back();
    TerminalMessage message;
    // The batch lines go to standard output only when asked for, so that it stays clean.
    BigReport report =
        UnpackAllBIG(folder, message, {}, ProgramFolder(), verbose ? stdout : nullptr);
    for (const auto& f : report.unreadableFolders)
        Report(f);
    for (const auto& u : report.unusable)
        Report(u);
    for (const auto& p : report.problems)
        Report(p);
    Summary(std::to_string(report.archivesUsable) + " of " +
            Counted(report.archivesFound, "archive", "archives") + " unpacked into " + folder);
    return report.unreadableFolders.empty() && report.unusable.empty() && report.problems.empty()
               ? kOk
               : kFailed;
}

} // namespace

Run AddUnpackBig(CLI::App& program) {
    auto o = std::make_shared<Options>();
    auto* unpackBig = program.add_subcommand(
        "unpack-big",
        "Unpack every BIG archive in a folder and its subfolders into that folder, "
        "through impbig.exe (beside this program, or in its installed helper folder)");
    unpackBig->add_option("DIR", o->folder, "The folder to search and to write into")->required();
    unpackBig->add_flag("-v,--verbose", o->verbose, "Show each batch line as it runs");
    unpackBig->footer("Example: mrvn unpack-big ~/games/data");
    return [o] {
        InstallStopHandler();
        return UnpackBigCommand(o->folder, o->verbose);
    };
}

} // namespace morvane::cli
