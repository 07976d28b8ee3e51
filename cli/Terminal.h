#pragma once

#include "support/Progress.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace morvane::cli {

// A one-line progress bar on stderr, drawn only when stderr is a terminal and at most a few
// times a second, so that drawing never costs more than the work it shows.
class TerminalProgress final : public ProgressSink {
  public:
    TerminalProgress();
    ~TerminalProgress() override;

    void setMaximum(ProgressBar bar, int maximum) override;
    void setValue(ProgressBar bar, int value) override;
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override { shown_ = true; }
    void close() override;
    bool cancelled() const override;

  private:
    void draw(bool force);
    bool enabled_ = false;
    bool shown_ = false;
    bool drawn_ = false;
    int fileMax_ = 0, fileValue_ = 0, slotMax_ = 0, slotValue_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// Ctrl+C asks a long run to stop after its current slot, so that no file is left half
// written; a second Ctrl+C ends the program at once.
void InstallStopHandler();
bool StopRequested();

} // namespace morvane::cli
