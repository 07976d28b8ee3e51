#pragma once

// Small pictures of a viewer's slots for its thumbnail view. A slot is decoded only when the
// view asks for it while painting, and only if it is still on screen when its turn comes:
// requests wait in a queue that is worked off in short slices between window events, newest
// first, so that scrolling never waits for a decode and a slot scrolled past is never decoded.
// Decoded thumbnails are kept in a cache of bounded size; the oldest go first.

#include <QCache>
#include <QObject>
#include <QStyledItemDelegate>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_set>

class QImage;

namespace morvane::gui {

class SlotThumbnails : public QObject {
    Q_OBJECT
  public:
    // The picture of a slot at its own size; a null image when it has none or cannot be
    // decoded. Throws nothing.
    using Decoder = std::function<QImage(std::int32_t slot)>;
    // Whether a slot is on screen now.
    using Visible = std::function<bool(std::int32_t slot)>;

    // The longest side of a thumbnail, in pixels.
    static constexpr int kSize = 80;
    // What the cache holds at most, in bytes of thumbnail pixels.
    static constexpr int kCacheBytes = 24 * 1024 * 1024;

    SlotThumbnails(Decoder decoder, Visible visible, QObject* parent = nullptr);

    // The thumbnail when it is ready (a null pixmap for a slot without a picture); otherwise
    // nullptr, and the slot is queued.
    const QPixmap* thumbnail(std::int32_t slot);
    // Forgets every thumbnail (a new file) or one slot's (its picture changed).
    void clear();
    void invalidate(std::int32_t slot);

    const Decoder& decoder() const { return decoder_; }
    void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }
    // Thumbnails in the cache now, and the slots still waiting.
    int cached() const { return cache_.count(); }
    int waiting() const { return int(queue_.size()); }

  Q_SIGNALS:
    void ready(std::int32_t slot);

  private:
    void work();

    Decoder decoder_;
    Visible visible_;
    QCache<std::int32_t, QPixmap> cache_;
    std::deque<std::int32_t> queue_;
    std::unordered_set<std::int32_t> queued_;
    QTimer timer_;
};

// Paints a cell of the thumbnail view: the slot's thumbnail centred over its name, a
// checkerboard under transparent pixels; while the thumbnail is not ready, an empty frame.
class ThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    ThumbnailDelegate(SlotThumbnails& thumbnails, QObject* parent = nullptr);
    static QSize cellSize(const QFontMetrics& metrics);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    SlotThumbnails& thumbnails_;
};

} // namespace morvane::gui
