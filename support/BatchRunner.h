#pragma once

// The batch runner: runs the batch files that the BIG unpack writes, on systems without the
// Windows command interpreter. Each line is one program started directly (never through a
// shell) and waited for: the line is split into words (blanks separate, double quotes group
// and are dropped) and "> FILE" sends the program's standard output to FILE, replacing it.
// No other character has a meaning of its own, so nothing in a line can start a shell or
// run a second command.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct BatchCommand {
    std::vector<std::string> argv;
    std::optional<std::string> stdoutPath; // from "> FILE"
};

// One line of a batch file as a command. A line that is empty or blank gives a command with
// no words. Throws std::invalid_argument for a ">" without a file or a second ">".
BatchCommand ParseBatchLine(std::string_view line);

struct BatchOutcome {
    bool started = false;              // the batch file (or program) could be opened/started
    int linesRun = 0;                  // commands started
    std::vector<std::string> failures; // "FILE: line N: what went wrong", in order
    // Per command started, in order: its exit code, or nullopt when it could not be started.
    std::vector<std::optional<int>> exitCodes;
    // `stop` said so before a line or while its program ran (which was then asked to end):
    // the lines after it did not run
    bool stopped = false;
};

// Asked before each line of a batch file and while its program runs; true ends that program
// and leaves the rest of the file unrun.
using BatchStop = std::function<bool()>;

// Runs every line of a batch file in order, echoing each line to `echo` (when not null)
// first, as a console window would. A line that cannot be parsed or whose program cannot
// be started is reported in the outcome, and the runner goes on with the next line; so is
// a program that ends with a non-zero exit code. started is false when the file cannot be
// read.
BatchOutcome RunBatchFile(const std::string& path, std::FILE* echo = stdout,
                          const BatchStop& stop = {});

// A command line as ShellAndWait takes it: a program whose name ends in ".bat" (any case)
// is run by the batch runner, any other program is started directly and waited for.
BatchOutcome RunCommandLine(const std::string& commandLine, std::FILE* echo = stdout,
                            const BatchStop& stop = {});

} // namespace morvane
