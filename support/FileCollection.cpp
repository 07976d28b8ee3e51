#include "FileCollection.h"

#include "FileOps.h"
#include "Platform.h"
#include "TextUtil.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace morvane {

namespace ts {

std::string TrimAtNul(std::string_view text) {
    auto p = text.find('\0');
    return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string PathParts(std::string_view path, int flags) {
    auto s = path.rfind(platform::kSeparator);
    auto d = path.rfind('.');
    std::string_view folder;
    std::string_view rest = path;
    if (s != std::string_view::npos) {
        folder = path.substr(0, s + 1);
        rest = path.substr(s + 1);
    }
    std::string_view name = rest;
    std::string_view extension;
    if (d != std::string_view::npos && (s == std::string_view::npos || d > s)) {
        auto dotInRest = d - folder.size();
        name = rest.substr(0, dotInRest);
        extension = rest.substr(dotInRest + 1);
    }
    std::string out;
    if (flags & Folder)
        out += folder;
    if (flags & Name)
        out += name;
    if (flags & Extension) {
        if (!out.empty())
            out += '.';
        out += extension;
    }
    return out;
}

namespace {
// Iterative match with one backtrack point for the last "*": linear in practice, and no
// pattern can make it recurse or blow up.
bool MatchPlain(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
} // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // As in a directory search, a final ".*" also matches names without any extension:
    // "*.*" matches every name.
    if (pattern.size() >= 2 && pattern.ends_with(".*") &&
        MatchPlain(pattern.substr(0, pattern.size() - 2), name))
        return true;
    return MatchPlain(pattern, name);
}

int CountMatches(std::string_view spec) {
    std::string folder = PathParts(spec, Folder);
    std::string pattern = PathParts(spec, Name | Extension);
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(folder, entries))
        return 0;
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return WildcardMatch(pattern, e.name);
    }));
}

std::string EnsureTrailing(std::string_view text, std::string_view suffix) {
    std::string out(text);
    if (!text.ends_with(suffix))
        out += suffix;
    return out;
}

} // namespace ts

