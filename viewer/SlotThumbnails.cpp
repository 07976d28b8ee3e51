/*
 * Runs a loop between painting and decoding. The delegate asks thumbnail() for a slot; a miss
 * queues it and starts a timer of zero length, whose work() decodes, caches and emits ready(),
 * upon which the owner repaints the cell and the next request hits. A slot without a picture is
 * cached as a null pixmap, so that "known to have none" differs from "not decoded yet". queue_ and
 * queued_ hold the same slots and must change together.
 */
#include "SlotThumbnails.h"

#include "SlotListModel.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace morvane::gui {

namespace {
// How long one slice of decoding may hold the window, in milliseconds.
constexpr int kSliceMs = 12;

QPixmap Scaled(const QImage& picture) {
    if (picture.isNull())
        return {};
    // Pictures smaller than a thumbnail keep their size; larger ones are brought down
    // smoothly. Either way the pixels keep their shape.
    if (picture.width() <= SlotThumbnails::kSize && picture.height() <= SlotThumbnails::kSize)
        return QPixmap::fromImage(picture);
    return QPixmap::fromImage(picture.scaled(SlotThumbnails::kSize, SlotThumbnails::kSize,
                                             Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Four bytes a pixel: a full 80 x 80 thumbnail costs 25600, so about 980 fit in the cache. The
// floor of 64 makes null pixmaps count too; at no cost they could pile up without limit.
int CostOf(const QPixmap& pixmap) {
    return std::max<qint64>(64, qint64(pixmap.width()) * pixmap.height() * 4);
}
} // namespace

SlotThumbnails::SlotThumbnails(Decoder decoder, Visible visible, QObject* parent)
    : QObject(parent), decoder_(std::move(decoder)), visible_(std::move(visible)),
      cache_(kCacheBytes) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &SlotThumbnails::work);
}

const QPixmap* SlotThumbnails::thumbnail(std::int32_t slot) {
    if (const QPixmap* kept = cache_.object(slot))
        return kept;
    // A waiting cell may be painted many times; the set keeps its slot in the queue once.
    if (queued_.insert(slot).second)
        queue_.push_back(slot);
    if (!timer_.isActive())
        timer_.start();
    return nullptr;
}

// A slot left in queued_ but not in queue_ would never be queued again, so both are emptied along
// with the cache.
void SlotThumbnails::clear() {
    cache_.clear();
    queue_.clear();
    queued_.clear();
    timer_.stop();
}

void SlotThumbnails::invalidate(std::int32_t slot) {
    cache_.remove(slot);
}

void SlotThumbnails::work() {
    QElapsedTimer clock;
    clock.start();
    // The newest requests are what is on screen now; older ones may have scrolled away.
    while (!queue_.empty() && clock.elapsed() < kSliceMs) {
        const std::int32_t slot = queue_.back();
        queue_.pop_back();
        queued_.erase(slot);
        // The slot has already left both queue and set, so one skipped for being off screen is
        // queued again when it is next painted.
        if (cache_.contains(slot) || (visible_ && !visible_(slot)))
            continue;
        // The cache owns the pixmap from insert() on and may delete it to make room later. ready()
        // follows the insert, so a repaint finds it.
        auto* pixmap = new QPixmap(Scaled(decoder_ ? decoder_(slot) : QImage()));
        cache_.insert(slot, pixmap, CostOf(*pixmap));
        Q_EMIT ready(slot);
    }
    if (!queue_.empty())
        timer_.start();
}

ThumbnailDelegate::ThumbnailDelegate(SlotThumbnails& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

// Must agree with the layout in paint(): 4 pixels above the picture, 4 between it and the name, 2
// to spare. A font 16 high gives 96 x 106.
QSize ThumbnailDelegate::cellSize(const QFontMetrics& metrics) {
    return {SlotThumbnails::kSize + 16, SlotThumbnails::kSize + 10 + metrics.height()};
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return cellSize(option.fontMetrics);
}

void ThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->fillRect(cell, option.palette.brush(group, QPalette::Highlight));
    const QRect box(cell.left() + (cell.width() - SlotThumbnails::kSize) / 2, cell.top() + 4,
                    SlotThumbnails::kSize, SlotThumbnails::kSize);
    // Asked of the index, since a sorted view's row is not the slot's place in the file.
    const std::int32_t slot = index.data(SlotListModel::SlotRole).toInt();
    const QPixmap* thumb = thumbnails_.thumbnail(slot);
    painter->save();
    if (!thumb) {
        painter->setPen(QPen(option.palette.color(QPalette::Mid), 1, Qt::DotLine));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so this
        // keeps the frame within the box.
        painter->drawRect(box.adjusted(0, 0, -1, -1));
    } else if (thumb->isNull()) {
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawText(box, Qt::AlignCenter, QStringLiteral("no picture"));
    } else {
        const QRect at(box.left() + (box.width() - thumb->width()) / 2,
                       box.top() + (box.height() - thumb->height()) / 2, thumb->width(),
                       thumb->height());
        // Transparent pixels over a checkerboard, as in the picture window.
        const int square = 8;
        // Squares may stick out: a thumbnail 20 wide gets three of 8, which is 24, and the clip
        // cuts the rest.
        painter->setClipRect(at);
        for (int y = at.top(); y <= at.bottom(); y += square)
            for (int x = at.left(); x <= at.right(); x += square)
                painter->fillRect(x, y, square, square,
                                  ((x - at.left()) / square + (y - at.top()) / square) % 2
                                      ? QColor(204, 204, 204)
                                      : QColor(255, 255, 255));
        // The name lies outside the thumbnail and would be clipped away.
        painter->setClipping(false);
        painter->drawPixmap(at, *thumb);
    }
    const QRect textRect(cell.left() + 2, box.bottom() + 4, cell.width() - 4,
                         cell.bottom() - box.bottom() - 4);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString name = QStringLiteral("%1 %2").arg(slot).arg(index.data().toString());
    painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                      option.fontMetrics.elidedText(name, Qt::ElideRight, textRect.width()));
    painter->restore();
}

} // namespace morvane::gui
