#pragma once

// The desktop program's application object. Every event goes through notify(); a failure that a
// window's handler let escape is shown in a message box there and the program goes on, instead
// of unwinding through the event loop (which ends the program).

#include <QApplication>

namespace morvane::gui {

class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace morvane::gui
