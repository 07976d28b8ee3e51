// mrvn: the command line of Morvane. Every subcommand runs the same core routine as the
// matching command of the desktop program and writes the same file names.

#include "Terminal.h"

#include "palette/PaletteTools.h"
#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"
#include "ssh/SlotExport.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"
#include "unpack/UnpackBIG.h"
#include "unpack/UnpackSSH.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace morvane;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130; // stopped by Ctrl+C, as a shell reports SIGINT

// One line on stderr; control characters in names from files are shown, never sent.
void Report(const std::string& message) {
    std::cerr << "mrvn: " << ShowControls(message) << '\n';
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
    return ShowControls(text);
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
    const std::string problem = platform::FolderProblem(folder);
    if (problem.empty())
        return true;
    Report(folder + ": " + problem);
    return false;
}

// An output folder: made, with its parents, when it is missing.
bool RequireOutputFolder(const std::string& folder) {
    if (!platform::PathExists(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
        if (ec) {
            Report(folder + ": cannot create the folder: " + ec.message());
            return false;
        }
    }
    return RequireFolder(folder);
}

bool gQuiet = false;

// The closing line of a run that wrote files, on standard error (standard output stays for
// what a command lists); --quiet leaves it out.
void Summary(const std::string& text) {
    if (!gQuiet)
        std::cerr << "mrvn: " << text << '\n';
}

std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Edit distance, for suggesting the subcommand that a mistyped word meant.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

int ListCommand(const std::string& file) {
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Headers);
    const bool general = c.layout == SSHLayout::General;
    std::string out;
    int status = kOk;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(c.entries.size()); ++i) {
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
        if (general) {
            // A file of the general layout says more: pixel type, palette colours, smaller
            // levels and the long name.
            const SlotInfo info = DescribeSlot(c, i + 1);
            out += '\t';
            out += info.pixelType;
            out += '\t';
            out += info.paletteColours < 0 ? "-" : std::to_string(info.paletteColours);
            out += '\t';
            out += std::to_string(info.mipmaps);
            out += '\t';
            out += ListName(info.longName);
            const auto& chain = *c.chains[static_cast<std::size_t>(i)];
            if (!info.hasImage && !chain.problem.empty()) {
                Report(file + ": slot " + std::to_string(i + 1) + ": " + chain.problem);
                status = kFailed;
            }
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

std::string HexByte(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

std::string Text4(const std::array<std::uint8_t, 4>& b) {
    return ListName(SlotNameText(b));
}

std::string RecordLine(std::uint8_t id, std::uint32_t size, std::int16_t width, std::int16_t height,
                       const std::array<std::uint16_t, 4>& words, std::int64_t offset,
                       std::size_t dataBytes) {
    std::string line = "  record " + HexByte(id) + "\tat " + std::to_string(offset) + "\tsize " +
                       std::to_string(size) + "\t" + std::to_string(width) + " x " +
                       std::to_string(height) + "\twords";
    for (auto w : words) {
        char buf[12];
        std::snprintf(buf, sizeof buf, " %04X", static_cast<unsigned>(w));
        line += buf;
    }
    line += "\tdata " + std::to_string(dataBytes) + " bytes\n";
    return line;
}

std::array<std::uint16_t, 4> WordsOf(const std::array<std::uint8_t, 8>& extra) {
    std::array<std::uint16_t, 4> w{};
    for (std::size_t i = 0; i < 4; ++i)
        w[i] = static_cast<std::uint16_t>(extra[2 * i] | (extra[2 * i + 1] << 8));
    return w;
}

// Everything inside a file, for modders who need to see it: the header, then every record
// of every slot.
int InfoCommand(const std::string& file) {
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Headers);
    const bool general = c.layout == SSHLayout::General;
    std::string out;
    out += "container\t" + Text4(c.magic) + "\n";
    out += std::string("layout\t") + (general ? "records" : "three blocks and two trailers") + "\n";
    out += "compression\t" + (c.compression.empty() ? std::string("none") : c.compression) + "\n";
    out += "directory id\t" + Text4(c.directoryId) + "\n";
    out += "length\t" + std::to_string(c.fileLength) + "\n";
    out += "slots\t" + std::to_string(c.entries.size()) + "\n";
    for (std::size_t k = 0; k < c.entries.size(); ++k) {
        const auto& e = c.entries[k];
        out += "slot " + std::to_string(k + 1) + "\t" + Text4(e.name) + "\tat " +
               std::to_string(e.offset) + "\n";
        if (!general) {
            const SSHSlot& s = c.slots[k];
            std::int64_t at = e.offset;
            for (const SSHBlock* b : {&s.image, &s.palette, &s.thirdBlock}) {
                const auto size = static_cast<std::uint32_t>(ReadUInt24(b->size));
                out +=
                    RecordLine(b->id, size, b->width, b->height, WordsOf(b->extra), at, size - 16);
                at += size;
            }
            out += "  trailers " + HexByte(s.trailerAId) + " " + HexByte(s.trailerBId) + "\tat " +
                   std::to_string(at) + "\n";
            continue;
        }
        const SSHChain& chain = *c.chains[k];
        for (const SSHRecord& r : chain.records) {
            if (RecordHeaderBytes(r.id) < 16) {
                // A long name: id and size, then the text; no width, height or words.
                const auto nul = std::find(r.data.begin(), r.data.end(), std::uint8_t{0});
                out += "  record " + HexByte(r.id) + "\tat " + std::to_string(r.offset) +
                       "\tsize " + std::to_string(r.size) + "\tlong name " +
                       ListName(SlotNameText(std::span<const std::uint8_t>(
                           r.data.data(), static_cast<std::size_t>(nul - r.data.begin())))) +
                       "\tdata " + std::to_string(r.dataBytes) + " bytes\n";
                continue;
            }
            out += RecordLine(r.id, r.size, r.width, r.height, r.words, r.offset,
                              static_cast<std::size_t>(r.dataBytes));
        }
        if (!chain.problem.empty())
            out += "  problem\t" + chain.problem + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kOk;
}

// Reports the slots of one file that could not be written; true when there were none.
bool ReportSlots(const ExtractResult& r) {
    for (const auto& e : r.errors)
        Report(e);
    return r.failed == 0;
}

int UnpackCommand(const std::vector<std::string>& files, const std::string& folder,
                  ImageFormat format, int jobs) {
    if (!RequireOutputFolder(folder))
        return kFailed;
    int status = kOk;
    int written = 0;
    for (const auto& file : files) {
        cli::TerminalProgress progress;
        try {
            const ExtractResult r = UnpackSingleSSH(file, folder, progress, {}, format, jobs);
            written += r.written;
            if (!ReportSlots(r))
                status = kFailed;
            if (r.cancelled) {
                Report("stopped; " + Counted(written, "slot", "slots") + " written to " + folder);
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
    Summary(Counted(written, "slot", "slots") + " written to " + folder);
    return status;
}

int UnpackAllCommand(const std::string& folder, int jobs, ImageFormat format, bool alsoFsh) {
    if (!RequireFolder(folder))
        return kFailed;
    cli::TerminalProgress progress;
    UnpackReport report = UnpackAllSSH(folder, progress, {}, jobs, format, alsoFsh);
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

int ExportCommand(const std::string& file, const std::string& folder, bool raw, bool png,
                  const std::string* slotList) {
    if (!RequireOutputFolder(folder))
        return kFailed;
    // Headers first; the chosen slots' data is read a few MB at a time as they are written.
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Stream);
    std::vector<std::int32_t> slots;
    if (!slotList) {
        for (std::int32_t i = 1; i <= c.count; ++i)
            slots.push_back(i);
    } else {
        slots = ParseSlotList(*slotList, c.count);
    }
    cli::TerminalProgress progress;
    progress.show();
    const ImageFormat format = png ? ImageFormat::Png : ImageFormat::Bmp;
    ExportResult r = ExportLoadingSlots(
        c, folder, slots,
        [&](const SSHContainer& container, const std::string& to,
            const std::vector<std::int32_t>& part, ProgressSink* shown) {
            return raw ? ExportSlotsRaw(container, to, part, shown)
                       : ExportSlotsImage(container, to, part, format, shown);
        },
        &progress);
    progress.close();
    for (const auto& f : r.failures)
        Report(f);
    if (r.cancelled) {
        Report("stopped after " + std::to_string(r.slotsDone) + " of " +
               Counted(static_cast<int>(slots.size()), "slot", "slots") + "; " +
               Counted(r.filesWritten, "file", "files") + " written to " + folder);
        return kInterrupted;
    }
    Summary(Counted(r.filesWritten, "file", "files") + " written to " + folder);
    return r.failures.empty() ? kOk : kFailed;
}

int OutcomeStatus(const WriteOutcome& outcome) {
    if (outcome.written)
        return kOk;
    Report(outcome.error);
    return kFailed;
}

} // namespace

namespace {

int Main(int argc, char** argv) {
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
    app.set_version_flag("-V,--version", Version(), "Print the version and exit");
    app.require_subcommand(1);
    // Every word that starts with "/" is a path ("/tmp/x.ssh", "/data"), never an option, on
    // Windows too; set before the subcommands, which take it over.
    app.allow_windows_style_options(false);
    // Options of the program itself (--quiet) are taken after a command's words too.
    app.fallthrough();
    app.add_flag("-q,--quiet", gQuiet, "No closing summary line");
    app.footer("Exit status: 0 all went well; 1 some input failed (the others were still done);\n"
               "2 usage error; 130 stopped by Ctrl+C (no file is left half written).\n"
               "Run 'mrvn COMMAND --help' for the options and an example of each command.");
    // Usage errors speak like every other message of the program.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        std::string text = "mrvn: ";
        if (failed && failed->get_parent())
            text += failed->get_name() + ": ";
        text += e.what();
        text += "\nRun with --help for more information.\n";
        return text;
    });

    std::string file, folder, source, target, slotList;
    std::vector<std::string> files;
    bool raw = false, bmp = false, png = false, keepRB = false, verbose = false, alsoFsh = false;
    ImageFormat format = ImageFormat::Bmp;
    int jobs = DefaultJobs();
    const std::map<std::string, ImageFormat> formats{{"bmp", ImageFormat::Bmp},
                                                     {"png", ImageFormat::Png}};

    auto* list = app.add_subcommand(
        "list", "List the slots of an SSH file: number, name, offset, width, height; for files "
                "of the record layout also pixel type, palette colours, mipmaps, long name");
    list->add_option("FILE", file, "The SSH file")->required();

    auto* info = app.add_subcommand(
        "info", "Show the inside of an SSH file: container, compression, directory id, and "
                "every record of every slot");
    info->add_option("FILE", file, "The SSH file")->required();

    auto* unpack =
        app.add_subcommand("unpack", "Write every slot of SSH files as BMP files into a folder");
    unpack->add_option("FILE", files, "SSH files")->required();
    unpack->add_option("-o,--output", folder, "Folder to write the BMP files into")->required();
    unpack
        ->add_option("-j,--jobs", jobs,
                     "Slots written side by side (default: one per core, at most 8)")
        ->check(CLI::Range(1, 64));
    unpack->add_option("--format", format, "Output format: bmp (default) or png")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));

    auto* unpackAll = app.add_subcommand(
        "unpack-all", "Unpack every SSH file in a folder and its subfolders into that folder");
    unpackAll->add_option("DIR", folder, "The folder to search and to write into")->required();
    unpackAll
        ->add_option("-j,--jobs", jobs,
                     "Files unpacked side by side (default: one per core, at most 8)")
        ->check(CLI::Range(1, 64));
    unpackAll->add_option("--format", format, "Output format: bmp (default) or png")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    unpackAll->add_flag("--fsh", alsoFsh, "Also the *.fsh and *.qfs files (after the *.ssh ones)");

    auto* unpackBig = app.add_subcommand(
        "unpack-big",
        "Unpack every BIG archive in a folder and its subfolders into that folder, "
        "through impbig.exe (beside this program, or in its installed helper folder)");
    unpackBig->add_option("DIR", folder, "The folder to search and to write into")->required();
    unpackBig->add_flag("-v,--verbose", verbose, "Show each batch line as it runs");

    auto* exportCmd = app.add_subcommand(
        "export", "Write chosen slots as raw pixel and palette files, or as BMP files");
    exportCmd->add_option("FILE", file, "The SSH file")->required();
    exportCmd->add_option("-o,--output", folder, "Folder to write into")->required();
    auto* rawFlag =
        exportCmd->add_flag("--raw", raw, "Headerless .raw pixel and .pal palette files");
    auto* bmpFlag = exportCmd->add_flag("--bmp", bmp, "BMP files");
    auto* pngFlag = exportCmd->add_flag("--png", png, "PNG files with alpha");
    rawFlag->excludes(bmpFlag);
    rawFlag->excludes(pngFlag);
    bmpFlag->excludes(pngFlag);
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

    list->footer("Example: mrvn list tex.ssh");
    info->footer("Example: mrvn info tex.fsh");
    unpack->footer("Example: mrvn unpack tex.ssh menu.fsh -o out --format png");
    unpackAll->footer("Example: mrvn unpack-all ~/games/data -j 4");
    unpackBig->footer("Example: mrvn unpack-big ~/games/data");
    exportCmd->footer("Example: mrvn export tex.ssh -o out --png --slots 1,3-5");
    flip->footer("Example: mrvn flip-rb car.pal car_bgr.pal");
    convert->footer("Example: mrvn convert-ps2-pal clut.pal linear.pal");
    testPal->footer("Example: mrvn test-palette test.pal");

    // A mistyped command gets the nearest one as a suggestion.
    if (argc > 1 && argv[1][0] != '-') {
        const std::string word = argv[1];
        std::string best;
        std::size_t bestDistance = 3;
        bool known = false;
        for (const auto* sub : app.get_subcommands({})) {
            known |= sub->get_name() == word;
            const std::size_t d = Distance(word, sub->get_name());
            if (d < bestDistance) {
                bestDistance = d;
                best = sub->get_name();
            }
        }
        if (!known) {
            std::cerr << "mrvn: unknown command '" << word << "'"
                      << (best.empty() ? std::string() : "; did you mean '" + best + "'?")
                      << "\nRun with --help for the list of commands.\n";
            return kUsage;
        }
    }

    try {
        app.parse(argc, argv);
        if (exportCmd->parsed() && !raw && !bmp && !png)
            throw CLI::ValidationError("export: one of --raw, --bmp and --png is needed");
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
        if (info->parsed())
            return InfoCommand(file);
        cli::InstallStopHandler();
        if (unpack->parsed())
            return UnpackCommand(files, folder, format, jobs);
        if (unpackAll->parsed())
            return UnpackAllCommand(folder, jobs, format, alsoFsh);
        if (unpackBig->parsed())
            return UnpackBigCommand(folder, verbose);
        if (exportCmd->parsed())
            return ExportCommand(file, folder, raw, png,
                                 slotsOption->count() ? &slotList : nullptr);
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

} // namespace

#ifdef _WIN32
// The command line as the system holds it, in UTF-16: main() would get it in the ANSI code
// page, which cannot hold most names ("日本" becomes "??"). Everything inside works on UTF-8.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const int wide = static_cast<int>(std::wcslen(wargv[i]));
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], wide, nullptr, 0, nullptr, nullptr);
        std::string word(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wargv[i], wide, word.data(), n, nullptr, nullptr);
        words.push_back(std::move(word));
    }
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Listings go out as they are on every system: lines end in "\n", never "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    // What mrvn writes is UTF-8; a console shows it as such for the run, and gets its own code
    // page back afterwards (redirected output is bytes either way).
    const UINT consolePage = GetConsoleOutputCP();
    if (consolePage != 0)
        SetConsoleOutputCP(CP_UTF8);
    const int status = Main(argc, argv.data());
    if (consolePage != 0)
        SetConsoleOutputCP(consolePage);
    return status;
}
#else
int main(int argc, char** argv) {
    return Main(argc, argv);
}
#endif
