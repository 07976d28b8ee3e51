#include "Platform.h"

// The parts of the platform layer that are the same on every system.

#include <algorithm>

namespace morvane::platform {

namespace {
std::string FoldCase(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace

void SortEntries(std::vector<DirEntry>& entries) {
    // "." and ".." fold to themselves and sort before every name that starts with a letter
    // or a digit, as a directory search returns them first. Equal folded names keep the
    // order of their exact bytes.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(FoldCase(entries[i].name), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return entries[a.second].name < entries[b.second].name;
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keys)
        sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

OutputFile::~OutputFile() {
    close();
}

void OutputFile::fail(const std::string& what) {
    if (error_.empty())
        error_ = what;
}

} // namespace morvane::platform
