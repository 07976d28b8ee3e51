#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace morvane::gui {

namespace {
QPointer<const QWidget>& StripPointer() {
    static QPointer<const QWidget> strip;
    return strip;
}

QMargins& LastSeenMargins() {
    static QMargins margins;
    return margins;
}

// Platforms that draw no frames at all.
bool WithoutWindowManager() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// The frame as the window system last told it. The widget's own frameGeometry() can lag
// behind it: it is brought up to date only when the window is next moved or resized.
QMargins OwnMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Whether the window system has told the frame the window manager put around window: a title
// bar or a border on the left. A frame that is only wider than the window is not one yet.
bool FrameKnown(const QWidget& window) {
    const QMargins m = OwnMargins(window);
    return m.left() > 0 || m.top() > 0;
}

// Waits for one window to be framed: checks on every geometry change and on a short timer,
// and gives up (calling done all the same) after about a second.
class FrameWatch : public QObject {
  public:
    FrameWatch(QWidget& window, std::function<void()> done)
        : QObject(&window), window_(&window), done_(std::move(done)) {
        window.installEventFilter(this);
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { check(++ticks_ > 50); });
        if (window.isVisible())
            timer_.start();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            timer_.start();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (window_->isVisible())
                QTimer::singleShot(0, this, [this] { check(false); });
            break;
        default:
            break;
        }
        return false;
    }

  private:
    void check(bool giveUp) {
        if (fired_ || !window_ || !window_->isVisible())
            return;
        if (!IsFramed(*window_) && !giveUp)
            return;
        fired_ = true;
        timer_.stop();
        window_->removeEventFilter(this);
        if (FrameKnown(*window_))
            LastSeenMargins() = OwnMargins(*window_);
        const auto done = std::move(done_);
        deleteLater();
        done();
    }

    QPointer<QWidget> window_;
    std::function<void()> done_;
    QTimer timer_;
    int ticks_ = 0;
    bool fired_ = false;
};

// The windows that the strip keeps below it: every top-level window and dialog of the program
// but the strip itself (menus, tool tips and the like are not windows of this kind).
bool KeptBelowStrip(const QWidget& w) {
    if (!w.isWindow() || &w == Strip() || w.testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    const Qt::WindowType type = w.windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// Moves a window whose frame covers part of the strip down below it, keeping its left edge.
// A window the user has maximised or made full screen stays as it is.
void MoveBelowStrip(QWidget& w) {
    const QWidget* strip = Strip();
    if (!strip || !strip->isVisible() || !KeptBelowStrip(w) || w.isMaximized() || w.isFullScreen())
        return;
    const QRect frame = FrameOf(w);
    if (!frame.intersects(FrameOf(*strip)))
        return;
    const QRect area = UsableArea(&w);
    MoveFrameTo(w, KeepInside({frame.left(), area.top()}, frame.size(), area));
}

// Checks every window of the program as it is shown (Qt centres a dialog on its parent,
// which for the strip's commands is the strip), and again once the window manager has framed
// it.
class StripGuard : public QObject {
  protected:
    bool eventFilter(QObject* o, QEvent* event) override {
        if (event->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (KeptBelowStrip(*w)) {
                MoveBelowStrip(*w);
                QPointer<QWidget> guard(w);
                WhenFramed(*w, [guard] {
                    if (guard)
                        MoveBelowStrip(*guard);
                });
            }
        }
        return false;
    }
};
} // namespace

void StartOwnedWindow(QWidget& window, QWidget* owner, const QSize& minimum,
                      const QSize& remembered, const QSize& first) {
    window.setAttribute(Qt::WA_DeleteOnClose);
    window.setMinimumSize(minimum);
    window.resize(remembered.isValid() ? remembered.expandedTo(minimum) : first);
    window.setAcceptDrops(true);
    if (owner)
        window.setWindowIcon(owner->windowIcon());
    SetOwner(window, owner);
}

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
    // Kept in the usable area, so that a window centred on the strip opens below it; placed
    // again once framed, when its real frame is known.
    QPointer<const QWidget> guard(owner);
    const bool owned = owner != nullptr;
    PlaceFramed(window, [guard, owned](const QSize& size) {
        const QWidget* o = owned ? guard.data() : nullptr;
        const QRect area = UsableArea(o);
        const QRect around = o ? FrameOf(*o) : area;
        int x = around.center().x() + 1 - size.width() / 2;
        int y = around.center().y() + 1 - size.height() / 2;
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
        return QPoint(x, y);
    });
}

void SetStrip(const QWidget* strip) {
    StripPointer() = strip;
    static StripGuard* guard = nullptr;
    if (strip && !guard && qApp) {
        guard = new StripGuard;
        guard->setParent(qApp);
        qApp->installEventFilter(guard);
    }
}

const QWidget* Strip() {
    return StripPointer().data();
}

