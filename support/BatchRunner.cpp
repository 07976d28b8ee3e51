#include "BatchRunner.h"

#include "Errors.h"
#include "FileOps.h"
#include "Platform.h"

#include <stdexcept>

namespace morvane {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsWithBat(std::string_view name) {
    if (name.size() < 4)
        return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".bat";
}

std::string ReadWholeFile(const std::string& path) {
    platform::InputFile in(path);
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    text.resize(in.readAt(0, text.data(), text.size()));
    return text;
}

std::string RunOne(const BatchCommand& cmd, std::string_view where) {
    if (EndsWithBat(cmd.argv.front()))
        return std::string(where) + ": " + cmd.argv.front() +
               ": a batch file is not run from a batch file";
    const std::string* out = cmd.stdoutPath ? &*cmd.stdoutPath : nullptr;
    auto code = platform::RunProgram(cmd.argv, out);
    if (!code)
        return std::string(where) + ": " + cmd.argv.front() + ": cannot be started";
    if (*code != 0)
        return std::string(where) + ": " + cmd.argv.front() + " ended with exit code " +
               std::to_string(*code);
    return {};
}
} // namespace

BatchCommand ParseBatchLine(std::string_view line) {
    BatchCommand cmd;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    bool wantTarget = false; // a ">" was seen; its file name comes next
    auto endWord = [&] {
        if (!inWord)
            return;
        if (wantTarget) {
            cmd.stdoutPath = std::move(word);
            wantTarget = false;
        } else {
            cmd.argv.push_back(std::move(word));
        }
        word.clear();
        inWord = false;
    };
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if (!quoted && IsBlank(c)) {
            endWord();
        } else if (!quoted && c == '>') {
            endWord();
            if (wantTarget || cmd.stdoutPath)
                throw std::invalid_argument("more than one \">\" in the line");
            wantTarget = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    if (wantTarget || (cmd.stdoutPath && cmd.stdoutPath->empty()))
        throw std::invalid_argument("\">\" without a file name");
    if (cmd.argv.empty() && cmd.stdoutPath)
        throw std::invalid_argument("\">\" without a program");
    return cmd;
}

BatchOutcome RunBatchFile(const std::string& path, std::FILE* echo) {
    BatchOutcome outcome;
    std::string text;
    try {
        text = ReadWholeFile(path);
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
        pos = eol + 1;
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
        if (echo) {
            std::fwrite(line.data(), 1, line.size(), echo);
            std::fputc('\n', echo);
            std::fflush(echo);
        }
        ++outcome.linesRun;
        std::string failure = RunOne(cmd, where);
        if (!failure.empty())
            outcome.failures.push_back(std::move(failure));
    }
    return outcome;
}

BatchOutcome RunCommandLine(const std::string& commandLine, std::FILE* echo) {
    BatchOutcome outcome;
    auto words = SplitCommandLine(commandLine);
    if (words.empty() || words.front().empty()) {
        outcome.failures.push_back("empty command line");
        return outcome;
    }
    if (EndsWithBat(words.front()))
        return RunBatchFile(words.front(), echo);
    auto code = platform::RunProgram(words);
    if (!code) {
        outcome.failures.push_back(words.front() + ": cannot be started");
        return outcome;
    }
    outcome.started = true;
    outcome.linesRun = 1;
    if (*code != 0)
        outcome.failures.push_back(words.front() + " ended with exit code " +
                                   std::to_string(*code));
    return outcome;
}

} // namespace morvane
