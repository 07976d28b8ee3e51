#include "UnpackSSH.h"

#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace morvane {

ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump) {
    SSHContainer container;
    ReadSSH(source, container);
    return ExtractAllBMP(container, folder, progress, pump);
}

namespace {

// Closes the progress display however the run ends.
struct CloseOnExit {
    ProgressSink& sink;
    ~CloseOnExit() { sink.close(); }
};

// What became of one SSH file of the run.
struct FileOutcome {
    bool skipped = false;
    std::string reason;
    ExtractResult extract;
};

// Reads one file into container and writes its slots; a file that cannot be read is an
// outcome, not an exception. A missing template is thrown.
FileOutcome UnpackOne(const std::string& path, SSHContainer& container, const std::string& folder,
                      ProgressSink& progress, const EventPump& pump, const BmpTemplate& bmpTemplate,
                      const WriteGate& gate) {
    FileOutcome outcome;
    try {
        ReadSSH(path, container);
    } catch (const MorvaneError& e) {
        outcome.skipped = true;
        outcome.reason = e.what();
    } catch (const std::bad_alloc&) {
        outcome.skipped = true;
        outcome.reason = path + ": not enough memory to read it";
    }
    if (outcome.skipped) {
        container.entries = {};
        container.slots = {};
        return outcome;
    }
    outcome.extract = ExtractAllBMP(container, folder, progress, pump, bmpTemplate, gate);
    return outcome;
}

void Tally(UnpackReport& report, const std::string& path, FileOutcome& outcome) {
    if (outcome.skipped) {
        report.skipped.push_back({path, std::move(outcome.reason)});
        return;
    }
    ++report.filesUnpacked;
    report.slotsWritten += outcome.extract.written;
    report.slotsFailed += outcome.extract.failed;
    if (outcome.extract.failed > 0)
        report.slotErrors.push_back(std::move(outcome.extract.firstError));
}

// Which file last wrote each output name, so that writers running side by side leave what
// one after the other would: the file that comes later in the run wins a shared name. The
// write itself happens under the lock of its name, so two writers never interleave on it.
class OutputOwners {
  public:
    WriteOutcome write(const std::string& path, int fileIndex,
                       const std::function<WriteOutcome()>& write) {
        Stripe& stripe = stripes_[std::hash<std::string>{}(path) % stripes_.size()];
        std::lock_guard lock(stripe.mutex);
        auto [it, inserted] = stripe.owner.try_emplace(path, fileIndex);
        if (!inserted) {
            if (it->second > fileIndex)
                return {}; // a later file has written it already; its content stays
            it->second = fileIndex;
        }
        return write();
    }

  private:
    struct Stripe {
        std::mutex mutex;
        std::unordered_map<std::string, int> owner;
    };
    std::array<Stripe, 64> stripes_;
};

// Bytes of the files being read at one moment; a file waits until it fits, and the first
// file in flight always fits, however large.
class ReadBudget {
  public:
    explicit ReadBudget(std::int64_t limit) : limit_(limit) {}
    void acquire(std::int64_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return inFlight_ == 0 || inFlight_ + bytes <= limit_; });
        inFlight_ += bytes;
    }
    void release(std::int64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= bytes;
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t limit_;
    std::int64_t inFlight_ = 0;
};

void UnpackSideBySide(const std::vector<std::string>& paths, const std::string& folder,
                      ProgressSink& progress, const EventPump& pump, const BmpTemplate& bmpTemplate,
                      int workers, UnpackReport& report) {
    const int n = static_cast<int>(paths.size());
    std::vector<std::int64_t> sizes(paths.size());
    std::int64_t largest = 0;
    for (int i = 0; i < n; ++i) {
        sizes[static_cast<std::size_t>(i)] =
            std::max<std::int64_t>(0, platform::FileSize(paths[static_cast<std::size_t>(i)]));
        largest = std::max(largest, sizes[static_cast<std::size_t>(i)]);
    }
    ReadBudget budget(largest + 2 * 1024 * 1024);
    OutputOwners owners;

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<FileOutcome> outcomes(paths.size());
    std::vector<bool> done(paths.size(), false);
    int next = 0;
    std::exception_ptr failure; // a missing template: the run stops

    auto work = [&] {
        SSHContainer container;
        NullProgress quiet;
        for (;;) {
            int i;
            {
                std::lock_guard lock(mutex);
                if (next >= n || failure)
                    return;
                i = next++;
            }
            const auto k = static_cast<std::size_t>(i);
            budget.acquire(sizes[k]);
            FileOutcome outcome;
            try {
                outcome = UnpackOne(
                    paths[k], container, folder, quiet, {}, bmpTemplate,
                    [&](const std::string& path, const std::function<WriteOutcome()>& write) {
                        return owners.write(path, i, write);
                    });
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            // Memory goes back before the budget does.
            container.entries = {};
            container.slots = {};
            budget.release(sizes[k]);
            {
                std::lock_guard lock(mutex);
                outcomes[k] = std::move(outcome);
                done[k] = true;
            }
            finished.notify_all();
        }
    };

    std::vector<std::thread> threads;
    const int count = std::min(workers, n);
    threads.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work);

    // Progress in file order, as the files are finished.
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[k] || failure; });
            if (!done[k])
                break;
        }
        progress.setLabel(ProgressBar::Files, paths[k]);
        progress.setValue(ProgressBar::Files, i + 1);
        Tally(report, paths[k], outcomes[k]);
        Pump(pump);
    }
    for (auto& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress, const EventPump& pump,
                          int workers) {
    UnpackReport report;
    colFiles files;
    files.setEventPump(pump);
    files.Clear();
    try {
        files.LoadFiles(JoinPath(folder, "*.ssh"), true, nullptr, nullptr, false, false);
    } catch (const std::exception&) {
        // Whatever was found before the failure is used.
    }
    const int n = files.Count();
    report.filesFound = n;
    if (n <= 0)
        return report;

    CloseOnExit closer{progress};
    progress.setMaximum(ProgressBar::Files, n);
    progress.show();
    const BmpTemplate bmpTemplate = LoadBmpTemplate();

    if (workers > 1) {
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(n));
        for (const auto& f : files)
            paths.push_back(f.sFilename);
        UnpackSideBySide(paths, folder, progress, pump, bmpTemplate, workers, report);
        return report;
    }

    // One container for the whole run: each read replaces its content, so memory stays at
    // the size of the file being unpacked.
    SSHContainer container;
    for (int i = 1; i <= n; ++i) {
        const std::string& path = files.Item(i).sFilename;
        progress.setLabel(ProgressBar::Files, path);
        progress.setValue(ProgressBar::Files, i);
        FileOutcome outcome = UnpackOne(path, container, folder, progress, pump, bmpTemplate, {});
        Tally(report, path, outcome);
        Pump(pump);
    }
    return report;
}

} // namespace morvane
