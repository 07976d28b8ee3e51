#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace morvane::gui {

void SetOwner(QWidget& window, QWidget* owner) {
    if (!owner)
        return;
    owner->winId();
    window.winId();
    if (window.windowHandle() && owner->windowHandle())
        window.windowHandle()->setTransientParent(owner->windowHandle());
}

QScreen* ScreenOf(const QWidget* owner) {
    if (owner && owner->screen())
        return owner->screen();
    return QGuiApplication::primaryScreen();
}

void CentreOnOwner(QWidget& window, const QWidget* owner) {
    const QRect area = ScreenOf(owner)->availableGeometry();
    const QRect around = owner ? owner->frameGeometry() : area;
    const QSize size = window.frameGeometry().size();
    int x = around.center().x() + 1 - size.width() / 2;
    int y = around.center().y() + 1 - size.height() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    window.move(x, y);
}

} // namespace morvane::gui
