#pragma once

// The two-bar progress window of the SSH unpack: the upper bar and label follow files, the
// lower pair the slots of the current file. The command that uses it creates it, hands it
// to the core as its progress display and closes it at the end.

#include "support/Progress.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvane::gui {

class status : public QWidget, public ProgressSink {
    Q_OBJECT
  public:
    explicit status(QWidget* owner = nullptr);

    QLabel* lb1 = nullptr;
    QProgressBar* pb1 = nullptr;
    QLabel* lb2 = nullptr;
    QProgressBar* pb2 = nullptr;
    // Has no action: nothing offers a way to stop an unpack once it writes.
    QPushButton* CancelButton = nullptr;

    // ProgressSink
    void setMaximum(ProgressBar bar, int maximum) override;
    void setValue(ProgressBar bar, int value) override;
    void setLabel(ProgressBar bar, const std::string& text) override;
    void show() override;
    void close() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QProgressBar* bar(ProgressBar which) const;
};

} // namespace morvane::gui
