/*
 * Draws a picture at a changeable zoom inside a scroll area, and a palette as a grid of swatches.
 * A picture enters through PicturePane::show, which hands the view a pixmap at its original size;
 * a zoom then passes through apply, which clamps it, and PictureView::setZoom, which resizes the
 * view. The scaling itself happens at paint time, and pixelAt undoes it for the pointer. The zoom
 * mode decides whether a new picture or a resized pane computes a new zoom or keeps the current
 * one. PaletteView stands apart and shares just the checkerboard.
 */
#include "PicturePane.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

namespace {
// Steps multiply and divide by the same factor, so one step in and one out return to the same zoom
// (1.0, 1.25, 1.0) unless a limit cut one short.
constexpr double kStep = 1.25;
constexpr int kSquare = 8;

// Light and mid grey squares, fixed to the widget so they do not move with the zoom.
void PaintCheckerboard(QPainter& painter, const QRect& area) {
    const QColor light(0xCC, 0xCC, 0xCC);
    const QColor dark(0x99, 0x99, 0x99);
    painter.fillRect(area, light);
    // Starts at the multiple of kSquare at or before the edge (left 13 gives 8) and clips each
    // square to the area. A partial repaint therefore meets the squares already on screen without
    // a seam.
    const int x0 = area.left() - area.left() % kSquare;
    const int y0 = area.top() - area.top() % kSquare;
    for (int y = y0; y <= area.bottom(); y += kSquare)
        for (int x = x0; x <= area.right(); x += kSquare)
            if (((x / kSquare) + (y / kSquare)) % 2)
                painter.fillRect(QRect(x, y, kSquare, kSquare).intersected(area), dark);
}
// The alpha channel of a picture as an opaque grey picture.
QImage AlphaAsGrey(const QImage& image) {
    // The conversion gives each pixel the QRgb layout the loop reads, whatever the format that
    // came in. A picture without an alpha channel comes out white.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage grey(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(in[x]);
            out[x] = qRgb(a, a, a);
        }
    }
    return grey;
}
} // namespace

PictureView::PictureView(QWidget* parent) : QLabel(parent) {
    setObjectName("p1");
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without tracking, move events would come only while a button is held, and hovering would
    // report nothing.
    setMouseTracking(true);
}

void PictureView::setBackground(std::optional<QColor> colour) {
    background_ = colour;
    update();
}

std::optional<QPoint> PictureView::pixelAt(QPoint point) const {
    const QPixmap pm = pixmap();
    if (pm.isNull() || point.x() < 0 || point.y() < 0)
        return std::nullopt;
    // The pixel whose enlarged square holds the point: the same rounding as the painting.
    const QSize scaled = scaledSize();
    // Divides by the rounded size rather than the zoom. A picture 3 pixels wide at 1.25 is painted
    // 4 wide: x = 3 gives 3 * 3 / 4 = 2.25, so pixel 2, and x = 4 gives 3, which is outside.
    const int x = static_cast<int>(std::floor(double(point.x()) * pm.width() / scaled.width()));
    const int y = static_cast<int>(std::floor(double(point.y()) * pm.height() / scaled.height()));
    if (x >= pm.width() || y >= pm.height())
        return std::nullopt;
    return QPoint(x, y);
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT hovered(pixelAt(event->position().toPoint()));
    QLabel::mouseMoveEvent(event);
}

void PictureView::leaveEvent(QEvent* event) {
    Q_EMIT hovered(std::nullopt);
    QLabel::leaveEvent(event);
}

// At least 1 by 1, even where rounding gives 0 (4 pixels at 1/16 are 0.25). This also keeps the
// divisions in pixelAt away from zero.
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

// Takes the place of QLabel's own painting, which would draw the pixmap unscaled. The background
// goes under the picture first, and only where a repaint was asked for.
void PictureView::paintEvent(QPaintEvent* event) {
    const QPixmap pm = pixmap();
    if (pm.isNull())
        return;
    QPainter painter(this);
    const QRect target(QPoint(0, 0), scaledSize());
    if (background_)
        painter.fillRect(target.intersected(event->rect()), *background_);
    else
        PaintCheckerboard(painter, target.intersected(event->rect()));
    // Sharp pixels when enlarged, smoothed when reduced.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    painter.drawPixmap(target, pm);
}

PicturePane::PicturePane(QWidget* parent) : QScrollArea(parent) {
    setObjectName("pane");
    view_ = new PictureView;
    setWidget(view_);
    // The view keeps the size that setZoom gives it; a resizable widget would be stretched to the
    // viewport instead.
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
    setFocusPolicy(Qt::StrongFocus);
}

bool PicturePane::hasPicture() const {
    return !view_->pixmap().isNull();
}

// Keeps the picture as given, so the alpha view can be switched off again without loading it anew.
// The view is not fitted to the new pixmap here: callers follow with applyMode or apply.
void PicturePane::show(const QImage& image) {
    picture_ = image;
    view_->setPixmap(QPixmap::fromImage(alphaOnly_ ? AlphaAsGrey(image) : image));
}

void PicturePane::setPicture(const QImage& image) {
    show(image);
    applyMode();
}

// Skips the mode, so even under Fit the zoom stays as it was, until a resize of the pane applies
// the mode again.
void PicturePane::replacePicture(const QImage& image) {
    show(image);
    apply(zoom());
}

// The kept picture goes too, or setAlphaOnly would bring it back. Zoom and mode stay for the next
// picture.
void PicturePane::clearPicture() {
    picture_ = QImage();
    view_->clear();
    view_->resize(1, 1);
}

