#pragma once

// Unpacking SSH files to BMP files: one file, or every SSH file under a folder.

#include "ssh/SHPMod.h"
#include "support/Progress.h"

#include <string>
#include <vector>

namespace morvane {

struct SkippedFile {
    std::string path;
    std::string reason; // the full message of the failure
};

struct UnpackReport {
    int filesFound = 0;
    int filesUnpacked = 0;
    int slotsWritten = 0;
    int slotsFailed = 0;
    std::vector<SkippedFile> skipped;     // files that could not be read
    std::vector<std::string> slotErrors; // first slot failure of each file that had one
};

// Reads source and writes every slot into folder. Read failures are thrown.
ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump = {});

// Every file matching *.ssh (case ignored) in folder and below, subfolders first; all BMP
// files go into folder itself. Files that cannot be read are skipped and listed. When none
// is found nothing is shown or written. The progress display is shown once files are found
// and closed at the end. A missing BMP template stops the run and is thrown.
UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump = {});

} // namespace morvane
