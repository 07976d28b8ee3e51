#pragma once

// Text between the core and the windows: the core speaks UTF-8 std::string, Qt QString.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QDragEnterEvent;
class QDropEvent;
class QMimeData;

namespace morvane::gui {

// A UTF-8 string of the core as Qt text.
QString FromUtf8(const std::string& s);
// Each of a list of the core's UTF-8 strings as Qt text, in order.
QStringList FromUtf8(const std::vector<std::string>& lines);

// The text of one message box that lists problems: heading, then the first 20 lines, one a
// line, then "... and N more" when there were more.
QString ProblemList(const QString& heading, const QStringList& lines);

// The local files (not folders) among the URLs of a drop, in order.
QStringList DroppedFiles(const QMimeData* data);
// A window's part of a drag of files: a drag that carries one is accepted; a drop gives its
// files (above), accepted, or an empty list, not accepted, when it carries none.
void AcceptFileDrag(QDragEnterEvent* event);
QStringList TakeDroppedFiles(QDropEvent* event);

} // namespace morvane::gui
