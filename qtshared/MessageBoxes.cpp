#include "MessageBoxes.h"

#include <QMessageBox>

namespace morvane::gui {

namespace {
MessageBoxes::Observer& CurrentObserver() {
    static MessageBoxes::Observer observer;
    return observer;
}
MessageBoxes::Answerer& CurrentAnswerer() {
    static MessageBoxes::Answerer answerer;
    return answerer;
}
} // namespace

void MessageBoxes::setAnswerer(Answerer answerer) {
    CurrentAnswerer() = std::move(answerer);
}

SaveAnswer MessageBoxes::askSave(QWidget* parent, const QString& title, const QString& text) {
    if (CurrentAnswerer())
        return CurrentAnswerer()({MessageIcon::Warning, title, text});
    while (parent && !parent->isEnabled())
        parent = parent->parentWidget();
    QMessageBox box(QMessageBox::Warning, title, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveAnswer::Save;
    case QMessageBox::Discard:
        return SaveAnswer::Discard;
    default:
        return SaveAnswer::Cancel;
    }
}

QString ProgramTitle() {
    return QStringLiteral("Morvane");
}

void MessageBoxes::setObserver(Observer observer) {
    CurrentObserver() = std::move(observer);
}

void MessageBoxes::show(QWidget* parent, MessageIcon icon, const QString& text) {
    show(parent, icon, ProgramTitle(), text);
}

void MessageBoxes::show(QWidget* parent, MessageIcon icon, const QString& title,
                        const QString& text) {
    if (CurrentObserver()) {
        CurrentObserver()({icon, title, text});
        return;
    }
    QMessageBox::Icon qtIcon = QMessageBox::Information;
    if (icon == MessageIcon::Warning)
        qtIcon = QMessageBox::Warning;
    else if (icon == MessageIcon::Critical)
        qtIcon = QMessageBox::Critical;
    // A box parented to a disabled window would be disabled with it.
    while (parent && !parent->isEnabled())
        parent = parent->parentWidget();
    QMessageBox box(qtIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace morvane::gui
