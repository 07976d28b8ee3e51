#include "UnpackSSH.h"

#include "ssh/Compression.h"
#include "support/ByteSource.h"
#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace morvane {

namespace {

// The memory that files side by side may take together: 256 MiB, or a quarter of what the
// machine has available when that is less (never below 16 MiB, so that small files still run
// side by side). A file that alone needs more still runs, once nothing else is in flight.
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

} // namespace

ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump, ImageFormat format,
                              int threads) {
    SSHContainer container;
    FileSource file(source);
    // The strict layout is read slot by slot whatever the file's size: its headers first, each
    // slot's data when it is written. Read whole, slots whose entries overlap would each hold
    // their own copy of the same bytes.
    OpenSSH(file, container, ReadDepth::Stream);
    return ExtractAllSlots(container, folder, format, progress, pump, LoadBmpTemplate(), {}, &file,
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
};

// What one directory entry costs in memory once a file is open, beyond the data: its entry and
// slot record, and for the general layout its share of a chain (the chain, its records, the
// pointer to it and the lookup of its start).
constexpr std::int64_t kStrictEntryBytes = sizeof(SSHSlot) + sizeof(SSHDirEntry);
constexpr std::int64_t kGeneralEntryBytes = kStrictEntryBytes +
                                            sizeof(std::shared_ptr<const SSHChain>) +
                                            sizeof(SSHChain) + 2 * sizeof(SSHRecord) + 96;
// The window of neighbouring slots that a streamed read keeps, and the header buffer of the
// strict reader.
constexpr std::int64_t kStreamBuffers = (1 << 20) + (32 << 10);

// What opening a file can take in memory, told from its size and first bytes alone. Both
// readers read an uncompressed file headers first (its slots' data stays in the file); a
// compressed file is unpacked whole, read beside the packed bytes and then copied into the
// slots. Every directory entry adds its records. The slot count of a compressed file is known
// only once it is unpacked; its records are counted after the open.
std::int64_t OpeningCost(ByteSource& file) {
    const std::int64_t size = std::max<std::int64_t>(0, file.size());
    std::uint8_t head[16] = {};
    const std::size_t got = file.readAt(0, head, sizeof head);
    const CompressionHeader ch = ReadCompressionHeader(std::span<const std::uint8_t>(head, got));
    if (ch.compressed && ch.supported) {
        // The reader refuses, before unpacking, more than a few hundred times the packed size.
        const auto unpackedLimit = std::min<std::uint64_t>(
            std::uint64_t{1} << 31,
            std::max<std::uint64_t>(std::uint64_t{16} << 20,
                                    300 * static_cast<std::uint64_t>(size)));
        if (ch.unpackedSize > unpackedLimit)
            return size + kStreamBuffers;
        const auto unpacked = static_cast<std::int64_t>(ch.unpackedSize);
        return std::max(size + unpacked, 2 * unpacked) + kStreamBuffers;
    }
    std::int64_t count = got == sizeof head ? ReadI32LE(head + 8) : 0;
    // Neither reader goes on past a directory that the file cannot hold.
    count = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(0, (size - 16) / 8));
    return count * kGeneralEntryBytes + kStreamBuffers;
}

// What an open file keeps in memory while its slots are written by `writers` threads: a
// strict file its records and one slot per writer; a general file what its slots hold (once
// per chain, however many entries share it: all of a compressed file, only headers of another)
// and, when streamed, one slot per writer.
// Each writer holds one slot at a time, at what writing it really takes (SlotMemoryCost: its
// data, its unpacked and decoded pixels and its file's bytes).
std::int64_t InMemoryCost(const SSHContainer& c, int writers, ImageFormat format) {
    const auto count = static_cast<std::int64_t>(c.entries.size());
    const std::int64_t inFlight = std::max<std::int64_t>(1, std::min<std::int64_t>(writers, count));
    const std::int64_t largest = LargestSlotCost(c, format);
    const std::int64_t slotsInFlight = inFlight * (largest + kStreamBuffers);
    if (c.layout == SSHLayout::Strict) {
        // A compressed file was unpacked in memory: it holds every slot's data.
        std::int64_t held = 0;
        if (!c.compression.empty())
            for (const SSHSlot& slot : c.slots)
                for (const SSHBlock* b : {&slot.image, &slot.palette, &slot.thirdBlock})
                    held += static_cast<std::int64_t>(b->data.capacity());
        return count * kStrictEntryBytes + held + slotsInFlight;
    }
    std::vector<const SSHChain*> chains;
    chains.reserve(c.chains.size());
    for (const auto& chain : c.chains)
        if (chain)
            chains.push_back(chain.get());
    std::sort(chains.begin(), chains.end());
    chains.erase(std::unique(chains.begin(), chains.end()), chains.end());
    std::int64_t data = 0;
    for (const SSHChain* chain : chains)
        for (const SSHRecord& r : chain->records)
            data += static_cast<std::int64_t>(r.data.capacity());
    // The data of a compressed file is held already; its slots add what decoding them takes.
    const std::int64_t slotData = c.compression.empty() ? 0 : LargestSlotBytes(c);
    return data + count * kGeneralEntryBytes + slotsInFlight - inFlight * slotData;
}

