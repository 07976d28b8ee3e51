#include "Common.h"

#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace morvane::cli {

bool gQuiet = false;

void Report(const std::string& message) {
    std::cerr << "mrvn: " << ShowControls(message) << '\n';
}

void Summary(const std::string& text) {
    if (!gQuiet)
        std::cerr << "mrvn: " << text << '\n';
}

std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string ListName(const std::string& text) {
    return ShowControls(text);
}

bool RequireFolder(const std::string& folder) {
    const std::string problem = platform::FolderProblem(folder);
    if (problem.empty())
        return true;
    Report(folder + ": " + problem);
    return false;
}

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

OutputFolder::~OutputFolder() {
    for (const std::string& folder : made_) {
        std::error_code ec;
        // Removes only an empty folder; one that holds anything stays.
        if (!std::filesystem::remove(std::filesystem::u8path(folder), ec) || ec)
            break;
    }
}

bool OutputFolder::make(const std::string& folder) {
    // The folders that are missing, from the deepest up.
    auto isSeparator = [](char c) { return platform::IsPathSeparator(c); };
    std::vector<std::string> missing;
    std::string at = folder;
    while (at.size() > 1 && isSeparator(at.back()))
        at.pop_back();
    while (!at.empty() && !platform::PathExists(at)) {
        missing.push_back(at);
        std::size_t cut = at.size();
        while (cut > 0 && !isSeparator(at[cut - 1]))
            --cut;
        while (cut > 1 && isSeparator(at[cut - 1]))
            --cut;
        if (cut == 0 || cut >= at.size())
            break;
        at.resize(cut);
    }
    if (!RequireOutputFolder(folder))
        return false;
    made_ = std::move(missing);
    return true;
}

CLI::Option* AddJobsOption(CLI::App& command, int& jobs, const std::string& help) {
    // Told in words: "'x' is not a number from 1 to 64".
    const CLI::Validator range(
        [](std::string& value) -> std::string {
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (digits && std::stoi(value) >= 1 && std::stoi(value) <= 64)
                return {};
            return "'" + value + "' is not a number from 1 to 64";
        },
        "", "jobs");
    return command.add_option("-j,--jobs", jobs, help)->option_text("N")->check(range);
}

CLI::Option* AddFormatOption(CLI::App& command, ImageFormat& format) {
    // The word becomes the number of its format, which is what the option reads.
    const CLI::Validator words(
        [](std::string& value) -> std::string {
            std::string word = value;
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word == "bmp" || word == "png") {
                value = std::to_string(
                    static_cast<int>(word == "bmp" ? ImageFormat::Bmp : ImageFormat::Png));
                return {};
            }
            return "'" + value + "' is not a format: bmp or png";
        },
        "", "format");
    return command.add_option("--format", format, "Output format: bmp (default) or png")
        ->option_text("FORMAT")
        ->transform(words);
}

int OutcomeStatus(const WriteOutcome& outcome) {
    if (outcome.written)
        return kOk;
    Report(outcome.error);
    return kFailed;
}

} // namespace morvane::cli
