// mrvn: the command line of Morvane. Every subcommand runs the same core routine as the
// matching command of the desktop program and writes the same file names. The commands
// themselves are in cmd_*.cpp, listed in Commands.h.

#include "Commands.h"

#include "support/Errors.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <iostream>
#include <memory>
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
using namespace morvane::cli;

std::string Version() {
    return "mrvn " + std::to_string(MORVANE_VERSION_MAJOR) + "." +
           std::to_string(MORVANE_VERSION_MINOR) + "." + std::to_string(MORVANE_VERSION_PATCH);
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

// Option help as a person reads it: each option with the word for its value ("-o DIR",
// "--format FORMAT"), without the parser's own notation for types, checks and conflicts.
class HelpFormatter final : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string& value = option->get_option_text();
        if (!value.empty())
            return " " + value;
        // An option with a value but no word of its own: its long name in capitals.
        if (option->get_positional() || option->get_expected_max() == 0)
            return {};
        const auto& longNames = option->get_lnames();
        std::string word = longNames.empty() ? std::string("VALUE") : longNames.front();
        for (char& c : word)
            c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return word.empty() ? std::string() : " " + word;
    }
};

// A parse error in words: the parser's own counts and type names ("--output: 1 required TEXT
// missing", "At Most 1 required but received 2") said as a person would.
std::string PlainError(const CLI::Error& e) {
    const std::string what = e.what();
    if (e.get_name() != "ArgumentMismatch")
        return what;
    const auto colon = what.find(": ");
    const std::string option = colon == std::string::npos ? std::string() : what.substr(0, colon);
    if (option.empty())
        return what;
    if (what.find(" missing") != std::string::npos)
        return option + ": a value is needed after it";
    if (what.find("At Most") != std::string::npos)
        return option + ": given more than once";
    return what;
}

int Main(int argc, char** argv) {
#ifdef __GLIBC__
    // Files are read one after another into buffers of similar sizes. Keeping freed memory
    // in the heap instead of handing each buffer back to the system saves the page faults of
    // mapping it in again for the next file; the peak stays that of the largest file.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // One heap for every thread: a freed buffer serves the next file whichever thread reads
    // it, so the peak stays near that of the files in flight. A heap per thread (the C
    // library's default) keeps each thread's largest buffers apart and reserves 64 MiB of
    // address space for each, which a limit on the address space (the budget of files side
    // by side is taken from it) cannot spare; it measured no faster here. The PNG encoder
    // keeps the rows of a small picture in a buffer per thread instead.
    mallopt(M_ARENA_MAX, 1);
#endif
    CLI::App app{"Morvane command line: SSH image containers and palette files of EA games"};
    app.name("mrvn");
    app.formatter(std::make_shared<HelpFormatter>());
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
        text += PlainError(e);
        text += "\nRun with --help for more information.\n";
        return text;
    });

    // Each command adds its subcommand; the one parsed is run.
    std::vector<std::pair<CLI::App*, Run>> commands;
    for (const AddCommand add : kCommands) {
        Run run = add(app);
        commands.emplace_back(app.get_subcommands({}).back(), std::move(run));
    }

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
        for (const auto& [sub, run] : commands)
            if (sub->parsed())
                return run();
    } catch (const UsageError& e) {
        Report(e.message);
        return kUsage;
    } catch (const MorvaneError& e) {
        Report(e.what());
        return kFailed;
    } catch (const std::bad_alloc&) {
        Report("not enough memory");
        return kFailed;
    } catch (const std::exception& e) {
        // Nothing that an input can cause ends the program without a word.
        Report(std::string("unexpected failure: ") + e.what());
        return kFailed;
    } catch (...) {
        Report("unexpected failure");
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
