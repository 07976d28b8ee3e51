#include "UnpackSSH.h"

#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace morvane {

namespace {

// The memory that files side by side may take together: 256 MiB, or a quarter of what the
// machine has available when that is less (never below 16 MiB, so that small files still run
// side by side). A file that alone needs more still runs, alone.
std::int64_t SideBySideLimit() {
    std::int64_t limit = std::int64_t{256} << 20;
    if (const auto avail = platform::AvailableMemory(); avail && *avail / 4 < std::uint64_t(limit))
        limit = static_cast<std::int64_t>(*avail / 4);
    return std::max<std::int64_t>(limit, std::int64_t{16} << 20);
}

// How many threads write the slots of an open file: as many as asked, but no more than the
// largest slot fits into the budget, so that a slot larger than the budget is written alone.
int WritersWithin(const SSHContainer& c, ImageFormat format, int threads, std::int64_t budget) {
    if (threads <= 1)
        return 1;
    const std::int64_t largest = std::max<std::int64_t>(1, LargestSlotCost(c, format));
    return static_cast<int>(std::clamp<std::int64_t>(budget / largest, 1, threads));
}

// path with "~n" put before its extension: folder/x.ssh_NAME~2.bmp.
std::string Suffixed(const std::string& path, int n) {
    std::size_t dot = path.rfind('.');
    const std::size_t separator = path.find_last_of(platform::kSeparators);
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        dot = path.size();
    return path.substr(0, dot) + "~" + std::to_string(n) + path.substr(dot);
}

// The paths of the slots of an open file that write a picture, as the extraction names them.
std::vector<std::string> PicturePaths(const SSHContainer& c, const std::string& folder,
                                      ImageFormat format) {
    std::vector<std::string> paths = SlotOutputPaths(c, folder, FormatExtension(format), false);
    if (c.layout == SSHLayout::Strict)
        return paths;
    std::vector<std::string> writing;
    for (std::size_t k = 0; k < paths.size() && k < c.chains.size(); ++k)
        if (c.chains[k]->image >= 0 || c.chains[k]->hasProblem())
            writing.push_back(std::move(paths[k]));
    return writing;
}

// The slot files of one file, each under the name that the run gave it.
class RenamedOutput final : public SlotFileSink {
  public:
    explicit RenamedOutput(std::unordered_map<std::string, std::string> moved)
        : moved_(std::move(moved)) {}
    std::string placed(const std::string& path) override {
        const auto it = moved_.find(path);
        return it == moved_.end() ? path : it->second;
    }
    WriteOutcome put(const std::string&, const std::function<WriteOutcome()>& write) override {
        return write();
    }

  private:
    std::unordered_map<std::string, std::string> moved_;
};

// Gives up a file's place in the run's names however its unpack ends (a no-op once it has
// taken its names).
struct PassOnExit {
    RunOutputNames* names;
    int index;
    ~PassOnExit() {
        if (names)
            names->pass(index);
    }
};

} // namespace

std::unordered_map<std::string, std::string>
RunOutputNames::claim(int index, const std::vector<std::string>& wanted) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return next_ == index; });
    std::unordered_map<std::string, std::string> moved;
    std::unordered_set<std::string> mine; // this file's names, case folded
    for (const std::string& path : wanted) {
        if (moved.count(path))
            continue; // two slots of the file with one name: the slot-name rule holds
        std::string key = AsciiLower(path);
        if (!taken_.count(key)) {
            mine.insert(std::move(key));
            continue;
        }
        for (int n = 2;; ++n) {
            std::string given = Suffixed(path, n);
            std::string givenKey = AsciiLower(given);
            if (!taken_.count(givenKey) && !mine.count(givenKey)) {
                mine.insert(std::move(givenKey));
                moved.emplace(path, std::move(given));
                break;
            }
        }
    }
    taken_.merge(mine);
    done(index);
    return moved;
}

