#include "UnpackSSH.h"

#include "support/Errors.h"
#include "support/FileCollection.h"
#include "support/FileOps.h"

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
} // namespace

UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump) {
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
    // One container for the whole run: each read replaces its content, so memory stays at
    // the size of the file being unpacked.
    SSHContainer container;
    for (int i = 1; i <= n; ++i) {
        const std::string& path = files.Item(i).sFilename;
        progress.setLabel(ProgressBar::Files, path);
        progress.setValue(ProgressBar::Files, i);
        try {
            ReadSSH(path, container);
        } catch (const MorvaneError& e) {
            container.entries = {};
            container.slots = {};
            report.skipped.push_back({path, e.what()});
            Pump(pump);
            continue;
        } catch (const std::bad_alloc&) {
            container.entries = {};
            container.slots = {};
            report.skipped.push_back({path, path + ": not enough memory to read it"});
            Pump(pump);
            continue;
        }
        ExtractResult r = ExtractAllBMP(container, folder, progress, pump);
        ++report.filesUnpacked;
        report.slotsWritten += r.written;
        report.slotsFailed += r.failed;
        if (r.failed > 0)
            report.slotErrors.push_back(r.firstError);
        Pump(pump);
    }
    return report;
}

} // namespace morvane
