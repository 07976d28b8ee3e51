#pragma once

// The picture pane of the preview window: one picture in a scroll area, drawn over a
// checkerboard (or black, white, a colour chosen) so that transparent pixels show as such, at
// a zoom of its own; or its alpha channel alone, in grey. The pixel under the pointer is told
// (hovered), and so is the entry of the palette view under it.
//
// Zoom: fit to window, 100 %, and steps in and out (Ctrl+wheel, + and -). A new picture opens
// at 100 % when it fits the pane and fitted otherwise, unless the user has chosen a zoom,
// which then stays for the next pictures. Enlarged pixels stay sharp squares.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <optional>
#include <vector>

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
    // What shows through transparent pixels: the checkerboard when `colour` is empty.
    void setBackground(std::optional<QColor> colour);
    std::optional<QColor> background() const { return background_; }
    // The picture pixel under a point of this widget; none outside the picture.
    std::optional<QPoint> pixelAt(QPoint point) const;

  Q_SIGNALS:
    void hovered(std::optional<QPoint> pixel);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    double zoom_ = 1.0;
    std::optional<QColor> background_;
};

// A palette as a grid of swatches, 16 a row, each over the checkerboard so that its alpha
// shows; the entry under the pointer is told (hovered, -1 when none).
class PaletteView : public QWidget {
    Q_OBJECT
  public:
    explicit PaletteView(QWidget* parent = nullptr);
    void setColours(std::vector<QColor> colours);
    const std::vector<QColor>& colours() const { return colours_; }
    // The entry at a point of the widget, -1 when none.
    int entryAt(QPoint point) const;
    // The swatch of an entry, in widget coordinates.
    QRect swatchRect(int entry) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void hovered(int entry);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    int side() const;
    std::vector<QColor> colours_;
};

class PicturePane : public QScrollArea {
    Q_OBJECT
  public:
    explicit PicturePane(QWidget* parent = nullptr);

    enum class ZoomMode { Automatic, Fit, Fixed };
    static constexpr double kMinZoom = 1.0 / 16;
    static constexpr double kMaxZoom = 64.0;

    void setPicture(const QImage& image);
    // Another picture at the zoom of the one before (a smaller level at its own size).
    void replacePicture(const QImage& image);
    void clearPicture();
    // The picture as set, whatever is shown.
    const QImage& picture() const { return picture_; }
    // Shows the alpha channel alone, as grey (opaque white, transparent black).
    void setAlphaOnly(bool on);
    bool alphaOnly() const { return alphaOnly_; }
    void setBackground(std::optional<QColor> colour) { view_->setBackground(colour); }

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
    void zoomModeChanged(PicturePane::ZoomMode mode);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyMode();
    void apply(double zoom);
    void setMode(ZoomMode mode);
    void show(const QImage& image);
    PictureView* view_ = nullptr;
    ZoomMode mode_ = ZoomMode::Automatic;
    QImage picture_;
    bool alphaOnly_ = false;
};

} // namespace morvane::gui