std::string clsFile::sName() const {
    return ts::PathParts(sFilename, ts::Name);
}
std::string clsFile::sNameAndExtension() const {
    return ts::PathParts(sFilename, ts::Name | ts::Extension);
}
std::string clsFile::sExtension() const {
    return ts::PathParts(sFilename, ts::Extension);
}
std::string clsFile::sPath() const {
    return ts::PathParts(sFilename, ts::Folder);
}
std::string clsFile::sShortName() const {
    return GetShortName(sFilename);
}
std::int32_t clsFile::lSize() const {
    auto size = platform::FileSize(sFilename);
    if (size < 0 || size > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(size);
}
std::int64_t clsFile::dLastModified() const {
    return platform::LastWriteTime(sFilename);
}

// The state of one outside LoadFiles call: the real folders entered so far, and the real
// path of the searched folder, against which links are judged.
struct colFiles::Walk {
    std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
    std::string rootReal; // empty when it cannot be had: no link is then judged outside
    bool rootSeen = false;
};

std::int32_t colFiles::LoadFiles(const std::string& sFileSpec, bool bRecursive,
                                 SearchProgressBar* pb, SearchStatusBar* sb, bool CancelVariable,
                                 bool Folders) {
    Walk state;
    ++depth_;
    if (depth_ == 1) {
        items_.clear();
        keys_.clear();
        problems_.clear();
        notFollowed_.clear();
    }
    bool completed = walk(sFileSpec, bRecursive, pb, sb, CancelVariable, Folders, state);
    --depth_;
    return completed ? Count() : 0;
}

// One folder of the search: its subfolders (when recursive), then its own matches. Returns
// false when the cancel flag stopped it.
bool colFiles::walk(const std::string& sFileSpec, bool bRecursive, SearchProgressBar* pb,
                    SearchStatusBar* sb, bool CancelVariable, bool Folders, Walk& state) {
    const std::string folderPart = ts::PathParts(sFileSpec, ts::Folder);
    const std::string pattern = ts::PathParts(sFileSpec, ts::Name | ts::Extension);

    if (pb) {
        pb->setMin(0);
        pb->setValue(0);
        pb->setMax(ts::CountMatches(sFileSpec) + 1);
    }

    std::vector<platform::DirEntry> entries;
    std::string listed; // the folder whose listing `entries` holds, when it is folderPart's
    if (bRecursive) {
        const std::string sep(1, platform::kSeparator);
        const std::string folder = ts::EnsureTrailing(folderPart, sep);
        if (!state.rootSeen) {
            state.rootSeen = true;
            state.rootReal = platform::ResolvedPath(folder);
        }
        // A real folder reached a second time (a bind mount of a folder above, a loop) is
        // not searched again: each of its files is found once.
        if (auto identity = platform::FolderIdentity(folder))
            if (!state.entered.insert(*identity).second)
                return true;
        list(folder, entries);
        int entryCounter = 0;
        for (const auto& e : entries) {
            if (sb) {
                sb->setPanelText(1, std::to_string(entryCounter));
                sb->setPanelText(2, std::to_string(static_cast<long long>(visitCount_)));
            }
            ++entryCounter;
            visitCount_ += 1;
            if (CancelVariable && cancelFlag_)
                return false;
            Pump(pump_);
            const std::string name = ts::TrimAtNul(e.name);
            if (e.isFolder != Folders && name != "." && name != "..") {
                if (e.isLink && e.isFolder) {
                    // Inside the tree its folder is searched under its own name; outside it,
                    // not at all.
                    const std::string target = platform::ResolvedPath(folder + name);
                    if (!target.empty() && !state.rootReal.empty() &&
                        !platform::PathIsWithin(target, state.rootReal)) {
                        std::string shown = folder + name;
                        notFollowed_.push_back(shown + ": a link to " + target + ", outside " +
                                               state.rootReal + "; not followed");
                    }
                    continue;
                }
                bool ok = walk(folder + name + sep + pattern, bRecursive, pb, nullptr,
                               CancelVariable, false, state);
                if (!ok)
                    return false;
            }
        }
        if (folder == folderPart)
            listed = folder;
    }

    Pump(pump_);
    // The recursive pass has listed this very folder already (and reported it if it could
    // not): that listing serves again.
    if (listed != folderPart || folderPart.empty())
        list(folderPart, entries);
    for (const auto& e : entries) {
        Pump(pump_);
        if (CancelVariable && cancelFlag_)
            return false;
        if (!ts::WildcardMatch(pattern, e.name))
            continue;
        const std::string name = ts::TrimAtNul(e.name);
        if (e.isFolder == Folders && name != "." && name != "..") {
            items_.emplace_back(folderPart + name);
            keys_.emplace_back();
        }
        if (pb) {
            pb->setValue(pb->value() + 1);
            pb->refresh();
        }
    }
    return true;
}

bool colFiles::list(const std::string& folder, std::vector<platform::DirEntry>& entries) {
    std::string why;
    if (platform::ListFolder(folder, entries, &why))
        return true;
    // A file taken for a folder (a search for folders descends into files) is no problem.
    if (platform::FolderProblem(folder) == "not a folder")
        return false;
    std::string shown = folder.empty() ? std::string(".") : folder;
    if (shown.size() > 1 && shown.back() == platform::kSeparator)
        shown.pop_back();
    problems_.push_back(shown + ": cannot read the folder: " + why);
    return false;
}

std::int32_t colFiles::RetrieveFileList(const std::string& strPath,
                                        std::vector<std::string>& strList) {
    Clear();
    LoadFiles(strPath + platform::kSeparator + "*.*", true, nullptr, nullptr, true, false);
    strList.clear();
    for (const auto& item : items_)
        strList.push_back(item.sFilename);
    return Count();
}

void colFiles::Clear() {
    items_.clear();
    keys_.clear();
}

std::size_t colFiles::positionOf(const std::string& key) const {
    auto it = std::find(keys_.begin(), keys_.end(), key);
    return it == keys_.end() ? keys_.size() : static_cast<std::size_t>(it - keys_.begin());
}

clsFile& colFiles::Add(const std::string& sFilename, const std::string& sKey) {
    const std::string key = sKey.empty() ? sFilename : sKey;
    auto pos = positionOf(key);
    if (pos != keys_.size()) {
        if (!sKey.empty())
            throw std::invalid_argument("key already in use: " + sKey);
        return items_[pos];
    }
    items_.emplace_back(sFilename);
    keys_.push_back(key);
    return items_.back();
}

clsFile& colFiles::Item(std::int32_t index) {
    if (index < 1 || index > Count())
        throw std::out_of_range("no item at position " + std::to_string(index));
    return items_[static_cast<std::size_t>(index - 1)];
}

clsFile& colFiles::Item(const std::string& key) {
    auto pos = key.empty() ? keys_.size() : positionOf(key);
    if (pos == keys_.size())
        throw std::out_of_range("no item with key " + key);
    return items_[pos];
}

void colFiles::Remove(std::int32_t index) {
    Item(index);
    items_.erase(items_.begin() + (index - 1));
    keys_.erase(keys_.begin() + (index - 1));
}

void colFiles::Remove(const std::string& key) {
    Item(key);
    auto pos = positionOf(key);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(pos));
}

FoundFiles FindFilesBelow(const std::string& folder, const std::string& pattern,
                          const EventPump& pump) {
    colFiles files;
    files.setEventPump(pump);
    try {
        files.LoadFiles(JoinPath(folder, pattern), true);
    } catch (const std::exception&) {
        // Whatever was found before the failure is used.
    }
    FoundFiles found;
    found.paths.reserve(static_cast<std::size_t>(files.Count()));
    for (const auto& file : files)
        found.paths.push_back(file.sFilename);
    found.unreadableFolders = files.problems();
    found.linksNotFollowed = files.linksNotFollowed();
    return found;
}

} // namespace morvane