void RunOutputNames::pass(int index) {
    std::lock_guard lock(mutex_);
    if (index < next_ || finishedEarly_.count(index))
        return;
    done(index);
}

int RunOutputNames::next() const {
    std::lock_guard lock(mutex_);
    return next_ + static_cast<int>(finishedEarly_.size());
}

void RunOutputNames::done(int index) {
    finishedEarly_.insert(index);
    while (!finishedEarly_.empty() && *finishedEarly_.begin() == next_) {
        finishedEarly_.erase(finishedEarly_.begin());
        ++next_;
    }
    turn_.notify_all();
}

std::vector<std::string> UnpackAllPatterns(bool alsoFsh) {
    if (!alsoFsh)
        return {"*.ssh"};
    return {"*.ssh", "*.fsh", "*.fsb", "*.qfs"};
}

ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump, ImageFormat format,
                              int threads, RunOutputNames* names, int* renamed) {
    const int index = names ? names->next() : 0;
    PassOnExit passOnExit{names, index};
    SSHContainer container;
    FileSource file(source);
    // The strict layout is read slot by slot whatever the file's size: its headers first, each
    // slot's data when it is written. Read whole, slots whose entries overlap would each hold
    // their own copy of the same bytes.
    OpenSSH(file, container, ReadDepth::Stream);
    std::optional<RenamedOutput> output;
    if (names) {
        auto moved = names->claim(index, PicturePaths(container, folder, format));
        if (renamed)
            *renamed += static_cast<int>(moved.size());
        output.emplace(std::move(moved));
    }
    return ExtractAllSlots(container, folder, format, progress, pump, LoadBmpTemplate(),
                           output ? &*output : nullptr, &file,
                           WritersWithin(container, format, threads, SideBySideLimit()));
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
    int renamed = 0; // pictures written under a suffixed name
};

// Reads one file into container and writes its slots into folder (made when missing); a file
// that cannot be read is an outcome, not an exception. A missing template is thrown.
// A file is streamed: its headers are read first and each slot's data only when it is written,
// so memory stays at the largest slot however the slots' entries overlap (a compressed file is
// unpacked whole). `hold`, when given, hears the bytes the file is about to take while it is
// opened, and then those it keeps in memory once it is open; it may wait until that much
// memory is free. Once open, the file takes its output names at place `index` of `names`.
FileOutcome UnpackOne(const std::string& path, SSHContainer& container, const std::string& folder,
                      ProgressSink& progress, const EventPump& pump, const BmpTemplate& bmpTemplate,
                      RunOutputNames& names, int index, ImageFormat format,
                      const std::function<void(std::int64_t)>& hold = {}, int threads = 1,
                      std::int64_t budget = SideBySideLimit()) {
    PassOnExit passOnExit{&names, index};
    FileOutcome outcome;
    std::optional<FileSource> file;
    try {
        file.emplace(path);
        if (hold)
            hold(OpeningCost(*file));
        OpenSSH(*file, container, ReadDepth::Stream);
        if (!platform::PathExists(folder)) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
            if (ec)
                throw FileAccessError(folder, std::nullopt, "cannot create the folder: " + ec.message());
        }
    } catch (const MorvaneError& e) {
        outcome.skipped = true;
        outcome.reason = e.what();
    } catch (const std::bad_alloc&) {
        outcome.skipped = true;
        outcome.reason = path + ": not enough memory to read it";
    }
    if (outcome.skipped) {
        FreeMemory(container.entries);
        FreeMemory(container.slots);
        FreeMemory(container.chains);
        return outcome;
    }
    // The names first, in the run's order; then the memory, which may wait until this file runs
    // alone (every earlier file has its names by then, so none waits for this one's).
    auto moved = names.claim(index, PicturePaths(container, folder, format));
    outcome.renamed = static_cast<int>(moved.size());
    RenamedOutput output(std::move(moved));
    try {
        const int writers = WritersWithin(container, format, threads, budget);
        if (hold)
            hold(InMemoryCost(container, writers, format));
        outcome.extract = ExtractAllSlots(container, folder, format, progress, pump, bmpTemplate,
                                          &output, &*file, writers);
    } catch (const FileAccessError& e) {
        // The file could be read for its headers but not for a slot's data.
        outcome.skipped = true;
        outcome.reason = e.what();
    } catch (const SshFormatError& e) {
        outcome.skipped = true;
        outcome.reason = e.what();
    } catch (const std::bad_alloc&) {
        outcome.skipped = true;
        outcome.reason = path + ": not enough memory to unpack it";
    }
    // A file that could be read no further: the slots written before still count.
    if (!outcome.extract.fileError.empty()) {
        outcome.skipped = true;
        outcome.reason = outcome.extract.fileError;
    }
    return outcome;
}

