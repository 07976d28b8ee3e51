#pragma once

// Running a long core routine on a worker thread while the progress window stays live.
//
// The routine reports to a ProgressRelay, which only stores the latest state under a lock;
// the GUI thread copies that state to the real window a few dozen times a second. So a run
// of thousands of slots costs the routine a lock per update, never a repaint, and the window
// shows where the run is without lagging behind it. Cancel reaches the routine through
// cancelled(), which the relay asks the window.

#include "support/Progress.h"

#include <functional>
#include <mutex>
#include <string>

namespace morvane::gui {

class ProgressRelay final : public ProgressSink {
  public:
    explicit ProgressRelay(ProgressSink& target) : target_(target) {}

    // Worker side.
    void setMaximum(ProgressBar bar, int maximum) override;
    void setValue(ProgressBar bar, int value) override;
    void setLabel(ProgressBar bar, const std::string& text) override;
    void show() override;
    void close() override {} // the caller closes the window when the run has ended
    bool cancelled() const override { return target_.cancelled(); }

    // GUI side: copies what changed since the last call to the target. Returns whether
    // anything had changed.
    bool flush();

  private:
    struct Bar {
        int maximum = 0;
        int value = 0;
        std::string label;
        bool maximumSet = false, valueSet = false, labelSet = false;
    };
    Bar& bar(ProgressBar which) { return which == ProgressBar::Files ? files_ : slots_; }

    ProgressSink& target_;
    std::mutex mutex_;
    Bar files_, slots_;
    bool showAsked_ = false;
};

// Runs work(relay) on a new thread and lets the GUI thread's events run until it ends,
// flushing the relay to window every intervalMs milliseconds and once more at the end. An
// exception of work is thrown again here.
void RunInBackground(ProgressSink& window, const std::function<void(ProgressSink&)>& work,
                     int intervalMs = 30);

} // namespace morvane::gui
