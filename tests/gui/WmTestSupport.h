#pragma once

// Helpers for the tests under a real window manager (openbox on Xvfb, started by
// run_under_wm.sh): frames as the window system tells them.

#include <QRect>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace morvane::test {

// Frames as the window system tells them (a widget's own frameGeometry() is brought up to
// date only when the window is next moved or resized).
inline QRect Frame(const QWidget& w) {
    return w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry();
}
inline int TitleBar(const QWidget& w) {
    return w.windowHandle() ? w.windowHandle()->frameMargins().top() : 0;
}

inline bool Framed(const QWidget& w) {
    return w.isVisible() && TitleBar(w) > 0;
}

inline QString Text(const QRect& r) {
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace morvane::test
