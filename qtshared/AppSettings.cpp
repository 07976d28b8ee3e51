#include "AppSettings.h"

#include <QDir>
#include <QSettings>

#include <memory>

namespace morvane::gui {

namespace {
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
    QStringList files = Open()->value(kRecentKey).toStringList();
    files.removeAll(QString());
    files.removeDuplicates();
    while (files.size() > kMaxRecentFiles)
        files.removeLast();
    return files;
}

void AddRecentFile(const QString& path) {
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
    return QDir(folder).exists() ? folder : QString();
}

void SetLastFolder(const QString& kind, const QString& folder) {
    if (!folder.isEmpty())
        Open()->setValue(QStringLiteral("folders/") + kind, folder);
}

} // namespace morvane::gui