void Tally(UnpackReport& report, const std::string& path, FileOutcome& outcome) {
    // A file that failed part way still wrote the slots before it.
    if (outcome.skipped)
        report.skipped.push_back({path, std::move(outcome.reason)});
    else
        ++report.filesUnpacked;
    if (outcome.renamed > 0) {
        report.namesClashed += outcome.renamed;
        report.renamed.push_back(path + ": " + std::to_string(outcome.renamed) +
                                 (outcome.renamed == 1 ? " picture" : " pictures") +
                                 " written as NAME~N: an earlier file of the run has the name");
    }
    report.slotsWritten += outcome.extract.written;
    report.slotsFailed += outcome.extract.failed;
    for (auto& e : outcome.extract.errors)
        report.slotErrors.push_back(std::move(e));
    for (auto& n : outcome.extract.notes)
        report.slotNotes.push_back(std::move(n));
    report.cancelled |= outcome.extract.cancelled;
}

// The quiet sink of a worker thread: shows nothing, but stops when the run's display does.
class WorkerProgress final : public ProgressSink {
  public:
    explicit WorkerProgress(const ProgressSink& run) : run_(run) {}
    void setMaximum(ProgressBar, int) override {}
    void setValue(ProgressBar, int) override {}
    void setLabel(ProgressBar, const std::string&) override {}
    void show() override {}
    bool cancelled() const override { return run_.cancelled(); }

  private:
    const ProgressSink& run_;
};

