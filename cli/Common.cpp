#include "Common.h"

#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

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

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

const std::map<std::string, ImageFormat>& ImageFormats() {
    static const std::map<std::string, ImageFormat> formats{{"bmp", ImageFormat::Bmp},
                                                            {"png", ImageFormat::Png}};
    return formats;
}

int OutcomeStatus(const WriteOutcome& outcome) {
    if (outcome.written)
        return kOk;
    Report(outcome.error);
    return kFailed;
}

} // namespace morvane::cli
