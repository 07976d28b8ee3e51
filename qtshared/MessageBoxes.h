#pragma once

// Every message box of the program goes through here: one OK button, modal to its parent.
// Tests set an observer; the box is then not shown, the observer gets its contents and the
// box counts as answered with OK.

#include <QString>

#include <functional>

class QWidget;

namespace morvane::gui {

enum class MessageIcon { Information, Warning, Critical };

struct ShownMessage {
    MessageIcon icon = MessageIcon::Information;
    QString title;
    QString text;
};

// The answer to the question about unsaved changes.
enum class SaveAnswer { Save, Discard, Cancel };

class MessageBoxes {
  public:
    using Observer = std::function<void(const ShownMessage&)>;
    static void setObserver(Observer observer);
    // Tests answer the questions below instead of a person; without one, a box asks.
    using Answerer = std::function<SaveAnswer(const ShownMessage&)>;
    static void setAnswerer(Answerer answerer);

    // Save, Discard or Cancel (Escape and the close box cancel), modal to its parent.
    static SaveAnswer askSave(QWidget* parent, const QString& title, const QString& text);

    static void show(QWidget* parent, MessageIcon icon, const QString& title, const QString& text);
    // A box without a caption of its own: it carries the program's title.
    static void show(QWidget* parent, MessageIcon icon, const QString& text);
};

// The program's title, used where a box has no caption of its own.
QString ProgramTitle();

} // namespace morvane::gui
