#include "previewdialog.h"

#include "PicturePane.h"

#include "qtshared/WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

previewdialog::previewdialog()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("previewdialog");
    setWindowTitle(QStringLiteral("Image"));
    setAcceptDrops(true);
    setAttribute(Qt::WA_DeleteOnClose);
    // Its viewer keeps the keyboard: arrows in the list go on moving through the slots.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    zoomBar = new QToolBar(this);
    zoomBar->setObjectName("zoomBar");
    zoomBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    zoomBar->setMovable(false);
    auto action = [this](const QString& text, const char* name,
                         std::initializer_list<QKeySequence> keys) {
        QAction* a = zoomBar->addAction(text);
        a->setObjectName(name);
        a->setShortcuts(QList<QKeySequence>(keys));
        a->setShortcutContext(Qt::WindowShortcut);
        a->setToolTip(text.mid(0).remove('&') + QStringLiteral(" (") +
                      QKeySequence(*keys.begin()).toString(QKeySequence::NativeText) + ')');
        return a;
    };
    actFit = action(QStringLiteral("&Fit"), "actFit", {Qt::Key_F, Qt::CTRL | Qt::Key_9});
    actActualSize =
        action(QStringLiteral("&100 %"), "actActualSize", {Qt::Key_1, Qt::CTRL | Qt::Key_0});
    actZoomOut =
        action(QStringLiteral("Zoom &out"), "actZoomOut", {Qt::Key_Minus, QKeySequence::ZoomOut});
    actZoomIn = action(QStringLiteral("Zoom &in"), "actZoomIn",
                       {Qt::Key_Plus, Qt::Key_Equal, QKeySequence::ZoomIn});
    layout->addWidget(zoomBar);

    pane = new PicturePane(this);
    p1 = pane->view();
    layout->addWidget(pane, 1);

    info = new QLabel(this);
    info->setObjectName("info");
    info->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(info);

    connect(actFit, &QAction::triggered, pane, &PicturePane::fitToWindow);
    connect(actActualSize, &QAction::triggered, pane, &PicturePane::actualSize);
    connect(actZoomIn, &QAction::triggered, pane, &PicturePane::zoomIn);
    connect(actZoomOut, &QAction::triggered, pane, &PicturePane::zoomOut);
    connect(pane, &PicturePane::zoomChanged, this, [this] { UpdateInfo(); });
    resize(kMinimumClient);
}

void previewdialog::setAnchor(Anchor anchor, std::function<QRect()> avoid) {
    anchor_ = std::move(anchor);
    avoid_ = std::move(avoid);
}

void previewdialog::SetPicture(const QImage& image, const QString& description) {
    description_ = description;
    if (isMinimized())
        showNormal();
    pane->view()->setPixmap(QPixmap::fromImage(image));
    Fit();
    pane->setPicture(image);
    UpdateInfo();
}

void previewdialog::ClearPicture(const QString& description) {
    description_ = description;
    pane->clearPicture();
    UpdateInfo();
}

void previewdialog::UpdateInfo() {
    QString text = description_;
    if (pane->hasPicture()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("%1 %").arg(std::lround(pane->zoom() * 100));
    }
    info->setText(text);
}

void previewdialog::Fit() {
    if (isMaximized() || isFullScreen())
        return;
    // The picture at 100 % with the toolbar and the info line around it, within the screen
    // (below the strip) and never below the smallest useful size.
    const QSize picture = pane->view()->pixmap().size();
    const int frame = 2 * pane->frameWidth();
    const QSize chrome(frame, zoomBar->sizeHint().height() + info->sizeHint().height() + frame);
    QRect area = UsableArea(this);
    // Only the room beside the viewer counts: the free part right of it, left of it or below
    // it that shows the picture largest.
    if (avoid_ && avoid_().isValid()) {
        const QRect v = avoid_();
        const QRect parts[] = {QRect(QPoint(v.right() + 1, area.top()), area.bottomRight()),
                               QRect(area.topLeft(), QPoint(v.left() - 1, area.bottom())),
                               QRect(QPoint(area.left(), v.bottom() + 1), area.bottomRight())};
        auto scale = [&](const QRect& part) {
            return std::min(double(part.width()) / std::max(1, picture.width() + chrome.width()),
                            double(part.height()) /
                                std::max(1, picture.height() + chrome.height()));
        };
        QRect best;
        for (const QRect& part : parts)
            if (part.width() >= kMinimumClient.width() &&
                part.height() >= kMinimumClient.height() &&
                (!best.isValid() || scale(part) > scale(best)))
                best = part;
        if (best.isValid())
            area = best;
    }
    const QMargins margins = FrameMarginsOf(*this);
    const QSize room = area.size().shrunkBy(margins);
    QSize wanted = picture + chrome;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A picture cut in one direction brings a scroll bar in the other.
    if (wanted.width() > room.width())
        wanted.rheight() += bar;
    if (wanted.height() > room.height())
        wanted.rwidth() += bar;
    wanted = wanted.boundedTo(room).expandedTo(kMinimumClient).boundedTo(room);
    resize(wanted);
    KeepPlaced();
}

void previewdialog::KeepPlaced() {
    if (!isVisible())
        return;
    const QRect area = UsableArea(this);
    const QRect frame = FrameOf(*this);
    const QSize size = frame.size();
    const bool coversViewer = avoid_ && frame.intersects(avoid_());
    if (anchor_ && (coversViewer || !area.contains(frame)))
        MoveFrameTo(*this, anchor_(size));
    else if (!area.contains(frame))
        MoveFrameTo(*this, KeepInside(frame.topLeft(), size, area));
}

void previewdialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first size counts the frame of an earlier window (or none, for the first one); once
    // this window has its own frame, a frame that turned out larger is fitted again.
    QPointer<previewdialog> self(this);
    WhenFramed(*this, [self] {
        if (self && self->isVisible() && !UsableArea(self).contains(self->frameGeometry()))
            self->Fit();
    });
}

void previewdialog::Unload() {
    unloading_ = true;
    close();
}

namespace {
// The one PNG or BMP file of a drop; empty for anything else.
QString DroppedPicture(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
        return {};
    const QString path = data->urls()[0].toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("bmp") ? path : QString();
}
} // namespace

void previewdialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPicture(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void previewdialog::dropEvent(QDropEvent* event) {
    const QString path = DroppedPicture(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    Q_EMIT pictureDropped(path);
}

void previewdialog::closeEvent(QCloseEvent* event) {
    if (unloading_) {
        event->accept();
        return;
    }
    // The close box only puts the window out of the way.
    event->ignore();
    showMinimized();
}

} // namespace morvane::gui
