/*
 * Carries progress from a worker thread to a window that the calling thread updates. The relay's
 * setters store the latest state and flag it; a timer flushes flagged state to the window while a
 * local event loop runs. The end of the work quits that loop, then come the join, a last flush and
 * any exception.
 */
#include "BackgroundRun.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <thread>

namespace morvane::gui {

void ProgressRelay::setMaximum(ProgressBar which, int maximum) {
    std::lock_guard lock(mutex_);
    Bar& b = bar(which);
    b.maximum = maximum;
    b.maximumSet = true;
}

void ProgressRelay::setValue(ProgressBar which, int value) {
    std::lock_guard lock(mutex_);
    Bar& b = bar(which);
    // Replaces a value not flushed yet: 5, 6 and 7 between two ticks reach the window as 7.
    b.value = value;
    b.valueSet = true;
}

void ProgressRelay::setLabel(ProgressBar which, const std::string& text) {
    std::lock_guard lock(mutex_);
    Bar& b = bar(which);
    b.label = text;
    b.labelSet = true;
}

void ProgressRelay::show() {
    std::lock_guard lock(mutex_);
    showAsked_ = true;
}

bool ProgressRelay::flush() {
    Bar files, slots;
    bool show = false;
    {
        // The lock covers just the copy, so a slow repaint does not hold up the worker.
        std::lock_guard lock(mutex_);
        files = files_;
        slots = slots_;
        show = showAsked_;
        files_.maximumSet = files_.valueSet = files_.labelSet = false;
        slots_.maximumSet = slots_.valueSet = slots_.labelSet = false;
        showAsked_ = false;
    }
    bool changed = show;
    for (auto [which, b] : {std::pair{ProgressBar::Files, &files}, {ProgressBar::Slots, &slots}}) {
        // A maximum before its value, so that the value is not clipped to the old range.
        if (b->maximumSet)
            target_.setMaximum(which, b->maximum);
        if (b->valueSet)
            target_.setValue(which, b->value);
        if (b->labelSet)
            target_.setLabel(which, b->label);
        changed = changed || b->maximumSet || b->valueSet || b->labelSet;
    }
    if (show)
        target_.show();
    return changed;
}

void RunInBackground(ProgressSink& window, const std::function<void(ProgressSink&)>& work,
                     int intervalMs) {
    ProgressRelay relay(window);
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&relay] { relay.flush(); });
    timer.start();

    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(relay);
        } catch (...) {
            // An exception leaving the thread's function would end the program.
            failure = std::current_exception();
        }
        // Queued, so that work ending before exec() starts still stops the loop; a direct quit()
        // would be lost then.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // After the join the worker no longer writes failure or the relay, so the last flush misses no
    // update.
    worker.join();
    timer.stop();
    relay.flush();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace morvane::gui
