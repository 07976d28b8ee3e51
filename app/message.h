#pragma once

// A small frameless window with one centred line of text, shown while a long command runs
// (the BIG unpack). It decides nothing: the command fills it in, shows it and closes it.

#include "OutlinedWindow.h"

#include "unpack/UnpackBIG.h"

#include <atomic>

class QLabel;
class QPushButton;

namespace morvane::gui {

class message : public OutlinedWindow<MessageSink> {
    Q_OBJECT
  public:
    explicit message(QWidget* owner = nullptr);

    void SetMessage(const QString& s);
    void HideCancel();

    // Set when the user clicks Cancel; nothing else happens on that click. Read by the run
    // behind the window, which may be on a worker thread.
    std::atomic<bool> Cancelled{false};

    QLabel* mess = nullptr;
    QPushButton* CancelButton = nullptr;

    // MessageSink
    void setMessage(const std::string& text) override;
    void hideCancel() override;
    void repaint() override;
    bool cancelled() const override { return Cancelled.load(); }
};

} // namespace morvane::gui
