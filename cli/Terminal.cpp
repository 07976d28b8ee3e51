/*
 * Draws the progress line on stderr and keeps the process-wide flag that Ctrl+C sets.
 * InstallStopHandler puts in the handler; StopRequested and a bar's cancelled() read the same
 * flag, so code that holds only the sink can see the request. setValue stores a count and asks
 * draw to repaint, which does nothing before show() or when stderr is no terminal. close() wipes
 * the line and hides the bar until the next show().
 */
#include "Terminal.h"

#ifdef _WIN32
#include <io.h>
#define MORVANE_ISATTY _isatty
#define MORVANE_FILENO _fileno
#else
#include <unistd.h>
#define MORVANE_ISATTY isatty
#define MORVANE_FILENO fileno
#endif

#include <atomic>
#include <csignal>

namespace morvane::cli {

namespace {
std::atomic<bool> gStop{false};

extern "C" void OnInterrupt(int) {
    gStop.store(true);
    std::signal(SIGINT, SIG_DFL);
}
} // namespace

void InstallStopHandler() {
    std::signal(SIGINT, OnInterrupt);
}

bool StopRequested() {
    return gStop.load();
}

bool TerminalProgress::cancelled() const {
    return StopRequested();
}

TerminalProgress::TerminalProgress() : enabled_(MORVANE_ISATTY(MORVANE_FILENO(stderr)) != 0) {}

TerminalProgress::~TerminalProgress() {
    close();
}

void TerminalProgress::setMaximum(ProgressBar bar, int maximum) {
    (bar == ProgressBar::Files ? fileMax_ : slotMax_) = maximum;
}

void TerminalProgress::setValue(ProgressBar bar, int value) {
    (bar == ProgressBar::Files ? fileValue_ : slotValue_) = value;
    draw(false);
}

void TerminalProgress::draw(bool force) {
    if (!enabled_ || !shown_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    drawn_ = true;
    const int width = 30;
    double fraction = 0;
    // The current file counts only by its slots: file 2 of 4 at slot 5 of 10 gives (2 - 1 + 0.5) /
    // 4 = 0.375, so 11 of 30 marks.
    if (fileMax_ > 0)
        fraction =
            (fileValue_ - 1 + (slotMax_ > 0 ? double(slotValue_) / slotMax_ : 1.0)) / fileMax_;
    else if (slotMax_ > 0)
        fraction = double(slotValue_) / slotMax_;
    // A file value of 0 can make the sum negative, and the string lengths below are cast to an
    // unsigned type.
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    // Counts that are not known yet (a file whose slots have not been counted) are left out.
    std::string counts;
    if (fileMax_ > 0)
        counts += " file " + std::to_string(fileValue_) + "/" + std::to_string(fileMax_) + " ";
    if (slotMax_ > 0 && slotValue_ > 0)
        counts += " slot " + std::to_string(slotValue_) + "/" + std::to_string(slotMax_) + " ";
    // Back to the first column, then erase to the end, so a shorter line leaves no tail.
    std::fprintf(stderr, "\r\033[K[%s]%s", bar.c_str(), counts.c_str());
    std::fflush(stderr);
}

void TerminalProgress::close() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    drawn_ = false;
    shown_ = false;
}

} // namespace morvane::cli
