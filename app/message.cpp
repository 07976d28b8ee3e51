#include "message.h"

#include "WindowPlacement.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace morvane::gui {

message::message(QWidget* owner) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("message");
    setFixedSize(402, 89);

    mess = new QLabel(this);
    mess->setObjectName("mess");
    mess->setGeometry(8, 8, 393, 41);
    mess->setAlignment(Qt::AlignCenter);
    mess->setWordWrap(true);
    // Asked for by name; where the system has no such font Qt picks the nearest one.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(13.5);
    mess->setFont(font);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(160, 56, 81, 25);
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancelled = true; });

    SetOwner(*this, owner);
    CentreOnOwner(*this, owner);
}

void message::SetMessage(const QString& s) {
    mess->setText(s);
}

void message::HideCancel() {
    CancelButton->hide();
}

void message::setMessage(const std::string& text) {
    SetMessage(QString::fromStdString(text));
}

void message::hideCancel() {
    HideCancel();
}

void message::show() {
    QWidget::show();
    raise();
}

void message::repaint() {
    QWidget::repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void message::close() {
    QWidget::close();
}

void message::paintEvent(QPaintEvent*) {
    // Shape1: the outline of the whole window, which has no frame of its own.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

} // namespace morvane::gui
