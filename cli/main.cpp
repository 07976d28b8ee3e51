// mrvn: the command line of Morvane. Every subcommand runs the same core routine as the
// matching command of the desktop program and writes the same file names.

#include "Terminal.h"

#include "palette/PaletteTools.h"
#include "ssh/SHPMod.h"
#include "ssh/SlotExport.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "unpack/UnpackBIG.h"
#include "unpack/UnpackSSH.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <vector>

namespace {

using namespace morvane;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void Report(const std::string& message) {
    std::cerr << "mrvn: " << message << '\n';
}

// Thrown for a usage error found after parsing (a bad slot list).
struct UsageError {
    std::string message;
};

std::string Version() {
    return "MRVN " + std::to_string(MORVANE_VERSION_MAJOR) + "." +
           std::to_string(MORVANE_VERSION_MINOR) + "." + std::to_string(MORVANE_VERSION_PATCH);
}

// Name text for a terminal: zero bytes as \0, other control characters escaped so that a
// name can never break the tab-separated columns.
std::string ListName(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u == 0) {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// "1,3-5" to slot numbers in that order, each checked against count.
std::vector<std::int32_t> ParseSlotList(const std::string& list, std::int32_t count) {
    std::vector<std::int32_t> slots;
    std::size_t pos = 0;
    auto number = [&](const std::string& text) -> std::int32_t {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            text.size() > 9)
            throw UsageError{"--slots: '" + text + "' is not a slot number"};
        const auto n = static_cast<std::int32_t>(std::stol(text));
        if (n < 1 || n > count)
            throw UsageError{"--slots: there is no slot " + text + " (the file has " +
                             std::to_string(count) + ")"};
        return n;
    };
    while (pos <= list.size()) {
        auto comma = list.find(',', pos);
        std::string part =
            list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        auto dash = part.find('-');
        if (dash == std::string::npos) {
            slots.push_back(number(part));
        } else {
            std::int32_t a = number(part.substr(0, dash));
            std::int32_t b = number(part.substr(dash + 1));
            if (b < a)
                throw UsageError{"--slots: range " + part + " runs backwards"};
            for (std::int32_t i = a; i <= b; ++i)
                slots.push_back(i);
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return slots;
}

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

bool RequireFolder(const std::string& folder) {
    if (platform::IsFolder(folder))
        return true;
    Report(folder + ": " + (platform::PathExists(folder) ? "not a folder" : "no such folder"));
    return false;
}

int ListCommand(const std::string& file) {
    SSHContainer c;
    ReadSSH(file, c);
    std::string out;
    for (std::int32_t i = 0; i < c.count; ++i) {
        const auto& e = c.entries[static_cast<std::size_t>(i)];
        const auto& s = c.slots[static_cast<std::size_t>(i)];
        out += std::to_string(i + 1);
        out += '\t';
        out += ListName(SlotNameText(e.name));
        out += '\t';
        out += std::to_string(e.offset);
        out += '\t';
        out += std::to_string(s.image.width);
        out += '\t';
        out += std::to_string(s.image.height);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kOk;
}

// Reports the slots of one file that could not be written; true when there were none.
bool ReportSlots(const std::string& file, const ExtractResult& r) {
    if (r.failed == 0)
        return true;
    Report(file + ": " + std::to_string(r.failed) + " of " + std::to_string(r.failed + r.written) +
           " slots could not be written; the first: " + r.firstError);
    return false;
}

int UnpackCommand(const std::vector<std::string>& files, const std::string& folder) {
    if (!RequireFolder(folder))
        return kFailed;
    int status = kOk;
    for (const auto& file : files) {
        cli::TerminalProgress progress;
        try {
            if (!ReportSlots(file, UnpackSingleSSH(file, folder, progress)))
                status = kFailed;
        } catch (const TemplateError&) {
            throw; // no later file can be written either
        } catch (const MorvaneError& e) {
            progress.close();
            Report(e.what());
            status = kFailed;
        }
    }
    return status;
}

int UnpackAllCommand(const std::string& folder, int jobs) {
    if (!RequireFolder(folder))
        return kFailed;
    cli::TerminalProgress progress;
    UnpackReport report = UnpackAllSSH(folder, progress, {}, jobs);
    for (const auto& s : report.skipped)
        Report(s.reason);
    for (const auto& e : report.slotErrors)
        Report(e);
    return report.skipped.empty() && report.slotsFailed == 0 ? kOk : kFailed;
}

// The message window of the BIG unpack as lines on standard error.
class TerminalMessage final : public MessageSink {
  public:
    void setMessage(const std::string& text) override { text_ = text; }
    void hideCancel() override {}
    void show() override { repaint(); }
    void repaint() override { std::cerr << text_ << std::endl; }
    void close() override {}

  private:
    std::string text_;
};

int UnpackBigCommand(std::string folder) {
    if (!RequireFolder(folder))
        return kFailed;
    while (folder.size() > 1 && folder.back() == platform::kSeparator)
        folder.pop_back();
    TerminalMessage message;
    BigReport report = UnpackAllBIG(folder, message, {}, ProgramFolder());
    for (const auto& u : report.unusable)
        Report(u);
    for (const auto& p : report.problems)
        Report(p);
    return report.unusable.empty() && report.problems.empty() ? kOk : kFailed;
}

int ExportCommand(const std::string& file, const std::string& folder, bool raw,
                  const std::string* slotList) {
    if (!RequireFolder(folder))
        return kFailed;
    SSHContainer c;
    ReadSSH(file, c);
    std::vector<std::int32_t> slots;
    if (!slotList) {
        for (std::int32_t i = 1; i <= c.count; ++i)
            slots.push_back(i);
    } else {
        slots = ParseSlotList(*slotList, c.count);
    }
    ExportResult r = raw ? ExportSlotsRaw(c, folder, slots) : ExportSlotsBMP(c, folder, slots);
    for (const auto& f : r.failures)
        Report(f);
    return r.failures.empty() ? kOk : kFailed;
}

int OutcomeStatus(const WriteOutcome& outcome) {
    if (outcome.written)
        return kOk;
    Report(outcome.error);
    return kFailed;
}

} // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Files are read one after another into buffers of similar sizes. Keeping freed memory
    // in the heap instead of handing each buffer back to the system saves the page faults of
    // mapping it in again for the next file; the peak stays that of the largest file.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
    CLI::App app{"Morvane command line: SSH image containers and palette files of EA games"};
    app.name("mrvn");
    app.set_version_flag("--version", Version(), "Print the version and exit");
    app.require_subcommand(1);

    std::string file, folder, source, target, slotList;
    std::vector<std::string> files;
    bool raw = false, bmp = false, keepRB = false;

    auto* list = app.add_subcommand(
        "list", "List the slots of an SSH file: number, name, offset, width, height");
    list->add_option("FILE", file, "The SSH file")->required();

    auto* unpack =
        app.add_subcommand("unpack", "Write every slot of SSH files as BMP files into a folder");
    unpack->add_option("FILE", files, "SSH files")->required();
    unpack->add_option("-o,--output", folder, "Folder to write the BMP files into")->required();

    auto* unpackAll = app.add_subcommand(
        "unpack-all", "Unpack every SSH file in a folder and its subfolders into that folder");
    unpackAll->add_option("DIR", folder, "The folder to search and to write into")->required();
    int jobs = DefaultJobs();
    unpackAll
        ->add_option("-j,--jobs", jobs,
                     "Files unpacked side by side (default: one per core, at most 8)")
        ->check(CLI::Range(1, 64));

    auto* unpackBig = app.add_subcommand(
        "unpack-big", "Unpack every BIG archive in a folder and its subfolders into that folder, "
                      "through impbig.exe beside this program");
    unpackBig->add_option("DIR", folder, "The folder to search and to write into")->required();

    auto* exportCmd = app.add_subcommand(
        "export", "Write chosen slots as raw pixel and palette files, or as BMP files");
    exportCmd->add_option("FILE", file, "The SSH file")->required();
    exportCmd->add_option("-o,--output", folder, "Folder to write into")->required();
    auto* rawFlag =
        exportCmd->add_flag("--raw", raw, "Headerless .raw pixel and .pal palette files");
    auto* bmpFlag = exportCmd->add_flag("--bmp", bmp, "BMP files");
    rawFlag->excludes(bmpFlag);
    auto* slotsOption = exportCmd->add_option(
        "--slots", slotList, "Slots to export, 1-based, like 1,3-5 (default: all)");

    auto* flip = app.add_subcommand(
        "flip-rb", "Exchange red and blue of every 4-byte entry of a palette file");
    flip->add_option("SRC", source, "Source RGBA file")->required();
    flip->add_option("DST", target, "Target file")->required();

    auto* convert = app.add_subcommand(
        "convert-ps2-pal",
        "Convert a PS2 EA palette to linear order (1024 bytes), red and blue exchanged");
    convert->add_option("SRC", source, "Source RGBA palette")->required();
    convert->add_option("DST", target, "Target file")->required();
    convert->add_flag("--keep-rb", keepRB, "Keep red and blue where they are");

    auto* testPal =
        app.add_subcommand("test-palette", "Write the high-colour test palette (6,291,456 bytes)");
    testPal->add_option("DST", target, "Target file")->required();

    try {
        app.parse(argc, argv);
        if (exportCmd->parsed() && !raw && !bmp)
            throw CLI::ValidationError("export: one of --raw and --bmp is needed");
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }

    try {
        if (list->parsed())
            return ListCommand(file);
        if (unpack->parsed())
            return UnpackCommand(files, folder);
        if (unpackAll->parsed())
            return UnpackAllCommand(folder, jobs);
        if (unpackBig->parsed())
            return UnpackBigCommand(folder);
        if (exportCmd->parsed())
            return ExportCommand(file, folder, raw, slotsOption->count() ? &slotList : nullptr);
        if (flip->parsed())
            return OutcomeStatus(SortPal(source, target));
        if (convert->parsed())
            return OutcomeStatus(ConvertPal(source, target, keepRB ? 0 : -1));
        if (testPal->parsed())
            return OutcomeStatus(WriteTestPalette(target, BuildTestPalette()));
    } catch (const UsageError& e) {
        Report(e.message);
        return kUsage;
    } catch (const MorvaneError& e) {
        Report(e.what());
        return kFailed;
    } catch (const std::bad_alloc&) {
        Report("not enough memory");
        return kFailed;
    }
    return kUsage;
}