// Bytes of memory that the files in flight take at one moment, each file known by its place
// in the run. A file that starts waits, in the run's order, until its bytes fit beside the
// others or until nothing else is in flight; a file already in flight that needs more waits
// until it fits, unless it is the earliest file in flight, which always gets what it asks for,
// as does a file that starts before every file in flight.
// A file that needs more than the whole budget runs alone: it waits until every other file in
// flight is done, no later file starts meanwhile, and such files take their turns in the run's
// order. So some file can always go on: no two files wait for each other's memory.
class ReadBudget {
  public:
    explicit ReadBudget(std::int64_t limit) : limit_(limit) {}
    std::int64_t limit() const { return limit_; }
    // Sets what file `index` holds to `bytes`; a rise may wait, a fall never does.
    void hold(int index, std::int64_t bytes) {
        std::unique_lock lock(mutex_);
        const auto it = held_.find(index);
        const std::int64_t before = it == held_.end() ? 0 : it->second;
        if (bytes > before && it != held_.end() && bytes > limit_) {
            alone_.insert(index);
            // Others may now go: a file waiting to run alone no longer counts as in their way.
            freed_.notify_all();
            freed_.wait(lock, [&] { return aloneTurn(index); });
            alone_.erase(index);
            running_ = index;
        } else if (bytes > before && it != held_.end()) {
            freed_.wait(lock, [&] {
                return inFlight_ + (bytes - before) <= limit_ || earliestGoing() == index;
            });
        } else if (bytes > before) {
            // Files start in their order: a later one does not overtake one that waits.
            starting_.insert(index);
            // A file earlier than every file in flight always starts: the later ones may be
            // waiting for it (they take their output names in the run's order).
            freed_.wait(lock, [&] {
                return *starting_.begin() == index &&
                       (held_.empty() || index < held_.begin()->first ||
                        (alone_.empty() && running_ < 0 && inFlight_ + bytes <= limit_));
            });
            starting_.erase(index);
            // The next file in line may fit as well.
            lock.unlock();
            freed_.notify_all();
            lock.lock();
        }
        inFlight_ += bytes - before;
        held_[index] = bytes;
        if (bytes < before) {
            lock.unlock();
            freed_.notify_all();
        }
    }
    // File `index` is done: all it held is free.
    void finish(int index) {
        {
            std::lock_guard lock(mutex_);
            const auto it = held_.find(index);
            if (it == held_.end())
                return;
            inFlight_ -= it->second;
            held_.erase(it);
            if (running_ == index)
                running_ = -1;
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t limit_;
    std::int64_t inFlight_ = 0;
    std::map<int, std::int64_t> held_; // by place in the run, earliest first
    std::set<int> starting_;           // files waiting to start
    std::set<int> alone_;              // files waiting to run alone
    int running_ = -1;                 // the file running alone, -1 when none

    // The earliest file in flight that does not wait to run alone.
    int earliestGoing() const {
        for (const auto& [index, bytes] : held_)
            if (!alone_.count(index))
                return index;
        return -1;
    }
    // A file waiting to run alone goes once nothing else runs alone and every other file in
    // flight is a later one that waits to run alone too.
    bool aloneTurn(int index) const {
        if (running_ >= 0)
            return running_ == index;
        for (const auto& [other, bytes] : held_)
            if (other != index && (!alone_.count(other) || other < index))
                return false;
        return true;
    }
};

// Unpacks the files side by side, `workers` at a time. False, with nothing done, when the system
// starts not one thread for them.
bool UnpackSideBySide(const std::vector<std::string>& paths,
                      const std::vector<std::string>& folders, ProgressSink& progress,
                      const EventPump& pump, const BmpTemplate& bmpTemplate, int workers,
                      ImageFormat format, UnpackReport& report) {
    const int n = static_cast<int>(paths.size());
    ReadBudget budget(SideBySideLimit());
    RunOutputNames names;

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<FileOutcome> outcomes(paths.size());
    std::vector<bool> done(paths.size(), false);
    int next = 0;
    std::exception_ptr failure; // a missing template: the run stops

    std::atomic<bool> stopped{false};
    // Workers left over when there are fewer files than workers write slots of the files.
    const int slotThreads = std::max(1, workers / std::max(1, std::min(workers, n)));
    auto work = [&] {
        SSHContainer container;
        WorkerProgress quiet(progress);
        for (;;) {
            int i;
            {
                std::lock_guard lock(mutex);
                if (next >= n || failure || stopped || progress.cancelled())
                    return;
                i = next++;
            }
            const auto k = static_cast<std::size_t>(i);
            auto hold = [&](std::int64_t bytes) { budget.hold(i, bytes); };
            FileOutcome outcome;
            try {
                outcome = UnpackOne(paths[k], container, folders[k], quiet, {}, bmpTemplate, names,
                                    i, format, hold, slotThreads, budget.limit());
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            // Memory goes back before the budget does.
            FreeMemory(container.entries);
            FreeMemory(container.slots);
            FreeMemory(container.chains);
            budget.finish(i);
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
    for (int t = 0; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // The system starts no more threads (a limit on processes or address space): the
            // threads started share the files.
            break;
        }
    }
    if (threads.empty())
        return false; // not one: the caller unpacks the files one after another

    // Progress in file order, as the files are finished. Once the display asks to stop, no
    // further file is started; the files in flight end after their current slot.
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        {
            std::unique_lock lock(mutex);
            while (!done[k] && !failure) {
                if (!stopped && progress.cancelled())
                    stopped = true;
                finished.wait_for(lock, std::chrono::milliseconds(50));
                if (stopped && next <= i)
                    break; // never started
            }
            if (!done[k])
                break;
        }
        progress.setLabel(ProgressBar::Files, paths[k]);
        progress.setValue(ProgressBar::Files, i + 1);
        Tally(report, paths[k], outcomes[k]);
        ++report.filesDone;
        Pump(pump);
        if (!stopped && progress.cancelled())
            stopped = true;
    }
    if (stopped)
        report.cancelled = true;
    for (auto& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

} // namespace

namespace {

// Where the pictures of each file go: the target itself, or with tree the folder under the
// target that the file has under the folder searched.
std::vector<std::string> OutputFolders(const std::vector<std::string>& paths,
                                       const std::string& folder, const std::string& target,
                                       bool tree) {
    std::vector<std::string> folders(paths.size(), target);
    if (!tree)
        return folders;
    auto isSeparator = [](char c) { return platform::IsPathSeparator(c); };
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        if (path.compare(0, folder.size(), folder) != 0)
            continue;
        std::string rel = path.substr(folder.size());
        while (!rel.empty() && isSeparator(rel.front()))
            rel.erase(0, 1);
        std::size_t last = rel.size();
        while (last > 0 && !isSeparator(rel[last - 1]))
            --last;
        if (last == 0)
            continue; // in the folder itself
        rel.resize(last - 1);
        folders[k] = JoinPath(target, rel);
    }
    return folders;
}

} // namespace

UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress, const EventPump& pump,
                          int workers, ImageFormat format, bool alsoFsh) {
    UnpackAllOptions options;
    options.workers = workers;
    options.format = format;
    options.alsoFsh = alsoFsh;
    return UnpackAllSSH(folder, progress, pump, options);
}

UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress, const EventPump& pump,
                          const UnpackAllOptions& options) {
    UnpackReport report;
    FoundFiles files;
    for (const std::string& pattern : UnpackAllPatterns(options.alsoFsh)) {
        FoundFiles more = FindFilesBelow(folder, pattern, pump);
        files.paths.insert(files.paths.end(), more.paths.begin(), more.paths.end());
        if (files.unreadableFolders.empty())
            files.unreadableFolders = std::move(more.unreadableFolders);
        if (files.linksNotFollowed.empty())
            files.linksNotFollowed = std::move(more.linksNotFollowed);
    }
    report.unreadableFolders = std::move(files.unreadableFolders);
    report.linksNotFollowed = std::move(files.linksNotFollowed);
    const std::vector<std::string>& paths = files.paths;
    const int n = static_cast<int>(paths.size());
    report.filesFound = n;
    if (n <= 0)
        return report;
    const std::string target = options.target.empty() ? folder : options.target;
    const std::vector<std::string> folders = OutputFolders(paths, folder, target, options.tree);
    const ImageFormat format = options.format;

    CloseOnExit closer{progress};
    progress.setMaximum(ProgressBar::Files, n);
    progress.show();
    const BmpTemplate bmpTemplate = LoadBmpTemplate();

    if (options.workers > 1 && UnpackSideBySide(paths, folders, progress, pump, bmpTemplate,
                                                options.workers, format, report))
        return report;

    // One container for the whole run: each read replaces its content, so memory stays at
    // the size of the file being unpacked.
    SSHContainer container;
    RunOutputNames names;
    for (int i = 1; i <= n; ++i) {
        if (progress.cancelled()) {
            report.cancelled = true;
            break;
        }
        const auto k = static_cast<std::size_t>(i - 1);
        const std::string& path = paths[k];
        progress.setLabel(ProgressBar::Files, path);
        progress.setValue(ProgressBar::Files, i);
        FileOutcome outcome = UnpackOne(path, container, folders[k], progress, pump, bmpTemplate,
                                        names, i - 1, format);
        Tally(report, path, outcome);
        ++report.filesDone;
        Pump(pump);
        if (report.cancelled)
            break;
    }
    return report;
}

} // namespace morvane
