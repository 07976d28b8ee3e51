#pragma once

// "Image": the window that shows the picture of the viewer's current slot. It always fits
// its picture. Its close box only minimises it; the next picture brings it back. The viewer
// closes it for real with Unload.

#include <QWidget>

class QLabel;
class QImage;

namespace morvane::gui {

class previewdialog : public QWidget {
    Q_OBJECT
  public:
    previewdialog();

    // p1: the picture box at (0, 0), as large as its picture.
    QLabel* p1 = nullptr;

    // Replaces the picture (restoring a minimised window) and fits the window to it.
    void SetPicture(const QImage& image);
    // Removes the picture; the window keeps its place.
    void ClearPicture();
    // Closes the window for good.
    void Unload();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Fit();
    bool unloading_ = false;
};

} // namespace morvane::gui
