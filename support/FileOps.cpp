#include "FileOps.h"

#include "BatchRunner.h"
#include "Platform.h"

namespace morvane {

namespace {
// Position of the last "\" or, when there is none, of the last "/".
std::string_view::size_type LastSeparator(std::string_view path) {
    auto p = path.rfind('\\');
    if (p == std::string_view::npos)
        p = path.rfind('/');
    return p;
}

std::string& ProgramFolderOverride() {
    static std::string folder;
    return folder;
}
} // namespace

std::string GetFolderPart(std::string_view path) {
    auto p = LastSeparator(path);
    if (p != std::string_view::npos)
        return std::string(path.substr(0, p));
    if (path.find('.') == std::string_view::npos)
        return std::string(path);
    return {};
}

std::string GetFilePart(std::string_view path) {
    while (!path.empty() && path.back() == ' ')
        path.remove_suffix(1);
    if (!path.empty() && path.back() == '\0')
        path.remove_suffix(1);
    auto p = LastSeparator(path);
    if (p == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(p + 1));
}

std::string GetShortName(const std::string& path) {
#ifdef _WIN32
    return platform::ShortPathName(path);
#else
    // No short names here: an existing path stands for itself.
    return platform::PathExists(path) ? path : std::string();
#endif
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true; // "" is an empty word
        } else if ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !quoted) {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

bool ShellAndWait(const std::string& commandLine) {
    return RunCommandLine(commandLine).started;
}

std::string ProgramFolder() {
    if (!ProgramFolderOverride().empty())
        return ProgramFolderOverride();
    static const std::string folder = platform::ExecutableFolder();
    return folder;
}

void SetProgramFolder(std::string folder) {
    ProgramFolderOverride() = std::move(folder);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    out += platform::kSeparator;
    out += name;
    return out;
}

std::string SafeFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
#ifdef _WIN32
        if (u < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            c = '_';
#else
        if (u == 0 || c == '/')
            c = '_';
#endif
    }
    return out;
}

} // namespace morvane
