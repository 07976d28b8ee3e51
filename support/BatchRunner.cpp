/*
 * Turns each line of a batch text into an argument list with an optional output file, and runs the
 * programs one after another, waiting for each. RunCommandLine hands a .bat name to RunBatchFile
 * and starts other programs itself; RunBatchFile takes each line through ParseBatchLine and then
 * RunOne. A line that fails is recorded as text in the outcome and the run goes on, whereas a true
 * answer from the stop callback ends it.
 */
#include "BatchRunner.h"

#include "Errors.h"
#include "CommandWords.h"
#include "Platform.h"
#include "TextUtil.h"

#include <stdexcept>

namespace morvane {

namespace {
bool EndsWithBat(std::string_view name) {
    // Keeps size() - 4 below from wrapping round on a short name.
    if (name.size() < 4)
        return false;
    return AsciiLower(std::string(name.substr(name.size() - 4))) == ".bat";
}

// A program's own words on why it failed, after the runner's: its standard error, line by
// line, control characters shown as \xHH, the line ends as "; ".
std::string ErrorLines(const std::string& errors) {
    std::string lines;
    for (char c : errors) {
        if (c == '\n')
            lines += "; ";
        else if (c != '\r')
            lines += c;
    }
    // Trailing line ends leave separators behind: "a\nb\n\n" has become "a; b; ; " and is cut back
    // to "a; b". Text made only of line ends shrinks to nothing and so gets no parentheses.
    while (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "; ") == 0)
        lines.resize(lines.size() - 2);
    return lines.empty() ? lines : " (" + ShowControls(lines) + ")";
}

// Returns an empty string on success and the full failure text otherwise. cmd.argv must hold at
// least one word, because front() is read unchecked; RunBatchFile skips lines without words first.
std::string RunOne(const BatchCommand& cmd, std::string_view where, std::optional<int>& exitCode,
                   const BatchStop& stop) {
    exitCode.reset();
    if (EndsWithBat(cmd.argv.front()))
        return std::string(where) + ": " + cmd.argv.front() +
               ": a batch file is not run from a batch file";
    const std::string* out = cmd.stdoutPath ? &*cmd.stdoutPath : nullptr;
    std::string errors;
    auto code = platform::RunProgram(cmd.argv, out, &errors, stop);
    exitCode = code;
    if (!code) {
        if (out) {
            // The program is not started when its output file cannot be opened: say which.
            std::string why;
            if (platform::IsFolder(*out)) {
                why = "a folder stands there";
            } else if (platform::IsSymbolicLink(*out)) {
                why = "a symbolic link stands there; not followed";
            } else {
                // The start has already failed here; the file is opened once more just to learn
                // the reason. If it opens, why stays empty and the general message below is used.
                platform::OutputFile probe(*out);
                if (!probe.isOpen())
                    why = probe.error();
                probe.discard();
            }
            if (!why.empty())
                return std::string(where) + ": the output of " + cmd.argv.front() +
                       " cannot be written to " + *out + ": " + why;
        }
        return std::string(where) + ": " + cmd.argv.front() + ": cannot be started";
    }
    if (*code != 0)
        return std::string(where) + ": " + cmd.argv.front() + " ended with exit code " +
               std::to_string(*code) + ErrorLines(errors);
    // A program that succeeded says nothing it should not: what it wrote is shown as it was.
    if (!errors.empty())
        std::fwrite(errors.data(), 1, errors.size(), stderr);
    return {};
}
} // namespace

BatchCommand ParseBatchLine(std::string_view line) {
    // The words as a command line splits them; an unquoted ">" also ends a word, and the word
    // after it names the output file.
    BatchCommand cmd;
    bool wantTarget = false; // a ">" was seen; its file name comes next
    // The first callback receives finished words, the second each unquoted ">". For "tool >
    // out.txt b", out.txt becomes stdoutPath and clears wantTarget, so b still joins argv.
    ScanWords(
        line, ">",
        [&](std::string&& word) {
            if (wantTarget) {
                cmd.stdoutPath = std::move(word);
                wantTarget = false;
            } else {
                cmd.argv.push_back(std::move(word));
            }
        },
        [&](char) {
            // wantTarget catches "> >" with no word between, stdoutPath catches "a > b > c".
            if (wantTarget || cmd.stdoutPath)
                throw std::invalid_argument("more than one \">\" in the line");
            wantTarget = true;
        });
    if (wantTarget || (cmd.stdoutPath && cmd.stdoutPath->empty()))
        throw std::invalid_argument("\">\" without a file name");
    if (cmd.argv.empty() && cmd.stdoutPath)
        throw std::invalid_argument("\">\" without a program");
    return cmd;
}

BatchOutcome RunBatchFile(const std::string& path, std::FILE* echo, const BatchStop& stop) {
    BatchOutcome outcome;
    std::string text;
    try {
        text = platform::ReadWholeFile(path);
    } catch (const MorvaneError& e) {
        outcome.failures.push_back(e.what());
        return outcome;
    }
    outcome.started = true;
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string_view line(text.data() + pos, eol - pos);
        // For a last line without a line end this is size() + 1, which ends the loop.
        pos = eol + 1;
        // Counted before blank lines are skipped, so the number in messages matches the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string where = path + ": line " + std::to_string(number);
        BatchCommand cmd;
        try {
            cmd = ParseBatchLine(line);
        } catch (const std::invalid_argument& e) {
            outcome.failures.push_back(where + ": " + e.what());
            continue;
        }
        if (cmd.argv.empty())
            continue;
        // Asked before the echo and the count, so a line that is not run is neither shown nor
        // counted.
        if (stop && stop()) {
            outcome.stopped = true;
            break;
        }
        if (echo) {
            std::fwrite(line.data(), 1, line.size(), echo);
            std::fputc('\n', echo);
            // Flushed so that the line appears ahead of what the program itself prints.
            std::fflush(echo);
        }
        ++outcome.linesRun;
        // emplace_back adds an empty entry that RunOne fills through the reference, which keeps
        // exitCodes in step with linesRun even when the start fails.
        std::string failure = RunOne(cmd, where, outcome.exitCodes.emplace_back(), stop);
        if (stop && stop()) {
            // Asked to end while it ran (or just as it ended): how it ended is the stop's.
            outcome.stopped = true;
            break;
        }
        if (!failure.empty())
            outcome.failures.push_back(std::move(failure));
    }
    return outcome;
}

BatchOutcome RunCommandLine(const std::string& commandLine, std::FILE* echo,
                            const BatchStop& stop) {
    BatchOutcome outcome;
    auto words = SplitCommandLine(commandLine);
    if (words.empty() || words.front().empty()) {
        outcome.failures.push_back("empty command line");
        return outcome;
    }
    if (EndsWithBat(words.front()))
        return RunBatchFile(words.front(), echo, stop);
    auto code = platform::RunProgram(words, nullptr, nullptr, stop);
    outcome.exitCodes.push_back(code);
    if (!code) {
        outcome.failures.push_back(words.front() + ": cannot be started");
        return outcome;
    }
    outcome.started = true;
    outcome.linesRun = 1;
    // A non-zero exit code after a stop is not listed as a failure, so stopped must be set before
    // the test below.
    outcome.stopped = stop && stop();
    if (*code != 0 && !outcome.stopped)
        outcome.failures.push_back(words.front() + " ended with exit code " +
                                   std::to_string(*code));
    return outcome;
}

} // namespace morvane
