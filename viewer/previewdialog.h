#pragma once

// The picture window of one viewer: the current slot in a picture pane (scroll, zoom, a
// checkerboard under transparent pixels), a zoom toolbar, and a line with the slot's size,
// pixel type and the zoom. It is titled with its file and slot. Its close box only minimises
// it; the next picture brings it back. The viewer closes it for real with Unload.
//
// It opens at a size that fits its picture, as far as the screen allows, and never smaller
// than a usable window; it shows without taking the focus from its viewer.

#include "PicturePane.h"

#include <QWidget>

#include <functional>

class QAction;
class QImage;
class QLabel;
class QToolBar;

namespace morvane::gui {

class previewdialog : public QWidget {
    Q_OBJECT
  public:
    previewdialog();

    // The picture (kept at its own size; the pane scales it when it paints).
    PictureView* p1 = nullptr;
    PicturePane* pane = nullptr;
    QToolBar* zoomBar = nullptr;
    QAction* actFit = nullptr;
    QAction* actActualSize = nullptr;
    QAction* actZoomIn = nullptr;
    QAction* actZoomOut = nullptr;
    // "160 x 96, 8-bit, 100 %"
    QLabel* info = nullptr;

    // The smallest client area it takes, whatever the picture.
    static constexpr QSize kMinimumClient{240, 160};

    // Replaces the picture (restoring a minimised window) and fits the window to it.
    // description: what the info line says before the zoom (size, pixel type).
    void SetPicture(const QImage& image, const QString& description = {});
    // Removes the picture; the window keeps its place.
    void ClearPicture(const QString& description = {});
    // Closes the window for good.
    void Unload();

    // Where the window belongs for a frame of the given size (beside its viewer); used after
    // each resize, when the window has left the usable area or covers its viewer.
    using Anchor = std::function<QPoint(const QSize& frameSize)>;
    void setAnchor(Anchor anchor, std::function<QRect()> avoid);

  Q_SIGNALS:
    // A PNG or BMP file was dropped on the window.
    void pictureDropped(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void Fit();
    void UpdateInfo();
    void KeepPlaced();
    bool unloading_ = false;
    QString description_;
    Anchor anchor_;
    std::function<QRect()> avoid_;
};

} // namespace morvane::gui
