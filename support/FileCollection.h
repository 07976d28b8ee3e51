#pragma once

// Finding files by wildcard pattern through a folder tree: the collection colFiles and its
// items clsFile, with the small text helpers of module ts.

#include "Platform.h"
#include "Progress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

namespace ts {
// The text before its first NUL character.
std::string TrimAtNul(std::string_view text);

// Parts of a path chosen by flag bits: 4 the folder with its trailing separator, 1 the name,
// 2 "." (when something came before) and the extension. Only the native separator splits.
enum PathPart : int { Name = 1, Extension = 2, Folder = 4 };
std::string PathParts(std::string_view path, int flags);

// Wildcard match as a directory search does it: "*" any run, "?" one character, case ignored.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Number of entries (files and folders) that a directory search for spec returns.
int CountMatches(std::string_view spec);

std::string EnsureTrailing(std::string_view text, std::string_view suffix);
} // namespace ts

class clsFile {
  public:
    clsFile() = default;
    explicit clsFile(std::string filename) : sFilename(std::move(filename)) {}

    std::string sFilename; // the full path; the item's only stored value

    std::string sName() const;             // name without folder and extension
    std::string sNameAndExtension() const; // name "." extension
    std::string sExtension() const;        // extension without its dot
    std::string sPath() const;             // folder with its trailing separator
    std::string sShortName() const;        // short form of the path
    std::int32_t lSize() const;            // length in bytes, 0 when it cannot be had
    std::int64_t dLastModified() const;    // seconds since 1970 UTC, -1 when unknown
};

// Optional displays that LoadFiles drives while it searches.
class SearchProgressBar {
  public:
    virtual ~SearchProgressBar() = default;
    virtual void setMin(int value) = 0;
    virtual void setMax(int value) = 0;
    virtual void setValue(int value) = 0;
    virtual int value() const = 0;
    virtual void refresh() = 0;
};

class SearchStatusBar {
  public:
    virtual ~SearchStatusBar() = default;
    virtual void setPanelText(int panel, const std::string& text) = 0;
};

class colFiles {
  public:
    // Fills the collection with the files that match sFileSpec (a folder, a separator and a
    // wildcard pattern). With bRecursive, the files of every subfolder come first, each
    // subfolder taken whole, then the folder's own matches. Returns the number of items, or
    // 0 when stopped by CancelProcess with CancelVariable set.
    //
    // The recursive search enters each real folder once (known by device and inode, or
    // volume and file id), whatever leads to it twice (a bind mount, a loop). A link to a
    // folder (a symbolic link, on Windows also a junction) met below the searched folder is
    // not followed: when it leads to a folder inside the searched tree, that folder is found
    // under its own name anyway; when it leads out of the tree, the search would leave the
    // folder the user chose, and the link is listed in linksNotFollowed() instead. So every
    // file is found once, and under its real path below the searched folder. The searched
    // folder itself may be a link.
    std::int32_t LoadFiles(const std::string& sFileSpec, bool bRecursive,
                           SearchProgressBar* pb = nullptr, SearchStatusBar* sb = nullptr,
                           bool CancelVariable = false, bool Folders = false);

    // The folders that the last LoadFiles could not read, one "FOLDER: reason" each, in the
    // order met; their files are missing from the collection.
    const std::vector<std::string>& problems() const noexcept { return problems_; }
    // The links to folders outside the searched folder that the last LoadFiles met and did not
    // follow, one "LINK: a link to TARGET, outside FOLDER; not followed" each.
    const std::vector<std::string>& linksNotFollowed() const noexcept { return notFollowed_; }

    // Clear, then every file under strPath, subfolders included; the paths go to strList.
    std::int32_t RetrieveFileList(const std::string& strPath, std::vector<std::string>& strList);

    void Clear();
    // Adds an item. With a key already in use: an error for an explicit key, nothing for the
    // default key (the path).
    clsFile& Add(const std::string& sFilename, const std::string& sKey = {});
    void CancelProcess() { cancelFlag_ = true; }

    // 1-based position, or key. A position or key that does not exist throws std::out_of_range.
    clsFile& Item(std::int32_t index);
    clsFile& Item(const std::string& key);
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    void Remove(std::int32_t index);
    void Remove(const std::string& key);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // Lets window events run once per directory entry.
    void setEventPump(EventPump pump) { pump_ = std::move(pump); }
    double visitCount() const { return visitCount_; }

  private:
    struct Walk;
    bool walk(const std::string& sFileSpec, bool bRecursive, SearchProgressBar* pb,
              SearchStatusBar* sb, bool CancelVariable, bool Folders, Walk& state);
    std::size_t positionOf(const std::string& key) const;
    // Lists a folder; a folder that cannot be read is added to problems_.
    bool list(const std::string& folder, std::vector<platform::DirEntry>& entries);

    std::vector<clsFile> items_;
    std::vector<std::string> keys_; // one per item, parallel to items_
    std::vector<std::string> problems_;
    std::vector<std::string> notFollowed_;
    std::int32_t depth_ = 0;
    double visitCount_ = 0;
    bool cancelFlag_ = false;
    EventPump pump_;
};

// What a search of a folder tree found.
struct FoundFiles {
    std::vector<std::string> paths;             // in the order LoadFiles gives them
    std::vector<std::string> unreadableFolders; // "FOLDER: reason", as colFiles::problems()
    std::vector<std::string> linksNotFollowed;  // as colFiles::linksNotFollowed()
};

// Every file under folder, subfolders included, whose name matches pattern ("*.ssh"),
// letting events run once per directory entry. Each real folder is searched once, and links
// to folders are not followed (see LoadFiles), so each file is found once. A search that fails part way keeps the files
// found until then.
FoundFiles FindFilesBelow(const std::string& folder, const std::string& pattern,
                          const EventPump& pump = {});

} // namespace morvane
