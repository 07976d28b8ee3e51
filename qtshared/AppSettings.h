#pragma once

// What the program remembers between runs, kept with QSettings: the recent files of the SSH
// menu and the folders that the open and export prompts used last.

#include <QString>
#include <QStringList>

namespace morvane::gui {

// Makes every later call read and write this INI file instead of the user's settings (tests
// and screenshots); an empty path goes back to the user's settings.
void UseSettingsFile(const QString& path);

// Most recent first, at most kMaxRecentFiles, no duplicates.
constexpr int kMaxRecentFiles = 8;
QStringList RecentFiles();
void AddRecentFile(const QString& path);
void RemoveRecentFile(const QString& path);
void ClearRecentFiles();

// Whether "Unpack all SSH in folder" writes each file's pictures into the folder the file was
// found in (true) or all into the chosen folder (false, the default).
bool UnpackAllKeepsFolders();
void SetUnpackAllKeepsFolders(bool keep);

// The folder a prompt of this kind ("open", "export", ...) used last; empty when none.
QString LastFolder(const QString& kind);
void SetLastFolder(const QString& kind, const QString& folder);

} // namespace morvane::gui
