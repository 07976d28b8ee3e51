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
    std::vector<SkippedFile> skipped;    // files that could not be read
    std::vector<std::string> slotErrors; // first slot failure of each file that had one
};

// Reads source and writes every slot into folder. Read failures are thrown.
ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump = {});

// Every file matching *.ssh (case ignored) in folder and below, subfolders first; all BMP
// files go into folder itself. Files that cannot be read are skipped and listed. When none
// is found nothing is shown or written. The progress display is shown once files are found
// and closed at the end. A missing BMP template stops the run and is thrown.
//
// With workers above 1, that many threads unpack files side by side while the calling
// thread drives the progress display in file order. The files on disk end up exactly as
// one after the other would leave them (where two files write the same name, the later
// file's slot is the one that stays), and the files being read at any moment never hold
// more bytes than the largest file plus a few MiB.
UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump = {}, int workers = 1);

} // namespace morvane
