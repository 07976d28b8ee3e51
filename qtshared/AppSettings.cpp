/*
 * Keeps each remembered setting under a text key and replaces several kinds of unusable stored
 * values by a default when reading. Getters and setters go through Open(), which makes a new
 * QSettings for the place SettingsFile() names at that moment. So no value is cached here, and a
 * switch of file works from the next call on.
 */
#include "AppSettings.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <memory>

namespace morvane::gui {

namespace {
// A local static is built on first use, so it is ready however early a caller comes.
QString& SettingsFile() {
    static QString file;
    return file;
}

std::unique_ptr<QSettings> Open() {
    if (!SettingsFile().isEmpty())
        return std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
    return std::make_unique<QSettings>(QStringLiteral("Morvane"), QStringLiteral("Morvane"));
}

const QString kRecentKey = QStringLiteral("recentFiles");
} // namespace

void UseSettingsFile(const QString& path) {
    SettingsFile() = path;
}

QStringList RecentFiles() {
    // The stored list may have been edited, so each read restores the rules: no empty entries, the
    // first of equal paths kept, the end cut off beyond the limit.
    QStringList files = Open()->value(kRecentKey).toStringList();
    files.removeAll(QString());
    files.removeDuplicates();
    while (files.size() > kMaxRecentFiles)
        files.removeLast();
    return files;
}

void AddRecentFile(const QString& path) {
    // One spelling per file lets removeAll find the older entry: "a/../b.ssh" and "b.ssh" become
    // the same absolute path. Without that the file would be listed twice.
    const QString full = QDir::cleanPath(QDir(path).absolutePath());
    QStringList files = RecentFiles();
    files.removeAll(full);
    files.prepend(full);
    while (files.size() > kMaxRecentFiles)
        files.removeLast();
    Open()->setValue(kRecentKey, files);
}

void RemoveRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    // Compares the exact text, so path has to be spelled as RecentFiles() returned it.
    files.removeAll(path);
    Open()->setValue(kRecentKey, files);
}

void ClearRecentFiles() {
    Open()->remove(kRecentKey);
}

bool UnpackAllKeepsFolders() {
    return Open()->value(QStringLiteral("unpackAll/keepFolders"), false).toBool();
}

void SetUnpackAllKeepsFolders(bool keep) {
    Open()->setValue(QStringLiteral("unpackAll/keepFolders"), keep);
}

QString LastFolder(const QString& kind) {
    const QString folder = Open()->value(QStringLiteral("folders/") + kind).toString();
    // A folder deleted since it was stored counts as none.
    return QDir(folder).exists() ? folder : QString();
}

void SetLastFolder(const QString& kind, const QString& folder) {
    if (!folder.isEmpty())
        Open()->setValue(QStringLiteral("folders/") + kind, folder);
}

QSize ViewerSize() {
    // Without a stored size, toSize() gives an invalid QSize, which counts as empty.
    return Open()->value(QStringLiteral("viewer/size")).toSize();
}

void SetViewerSize(const QSize& size) {
    Open()->setValue(QStringLiteral("viewer/size"), size);
}

namespace {
// Widths as a list of positive numbers; an empty list when any entry is not one.
QList<int> WidthsAt(const QString& key) {
    QList<int> widths;
    for (const QVariant& v : Open()->value(key).toList()) {
        bool ok = false;
        const int w = v.toInt(&ok);
        // Widths belong to columns by position, so one bad entry drops the whole list: 120, 0, 80
        // gives an empty list, not two widths.
        if (!ok || w <= 0)
            return {};
        widths << w;
    }
    return widths;
}

void SetWidthsAt(const QString& key, const QList<int>& widths) {
    QVariantList list;
    for (int w : widths)
        list << w;
    Open()->setValue(key, list);
}
} // namespace

QList<int> ViewerColumnWidths() {
    return WidthsAt(QStringLiteral("viewer/columns"));
}

void SetViewerColumnWidths(const QList<int>& widths) {
    SetWidthsAt(QStringLiteral("viewer/columns"), widths);
}

bool ViewerShowsThumbnails() {
    return Open()->value(QStringLiteral("viewer/thumbnails"), false).toBool();
}

void SetViewerShowsThumbnails(bool on) {
    Open()->setValue(QStringLiteral("viewer/thumbnails"), on);
}

ZoomSetting PictureZoom() {
    const auto settings = Open();
    ZoomSetting z;
    // A stored 7 becomes 2 and -1 becomes 0; text that is no number reads as 0.
    z.mode = std::clamp(settings->value(QStringLiteral("picture/zoomMode"), 0).toInt(), 0, 2);
    bool ok = false;
    z.zoom = settings->value(QStringLiteral("picture/zoom"), 1.0).toDouble(&ok);
    // The negated test also catches NaN, for which zoom > 0 is false; infinity passes it and needs
    // isfinite.
    if (!ok || !(z.zoom > 0) || !std::isfinite(z.zoom))
        z.zoom = 1.0;
    return z;
}

void SetPictureZoom(const ZoomSetting& zoom) {
    const auto settings = Open();
    settings->setValue(QStringLiteral("picture/zoomMode"), zoom.mode);
    settings->setValue(QStringLiteral("picture/zoom"), zoom.zoom);
}

namespace {
const QString kBackgroundKey = QStringLiteral("picture/background");
const QString kCheckerboard = QStringLiteral("checkerboard");
} // namespace

std::optional<QColor> PictureBackground() {
    // "checkerboard", or the colour as "#AARRGGBB".
    const QString text = Open()->value(kBackgroundKey, kCheckerboard).toString();
    const QColor colour = QColor::fromString(text);
    // QColor also accepts names such as "red"; the '#' test refuses those.
    if (text == kCheckerboard || !text.startsWith('#') || !colour.isValid())
        return std::nullopt;
    return colour;
}

void SetPictureBackground(const std::optional<QColor>& colour) {
    // HexArgb keeps the alpha, which the default format of name() drops: opaque red is stored as
    // "#ffff0000".
    Open()->setValue(kBackgroundKey, colour ? colour->name(QColor::HexArgb) : kCheckerboard);
}

QSize ArchiveWindowSize() {
    return Open()->value(QStringLiteral("archive/size")).toSize();
}

void SetArchiveWindowSize(const QSize& size) {
    Open()->setValue(QStringLiteral("archive/size"), size);
}

QList<int> ArchiveColumnWidths() {
    return WidthsAt(QStringLiteral("archive/columns"));
}

void SetArchiveColumnWidths(const QList<int>& widths) {
    SetWidthsAt(QStringLiteral("archive/columns"), widths);
}

} // namespace morvane::gui