// Reads one file into container and writes its slots; a file that cannot be read is an
// outcome, not an exception. A missing template is thrown.
// A file is streamed: its headers are read first and each slot's data only when it is written,
// so memory stays at the largest slot however the slots' entries overlap (a compressed file is
// unpacked whole). `hold`, when given, hears the bytes the file is about to take while it is
// opened, and then those it keeps in memory once it is open; it may wait until that much
// memory is free.
FileOutcome UnpackOne(const std::string& path, SSHContainer& container, const std::string& folder,
                      ProgressSink& progress, const EventPump& pump, const BmpTemplate& bmpTemplate,
                      SlotFileSink* sink, ImageFormat format,
                      const std::function<void(std::int64_t)>& hold = {}, int threads = 1,
                      std::int64_t budget = SideBySideLimit()) {
    FileOutcome outcome;
    std::optional<FileSource> file;
    try {
        file.emplace(path);
        if (hold)
            hold(OpeningCost(*file));
        OpenSSH(*file, container, ReadDepth::Stream);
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
    try {
        const int writers = WritersWithin(container, format, threads, budget);
        if (hold)
            hold(InMemoryCost(container, writers, format));
        outcome.extract = ExtractAllSlots(container, folder, format, progress, pump, bmpTemplate,
                                          sink, &*file, writers);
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
    report.slotsWritten += outcome.extract.written;
    report.slotsFailed += outcome.extract.failed;
    for (auto& e : outcome.extract.errors)
        report.slotErrors.push_back(std::move(e));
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

// The slot files of file fileIndex of a side-by-side run, written through the run's owners.
class OwnedOutput final : public SlotFileSink {
  public:
    OwnedOutput(OutputOwners& owners, int fileIndex) : owners_(owners), fileIndex_(fileIndex) {}
    WriteOutcome put(const std::string& path, const std::function<WriteOutcome()>& write) override {
        return owners_.write(path, fileIndex_, write);
    }

  private:
    OutputOwners& owners_;
    int fileIndex_;
};

// Bytes of memory that the files in flight take at one moment, each file known by its place
// in the run. A file that starts waits, in the run's order, until its bytes fit beside the
// others or until nothing else is in flight; a file already in flight that needs more waits
// until it fits, unless it is the earliest file in flight, which always gets what it asks for.
// A file that needs more than the whole budget runs alone: it waits until every file in flight
// before or beside it is done, no other file starts meanwhile, and such files take their turns
// in the run's order. So some file can always go on: no two files wait for each other's memory.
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
            // Files start in their order: a later one does not overtake one that waits, nor
            // one that waits to run alone or runs so.
            starting_.insert(index);
            freed_.wait(lock, [&] {
                return *starting_.begin() == index && alone_.empty() && running_ < 0 &&
                       (held_.empty() || inFlight_ + bytes <= limit_);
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
    // A file waiting to run alone goes once nothing runs alone and every other file in flight
    // is a later one that waits to run alone too.
    bool aloneTurn(int index) const {
        if (running_ >= 0)
            return running_ == index;
        for (const auto& [other, bytes] : held_)
            if (other != index && (!alone_.count(other) || other < index))
                return false;
        return true;
    }
};

void UnpackSideBySide(const std::vector<std::string>& paths, const std::string& folder,
                      ProgressSink& progress, const EventPump& pump, const BmpTemplate& bmpTemplate,
                      int workers, ImageFormat format, UnpackReport& report) {
    const int n = static_cast<int>(paths.size());
    ReadBudget budget(SideBySideLimit());
    OutputOwners owners;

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
                OwnedOutput output(owners, i);
                outcome = UnpackOne(paths[k], container, folder, quiet, {}, bmpTemplate, &output,
                                    format, hold, slotThreads, budget.limit());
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
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work);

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
}

} // namespace

UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress, const EventPump& pump,
                          int workers, ImageFormat format, bool alsoFsh) {
    UnpackReport report;
    FoundFiles files = FindFilesBelow(folder, "*.ssh", pump);
    if (alsoFsh) {
        for (const char* pattern : {"*.fsh", "*.qfs"}) {
            FoundFiles more = FindFilesBelow(folder, pattern, pump);
            files.paths.insert(files.paths.end(), more.paths.begin(), more.paths.end());
        }
    }
    report.unreadableFolders = std::move(files.unreadableFolders);
    const std::vector<std::string>& paths = files.paths;
    const int n = static_cast<int>(paths.size());
    report.filesFound = n;
    if (n <= 0)
        return report;

    CloseOnExit closer{progress};
    progress.setMaximum(ProgressBar::Files, n);
    progress.show();
    const BmpTemplate bmpTemplate = LoadBmpTemplate();

    if (workers > 1) {
        UnpackSideBySide(paths, folder, progress, pump, bmpTemplate, workers, format, report);
        return report;
    }

    // One container for the whole run: each read replaces its content, so memory stays at
    // the size of the file being unpacked.
    SSHContainer container;
    for (int i = 1; i <= n; ++i) {
        if (progress.cancelled()) {
            report.cancelled = true;
            break;
        }
        const std::string& path = paths[static_cast<std::size_t>(i - 1)];
        progress.setLabel(ProgressBar::Files, path);
        progress.setValue(ProgressBar::Files, i);
        FileOutcome outcome =
            UnpackOne(path, container, folder, progress, pump, bmpTemplate, {}, format);
        Tally(report, path, outcome);
        ++report.filesDone;
        Pump(pump);
        if (report.cancelled)
            break;
    }
    return report;
}

} // namespace morvane