void PicturePane::setAlphaOnly(bool on) {
    if (on == alphaOnly_)
        return;
    alphaOnly_ = on;
    if (!picture_.isNull()) {
        view_->setPixmap(QPixmap::fromImage(alphaOnly_ ? AlphaAsGrey(picture_) : picture_));
        view_->update();
    }
}

void PicturePane::setMode(ZoomMode mode) {
    const bool changed = mode != mode_;
    mode_ = mode;
    if (changed)
        Q_EMIT zoomModeChanged(mode);
}


double PicturePane::fitZoom() const {
    const QPixmap pm = view_->pixmap();
    if (pm.isNull())
        return 1.0;
    // The room is measured as if no scroll bars were shown, so bars that come and go do not change
    // the answer. A picture of 1600 by 600 in a room of 800 by 600 gives min(0.5, 1.0) = 0.5. One
    // too large for the smallest zoom is held at that limit and scrolls.
    const QSize room = maximumViewportSize();
    const double z =
        std::min(double(room.width()) / pm.width(), double(room.height()) / pm.height());
    return std::clamp(z, kMinZoom, kMaxZoom);
}

// Automatic caps the fit at 1.0, so small pictures are not enlarged; Fit enlarges them. Fixed
// applies the zoom it already has, because the view must still take the size of a new pixmap.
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
    // Called even when the zoom is the same, since the pixmap may have changed size. Listeners
    // hear only of a real change, and after the clamp.
    view_->setZoom(zoom);
    if (changed)
        Q_EMIT zoomChanged(zoom);
}

void PicturePane::fitToWindow() {
    setZoomMode(ZoomMode::Fit);
}

void PicturePane::actualSize() {
    setZoom(1.0);
}

// An explicit zoom, from steps and actualSize as well, turns the mode to Fixed, so later pictures
// and resizes keep it. The mode's signal goes out before the zoom's.
void PicturePane::setZoom(double zoom) {
    setMode(ZoomMode::Fixed);
    apply(zoom);
}

// The zoom argument counts for Fixed alone; the other modes compute their own.
void PicturePane::setZoomMode(ZoomMode mode, double zoom) {
    if (mode == ZoomMode::Fixed) {
        setZoom(zoom);
        return;
    }
    setMode(mode);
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
    // Accepted before the test below, so Ctrl+wheel does not pass on to a parent even when there
    // is nothing to zoom.
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0 || !hasPicture())
        return;
    // The picture point under the pointer stays under it.
    const QPointF at = event->position();
    // Must be taken before the step: it turns the pointer's place into picture coordinates with
    // the old zoom. With the view's left edge at the viewport's, x = 100 at zoom 1.0 moves to 125
    // at 1.25, and the bars below scroll by the difference of 25, as far as their range allows.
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
    // Automatic and Fit depend on the room in the pane, so they are computed again; a Fixed zoom
    // does not.
    if (mode_ != ZoomMode::Fixed)
        applyMode();
}

PaletteView::PaletteView(QWidget* parent) : QWidget(parent) {
    setObjectName("paletteView");
    setMouseTracking(true);
}

void PaletteView::setColours(std::vector<QColor> colours) {
    colours_ = std::move(colours);
    // The size hints follow from the number of rows, so the layout must ask for them again.
    updateGeometry();
    update();
}

int PaletteView::side() const {
    // Squares, 16 a row, as large as the widget holds them all, between 8 and 32 pixels.
    const int rows = std::max<int>(1, (static_cast<int>(colours_.size()) + 15) / 16);
    return std::clamp(std::min(width() / 16, height() / rows), 8, 32);
}

QSize PaletteView::sizeHint() const {
    const int rows = std::max<int>(1, (static_cast<int>(colours_.size()) + 15) / 16);
    return {16 * 20, rows * 20};
}

QSize PaletteView::minimumSizeHint() const {
    // The smallest squares: below that, the scroll area around it scrolls.
    const int rows = std::max<int>(1, (static_cast<int>(colours_.size()) + 15) / 16);
    return {16 * 8, rows * 8};
}

QRect PaletteView::swatchRect(int entry) const {
    const int s = side();
    return {(entry % 16) * s, (entry / 16) * s, s, s};
}

// The inverse of swatchRect: with a side of 20, the point (45, 25) is row 1, column 2, entry 18.
// Points right of the sixteenth column are refused first, or they would count as entries of the
// next row.
int PaletteView::entryAt(QPoint point) const {
    const int s = side();
    if (point.x() < 0 || point.y() < 0 || point.x() >= 16 * s)
        return -1;
    const int entry = point.y() / s * 16 + point.x() / s;
    return entry < static_cast<int>(colours_.size()) ? entry : -1;
}

void PaletteView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    for (int e = 0; e < static_cast<int>(colours_.size()); ++e) {
        // One pixel less on each side leaves a line of window colour between swatches; entryAt
        // still counts that line as part of the swatch.
        const QRect r = swatchRect(e).adjusted(1, 1, -1, -1);
        if (!r.intersects(event->rect()))
            continue;
        PaintCheckerboard(painter, r);
        painter.fillRect(r, colours_[static_cast<std::size_t>(e)]);
    }
}

void PaletteView::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT hovered(entryAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void PaletteView::leaveEvent(QEvent* event) {
    Q_EMIT hovered(-1);
    QWidget::leaveEvent(event);
}

} // namespace morvane::gui
