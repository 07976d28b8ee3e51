#include "QtText.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace morvane::gui {

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QStringList FromUtf8(const std::vector<std::string>& lines) {
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        text << FromUtf8(line);
    return text;
}

QString ProblemList(const QString& heading, const QStringList& lines) {
    constexpr int kShown = 20;
    QString text = heading;
    for (int i = 0; i < lines.size() && i < kShown; ++i)
        text += '\n' + lines[i];
    if (lines.size() > kShown)
        text += QStringLiteral("\n... and %1 more").arg(lines.size() - kShown);
    return text;
}

QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}

void AcceptFileDrag(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

QStringList TakeDroppedFiles(QDropEvent* event) {
    QStringList files = DroppedFiles(event->mimeData());
    if (!files.isEmpty())
        event->acceptProposedAction();
    return files;
}

} // namespace morvane::gui
