#pragma once
// What the commands of mrvn share: exit codes, the message and summary lines, output folders,
// and the table that main.cpp walks to build the command line.

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace morvane::cli {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130; // stopped by Ctrl+C, as a shell reports SIGINT

// --quiet: no closing summary line.
extern bool gQuiet;

// Thrown for a usage error found after parsing (a bad slot list).
struct UsageError {
    std::string message;
};

// One line on stderr; control characters in names from files are shown, never sent.
void Report(const std::string& message);

// The closing line of a run that wrote files, on standard error (standard output stays for
// what a command lists); --quiet leaves it out.
void Summary(const std::string& text);

// "1 file", "3 files".
std::string Counted(int n, const char* one, const char* many);

// Name text for a terminal: zero bytes as \0, other control characters escaped so that a
// name can never break the tab-separated columns.
std::string ListName(const std::string& text);

// A folder that must exist already; reported when it does not.
bool RequireFolder(const std::string& folder);

// An output folder: made, with its parents, when it is missing.
bool RequireOutputFolder(const std::string& folder);

// An output folder that a command makes when it is missing, with its parents; those it made
// are removed again when the command leaves them empty (an input that could not be read
// leaves no empty folder behind).
class OutputFolder {
  public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();
    // RequireOutputFolder, noting what it made.
    bool make(const std::string& folder);

  private:
    std::vector<std::string> made_; // deepest first
};

// -j/--jobs N, a number from 1 to 64, with its help text.
CLI::Option* AddJobsOption(CLI::App& command, int& jobs, const std::string& help);

// --format FORMAT: bmp (the default) or png, case ignored.
CLI::Option* AddFormatOption(CLI::App& command, ImageFormat& format);

// Exit status of a palette tool's write, its error reported.
int OutcomeStatus(const WriteOutcome& outcome);

// What runs a command once the command line is parsed; the options it reads live in the
// function's captures.
using Run = std::function<int()>;

} // namespace morvane::cli
