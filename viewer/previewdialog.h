#pragma once

// The picture window of one viewer: the current slot in a picture pane (scroll, zoom, a
// checkerboard or a plain colour under transparent pixels, or the alpha channel alone), a
// toolbar (zoom, background, alpha, palette, mipmap level, copy), a line with the slot's size,
// pixel type and the zoom, and a line that reads out the pixel under the pointer: x, y, the
// palette index, and its colour as stored and as shown. A palette slot, or the "Palette"
// toggle, shows the palette as swatches. The background chosen is remembered (AppSettings)
// for the next window. It is titled with its file and slot. Its close box
// only minimises it; the next picture brings it back. The viewer closes it for real with
// Unload.
//
// The keys that move through a list (Up, Down, Page Up, Page Down, Home, End) are handed to
// the viewer (navigationKey), which moves its current row as its list would.
//
// It opens at a size that fits its picture, as far as the screen allows, and never smaller
// than a usable window; it shows without taking the focus from its viewer.

#include "PicturePane.h"

#include "ssh/SSHFile.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QImage;
class QLabel;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace morvane::gui {

// A decoded picture as Qt holds it; indices past the palette are transparent black.
QImage ToQImage(const DecodedImage& picture);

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
    QAction* actAlpha = nullptr;   // the alpha channel alone, in grey
    QAction* actPalette = nullptr; // the palette of the slot as swatches
    QAction* actCopy = nullptr;
    // What shows through transparent pixels: checkerboard, black, white, a colour chosen.
    QToolButton* backgroundButton = nullptr;
    QAction* actBackChecker = nullptr;
    QAction* actBackBlack = nullptr;
    QAction* actBackWhite = nullptr;
    QAction* actBackColour = nullptr;
    // The mipmap level shown: "Level 1: 32 x 32".
    QComboBox* levelBox = nullptr;
    QStackedWidget* pages = nullptr;
    PaletteView* paletteView = nullptr;
    // "160 x 96, 8-bit, 100 %"
    QLabel* info = nullptr;
    // "x 3, y 2 · index 7 · stored R 200 G 55 B 7 A 64/128 · shown R 200 G 55 B 7 A 128"
    QLabel* readOut = nullptr;

    // The smallest client area it takes, whatever the picture.
    static constexpr QSize kMinimumClient{240, 160};

    // Replaces the picture (restoring a minimised window) and fits the window to it.
    // description: what the info line says before the zoom (size, pixel type).
    void SetPicture(const QImage& image, const QString& description = {});
    // The same for a decoded slot: its first level, with its other levels and its palette for
    // the read-out, the level selector and the palette view. A slot that holds only a palette
    // shows that palette.
    void SetSlot(SlotPicture picture, const QString& description = {});
    // Removes the picture; the window keeps its place.
    void ClearPicture(const QString& description = {});
    // Closes the window for good.
    void Unload();

    // Where the window belongs for a frame of the given size (beside its viewer); used after
    // each resize, when the window has left the usable area or covers its viewer.
    using Anchor = std::function<QPoint(const QSize& frameSize)>;
    void setAnchor(Anchor anchor, std::function<QRect()> avoid);
    // Comes forward (unless minimised) whenever viewer is activated.
    void followActivationOf(QWidget* viewer);

    // The mipmap level shown, 0 for the picture itself.
    int level() const;
    void setLevel(int level);
    // What the read-out says of a pixel of the level shown, or of a palette entry.
    QString PixelText(QPoint pixel) const;
    QString EntryText(int entry) const;
    // Puts the level shown on the clipboard: a PNG with its alpha, and the picture itself.
    void CopyPicture();
    void setBackground(std::optional<QColor> colour);
    // The zoom mode, for the viewer to remember.
    PicturePane::ZoomMode zoomMode() const { return pane->zoomMode(); }
    void setZoomMode(PicturePane::ZoomMode mode, double zoom = 1.0) { pane->setZoomMode(mode, zoom); }
    // The zoom keys and Copy for another window (its viewer's list): the same actions under
    // their Ctrl keys only, so that typing in a list still finds rows by name.
    QList<QAction*> actionsForViewer() const { return viewerActions_; }

  Q_SIGNALS:
    // A key that moves through a list, pressed or released on this window.
    void navigationKey(int type, int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    // A picture file dropped on the window.
    void pictureDropped(const QString& path);
    void zoomModeChanged(PicturePane::ZoomMode mode);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool ForwardKey(QKeyEvent* event);
    void ShowPage();
    void FillLevels();
    void Fit();
    void UpdateInfo();
    void KeepPlaced();
    bool unloading_ = false;
    QString description_;
    // The slot shown, when it came as a decoded slot.
    std::optional<SlotPicture> slot_;
    QList<QAction*> viewerActions_;
    QAction* levelAction_ = nullptr; // the level selector on the toolbar
    Anchor anchor_;
    std::function<QRect()> avoid_;
};

} // namespace morvane::gui
