#pragma once

#include "fixtures/BigBuilder.h"
#include "support/Platform.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::fixtures {

inline std::string TextOf(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, BytesOf(text));
}

// Every file and folder under root, as paths relative to it.
inline std::set<std::string> TreeOf(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.insert(std::filesystem::relative(e.path(), root).generic_string());
    return out;
}

// Copies the built impbig.exe into folder, as it stands beside an installed program.
inline void InstallImpbig(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::copy_file(MORVANE_IMPBIG, fs::path(folder) / "impbig.exe",
                  fs::copy_options::overwrite_existing);
    fs::permissions(fs::path(folder) / "impbig.exe", fs::perms::owner_all, fs::perm_options::add);
}

// Runs the built impbig.exe with args; its standard output goes to stdoutPath when given.
inline std::optional<int> RunImpbig(const std::vector<std::string>& args,
                                    const std::string* stdoutPath = nullptr) {
    std::vector<std::string> argv{MORVANE_IMPBIG};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::RunProgram(argv, stdoutPath);
}

} // namespace morvane::fixtures
