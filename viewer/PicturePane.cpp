#include "PicturePane.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

namespace {
constexpr double kStep = 1.25;
constexpr int kSquare = 8;

// Light and mid grey squares, fixed to the widget so they do not move with the zoom.
void PaintCheckerboard(QPainter& painter, const QRect& area) {
    const QColor light(0xCC, 0xCC, 0xCC);
    const QColor dark(0x99, 0x99, 0x99);
    painter.fillRect(area, light);
    const int x0 = area.left() - area.left() % kSquare;
    const int y0 = area.top() - area.top() % kSquare;
    for (int y = y0; y <= area.bottom(); y += kSquare)
        for (int x = x0; x <= area.right(); x += kSquare)
            if (((x / kSquare) + (y / kSquare)) % 2)
                painter.fillRect(QRect(x, y, kSquare, kSquare).intersected(area), dark);
}
} // namespace

PictureView::PictureView(QWidget* parent) : QLabel(parent) {
    setObjectName("p1");
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QSize PictureView::scaledSize() const {
    const QPixmap pm = pixmap();
    if (pm.isNull())
        return {1, 1};
    return {std::max(1, static_cast<int>(std::lround(pm.width() * zoom_))),
            std::max(1, static_cast<int>(std::lround(pm.height() * zoom_)))};
}

void PictureView::setZoom(double zoom) {
    zoom_ = zoom;
    resize(scaledSize());
    update();
}

void PictureView::paintEvent(QPaintEvent* event) {
    const QPixmap pm = pixmap();
    if (pm.isNull())
        return;
    QPainter painter(this);
    const QRect target(QPoint(0, 0), scaledSize());
    PaintCheckerboard(painter, target.intersected(event->rect()));
    // Sharp pixels when enlarged, smoothed when reduced.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    painter.drawPixmap(target, pm);
}

PicturePane::PicturePane(QWidget* parent) : QScrollArea(parent) {
    setObjectName("pane");
    view_ = new PictureView;
    setWidget(view_);
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
    setFocusPolicy(Qt::StrongFocus);
}

bool PicturePane::hasPicture() const {
    return !view_->pixmap().isNull();
}

void PicturePane::setPicture(const QImage& image) {
    view_->setPixmap(QPixmap::fromImage(image));
    applyMode();
}

void PicturePane::clearPicture() {
    view_->clear();
    view_->resize(1, 1);
}

double PicturePane::fitZoom() const {
    const QPixmap pm = view_->pixmap();
    if (pm.isNull())
        return 1.0;
    const QSize room = maximumViewportSize();
    const double z =
        std::min(double(room.width()) / pm.width(), double(room.height()) / pm.height());
    return std::clamp(z, kMinZoom, kMaxZoom);
}

void PicturePane::applyMode() {
    switch (mode_) {
    case ZoomMode::Automatic:
        apply(std::min(1.0, fitZoom()));
        break;
    case ZoomMode::Fit:
        apply(fitZoom());
        break;
    case ZoomMode::Fixed:
        apply(zoom());
        break;
    }
}

void PicturePane::apply(double zoom) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    const bool changed = zoom != view_->zoom();
    view_->setZoom(zoom);
    if (changed)
        Q_EMIT zoomChanged(zoom);
}

void PicturePane::fitToWindow() {
    mode_ = ZoomMode::Fit;
    applyMode();
}

void PicturePane::actualSize() {
    setZoom(1.0);
}

void PicturePane::setZoom(double zoom) {
    mode_ = ZoomMode::Fixed;
    apply(zoom);
}

void PicturePane::setZoomMode(ZoomMode mode, double zoom) {
    if (mode == ZoomMode::Fixed) {
        setZoom(zoom);
        return;
    }
    mode_ = mode;
    applyMode();
}

void PicturePane::zoomIn() {
    setZoom(zoom() * kStep);
}

void PicturePane::zoomOut() {
    setZoom(zoom() / kStep);
}

void PicturePane::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0 || !hasPicture())
        return;
    // The picture point under the pointer stays under it.
    const QPointF at = event->position();
    const QPointF before = view_->mapFrom(viewport(), at.toPoint()) / zoom();
    if (delta > 0)
        zoomIn();
    else
        zoomOut();
    const QPointF after = before * zoom();
    const QPoint now = view_->mapTo(viewport(), after.toPoint());
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + now.x() - int(at.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + now.y() - int(at.y()));
}

void PicturePane::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (mode_ != ZoomMode::Fixed)
        applyMode();
}

} // namespace morvane::gui