QRect UsableArea(const QWidget* near) {
    QScreen* screen = ScreenOf(near);
    QRect area = screen->availableGeometry();
    const QWidget* strip = Strip();
    if (strip && strip->isVisible() && strip->screen() == screen) {
        const QRect frame = FrameOf(*strip);
        if (frame.intersects(area) && frame.top() <= area.top() + 1)
            area.setTop(std::min(area.bottom(), frame.bottom() + 1));
    }
    return area;
}

bool IsFramed(const QWidget& window) {
    if (WithoutWindowManager() || window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return true;
    return window.isVisible() && FrameKnown(window);
}

QMargins FrameMarginsOf(const QWidget& window) {
    if (window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return {};
    if (window.isVisible() && IsFramed(window))
        return OwnMargins(window);
    return LastSeenMargins();
}

QSize FrameSizeOf(const QWidget& window) {
    const QMargins m = FrameMarginsOf(window);
    return window.size().grownBy(m);
}

namespace {
// Before the window system has told Qt a window's frame, Qt places the window itself (not its
// frame) at the point it is moved to; the frame then grows up and left of it. The margins
// last seen stand in for the frame that is coming.
QPoint UnknownFrameOffset(const QWidget& window) {
    if (WithoutWindowManager() || window.windowFlags().testFlag(Qt::FramelessWindowHint) ||
        !window.testAttribute(Qt::WA_WState_Created) || FrameKnown(window))
        return {};
    return {LastSeenMargins().left(), LastSeenMargins().top()};
}
} // namespace

QRect FrameOf(const QWidget& window) {
    if (FrameKnown(window))
        return window.windowHandle()->frameGeometry();
    return {window.geometry().topLeft() - UnknownFrameOffset(window), FrameSizeOf(window)};
}

void MoveFrameTo(QWidget& window, QPoint frameTopLeft) {
    // Created now, so that the offset above holds for the move.
    window.winId();
    if (window.windowHandle()->isVisible() && FrameKnown(window)) {
        // By the frame the window system knows, not by the widget's, which may be out of date.
        // (Before it is on screen, a window takes its place from the widget's geometry.)
        window.setAttribute(Qt::WA_Moved);
        window.windowHandle()->setFramePosition(frameTopLeft);
        return;
    }
    window.move(frameTopLeft + UnknownFrameOffset(window));
}

void WhenFramed(QWidget& window, std::function<void()> done) {
    if (window.isVisible() && IsFramed(window)) {
        if (FrameKnown(window))
            LastSeenMargins() = OwnMargins(window);
        done();
        return;
    }
    new FrameWatch(window, std::move(done));
}

void PlaceFramed(QWidget& window, std::function<QPoint(const QSize& frameSize)> pick) {
    MoveFrameTo(window, pick(FrameSizeOf(window)));
    QPointer<QWidget> guard(&window);
    WhenFramed(window, [guard, pick] {
        if (!guard)
            return;
        const QRect frame = FrameOf(*guard);
        const QPoint at = pick(frame.size());
        if (frame.topLeft() != at)
            MoveFrameTo(*guard, at);
    });
}

QPoint KeepInside(QPoint at, QSize size, const QRect& area) {
    const int x = std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height()));
    return {x, y};
}

QPoint BesidePosition(const QRect& anchor, QSize size, const QRect& area) {
    const int right = anchor.right() + 1;
    const int left = anchor.left() - size.width();
    if (right + size.width() <= area.right() + 1)
        return KeepInside({right, anchor.top()}, size, area);
    if (left >= area.left())
        return KeepInside({left, anchor.top()}, size, area);
    const int below = anchor.bottom() + 1;
    if (below + size.height() <= area.bottom() + 1)
        return KeepInside({anchor.left(), below}, size, area);
    return KeepInside({area.right() + 1 - size.width(), anchor.top()}, size, area);
}

QPoint WithRoomBeside(QPoint at, QSize size, int besideWidth, const QRect& area) {
    const int roomRight = area.right() + 1 - (at.x() + size.width());
    const int roomLeft = at.x() - area.left();
    if (roomRight >= besideWidth || roomLeft >= besideWidth ||
        area.width() < size.width() + besideWidth)
        return at;
    // The nearest place with room on the right, and the nearest with room on the left.
    const int toRight = area.right() + 1 - size.width() - besideWidth;
    const int toLeft = area.left() + besideWidth;
    return {at.x() - toRight <= toLeft - at.x() ? toRight : toLeft, at.y()};
}

QPoint CascadePosition(int index, QSize size, const QRect& area, QPoint step, QPoint home) {
    home = KeepInside(home, size, area);
    // How many steps on from home still fit in the area; the cascade starts over after them.
    auto fits = [](int room, int by) { return by > 0 ? std::max(0, room / by) : 0; };
    const int steps = std::min(fits(area.right() + 1 - size.width() - home.x(), step.x()),
                               fits(area.bottom() + 1 - size.height() - home.y(), step.y()));
    const int n = steps > 0 ? std::max(0, index) % (steps + 1) : 0;
    return KeepInside(home + n * step, size, area);
}

} // namespace morvane::gui
