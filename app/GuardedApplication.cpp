#include "GuardedApplication.h"

#include "qtshared/MessageBoxes.h"

#include <exception>
#include <new>

namespace morvane::gui {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    QString text;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        text = QStringLiteral("Not enough memory for the last command; it was stopped.");
    } catch (const std::exception& e) {
        text = QStringLiteral("The last command failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("The last command failed unexpectedly.");
    }
    MessageBoxes::show(nullptr, MessageIcon::Warning, text);
    return false;
}

} // namespace morvane::gui
