#pragma once

// What the program remembers between runs, kept with QSettings: the recent files of the SSH
// menu, the folders that the open and export prompts used last, and how the viewer was left
// (its size, its column widths, list or thumbnails, the zoom and background of its picture
// window).

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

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

// The viewer as the last one was closed; an empty size or list when none was.
QSize ViewerSize();
void SetViewerSize(const QSize& size);
QList<int> ViewerColumnWidths();
void SetViewerColumnWidths(const QList<int>& widths);
bool ViewerShowsThumbnails();
void SetViewerShowsThumbnails(bool on);

// The zoom of the picture window: its mode (0 automatic, 1 fit, 2 a fixed zoom) and the zoom
// of a fixed one. Automatic at 100 % when none was remembered.
struct ZoomSetting {
    int mode = 0;
    double zoom = 1.0;
};
ZoomSetting PictureZoom();
void SetPictureZoom(const ZoomSetting& zoom);

// What the picture window shows through transparent pixels, as last chosen: a colour, or none
// for the checkerboard (also when nothing, or nothing readable, was remembered).
std::optional<QColor> PictureBackground();
void SetPictureBackground(const std::optional<QColor>& colour);

// The archive window as the last one was closed: its size and column widths; empty when none
// was.
QSize ArchiveWindowSize();
void SetArchiveWindowSize(const QSize& size);
QList<int> ArchiveColumnWidths();
void SetArchiveColumnWidths(const QList<int>& widths);

} // namespace morvane::gui
