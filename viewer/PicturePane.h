#pragma once

// The picture pane of the preview window: one picture in a scroll area, drawn over a
// checkerboard so that transparent pixels show as such, at a zoom of its own.
//
// Zoom: fit to window, 100 %, and steps in and out (Ctrl+wheel, + and -). A new picture opens
// at 100 % when it fits the pane and fitted otherwise, unless the user has chosen a zoom,
// which then stays for the next pictures. Enlarged pixels stay sharp squares.

#include <QLabel>
#include <QScrollArea>

namespace morvane::gui {

// The picture itself: a label that keeps its pixmap as set, and paints it scaled.
class PictureView : public QLabel {
    Q_OBJECT
  public:
    explicit PictureView(QWidget* parent = nullptr);
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    QSize scaledSize() const;
    QSize sizeHint() const override { return scaledSize(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double zoom_ = 1.0;
};

class PicturePane : public QScrollArea {
    Q_OBJECT
  public:
    explicit PicturePane(QWidget* parent = nullptr);

    enum class ZoomMode { Automatic, Fit, Fixed };
    static constexpr double kMinZoom = 1.0 / 16;
    static constexpr double kMaxZoom = 64.0;

    void setPicture(const QImage& image);
    void clearPicture();
    PictureView* view() const { return view_; }
    bool hasPicture() const;

    double zoom() const { return view_->zoom(); }
    // The zoom at which the whole picture fits the pane.
    double fitZoom() const;
    void fitToWindow();
    void actualSize();
    void zoomIn();
    void zoomOut();
    void setZoom(double zoom);
    // The zoom as the user left it, for the next window to start with: Fixed keeps zoom().
    ZoomMode zoomMode() const { return mode_; }
    void setZoomMode(ZoomMode mode, double zoom = 1.0);

  Q_SIGNALS:
    void zoomChanged(double zoom);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyMode();
    void apply(double zoom);
    PictureView* view_ = nullptr;
    ZoomMode mode_ = ZoomMode::Automatic;
};

} // namespace morvane::gui
