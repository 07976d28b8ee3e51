/*
 * Turns each call into one line of text appended to a public log, in call order, so a test can
 * compare a whole run with expected strings; setValue on Files with 3, for example, leaves
 * pb1.value=3.
 */
#pragma once

#include "support/Progress.h"

#include <string>
#include <vector>

namespace morvane::fixtures {

// Records every call a routine makes on its progress display.
class RecordingProgress : public ProgressSink {
  public:
    void setMaximum(ProgressBar bar, int maximum) override {
        log.push_back(Name(bar) + ".max=" + std::to_string(maximum));
    }
    void setValue(ProgressBar bar, int value) override {
        log.push_back(Name(bar) + ".value=" + std::to_string(value));
    }
    void setLabel(ProgressBar bar, const std::string& text) override {
        log.push_back(Name(bar) + ".label=" + text);
    }
    void show() override { log.push_back("show"); }
    void close() override { log.push_back("close"); }

    std::vector<std::string> log;

  private:
    // Any bar other than Files is logged as pb2.
    static std::string Name(ProgressBar bar) { return bar == ProgressBar::Files ? "pb1" : "pb2"; }
};

} // namespace morvane::fixtures
