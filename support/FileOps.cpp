#include "FileOps.h"

#include "BatchRunner.h"
#include "Platform.h"
#include "TextUtil.h"

#include <initializer_list>
#include <random>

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

// folder + separator + name, without doubling a separator that folder already ends in ("/").
std::string JoinOnce(const std::string& folder, std::string_view name) {
    if (!folder.empty() && IsPathSeparator(folder.back()))
        return folder + std::string(name);
    return JoinPath(folder, name);
}

// The folder above folder: "/usr/bin" gives "/usr", "/bin" gives "/", "C:\M\bin" gives
// "C:\M". A lone relative name has ".." above it.
std::string ParentFolder(std::string folder) {
    while (folder.size() > 1 && IsPathSeparator(folder.back()))
        folder.pop_back();
    std::string::size_type p = folder.size();
    while (p > 0 && !IsPathSeparator(folder[p - 1]))
        --p;
    if (p == 0)
        return "..";
    if (p == 1)
        return folder.substr(0, 1);
    return folder.substr(0, p - 1);
}

bool IsFile(const std::string& path) {
    return platform::PathExists(path) && !platform::IsFolder(path);
}

// Whether a file can be created in folder: tried with a file of a name nothing else uses,
// removed again at once. Asking the file system this way also answers for read-only mounts,
// access lists and an administrator who may write anywhere.
bool CanCreateFilesIn(const std::string& folder) {
    if (!platform::IsFolder(folder))
        return false;
    std::random_device random;
    const std::string probe = JoinOnce(folder, ".morvane-write-probe-" + std::to_string(random()) +
                                                   "-" + std::to_string(random()));
    bool created = false;
    {
        platform::OutputFile file(probe);
        created = file.isOpen() && file.close();
    }
    platform::RemoveFile(probe);
    return created;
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
    return platform::ShortName(path);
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

std::string FindDataFile(std::string_view name, const std::string& programFolder) {
    const std::string beside = JoinPath(programFolder, name);
    if (IsFile(beside))
        return beside;
    const std::string shared =
        JoinPath(JoinPath(JoinOnce(ParentFolder(programFolder), "share"), "morvane"), name);
    if (IsFile(shared))
        return shared;
    return beside;
}

std::string FindToolFolder(std::string_view name, const std::string& programFolder) {
    if (IsFile(JoinPath(programFolder, name)))
        return programFolder;
    const std::string prefix = ParentFolder(programFolder);
    for (const char* lib : {"libexec", "lib"}) {
        const std::string folder = JoinPath(JoinOnce(prefix, lib), "morvane");
        if (IsFile(JoinPath(folder, name)))
            return folder;
    }
    return programFolder;
}

std::string FindToolProgram(std::string_view name, const std::string& programFolder) {
    return JoinPath(FindToolFolder(name, programFolder), name);
}

std::string WorkFolder(const std::string& programFolder) {
    if (CanCreateFilesIn(programFolder))
        return programFolder;
    const std::string folder = platform::UserCacheFolder();
    if (folder.empty())
        return programFolder;
    platform::MakePrivateFolder(folder);
    return folder;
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
    for (char& c : out)
        if (!platform::FileNameCanHold(c))
            c = '_';
    return out;
}

} // namespace morvane
