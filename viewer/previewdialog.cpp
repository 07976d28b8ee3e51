#include "previewdialog.h"

#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace morvane::gui {

previewdialog::previewdialog()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("previewdialog");
    setWindowTitle(QStringLiteral("Image"));
    setAttribute(Qt::WA_DeleteOnClose);
    p1 = new QLabel(this);
    p1->setObjectName("p1");
    p1->setGeometry(0, 0, 132, 100);
    p1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    resize(132, 101);
}

void previewdialog::SetPicture(const QImage& image) {
    p1->setPixmap(QPixmap::fromImage(image));
    p1->resize(image.size());
    if (isMinimized())
        showNormal();
    Fit();
}

void previewdialog::ClearPicture() {
    p1->clear();
}

void previewdialog::Fit() {
    // The client area is the picture: the frame is the only margin.
    resize(p1->size().expandedTo(QSize(1, 1)));
}

void previewdialog::Unload() {
    unloading_ = true;
    close();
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
