#pragma once

// Unpacking SSH files to BMP files: one file, or every SSH file under a folder.

#include "ssh/SHPMod.h"
#include "ssh/SSHFile.h"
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
    std::vector<std::string> slotErrors; // every slot failure, file by file
    std::vector<std::string> slotNotes;  // slots written with a note, file by file
    std::vector<std::string>
        unreadableFolders;  // "FOLDER: reason" of folders the search could not read
    bool cancelled = false; // the run stopped at the user's word
    int filesDone = 0;      // files read (or refused) before the run ended
};

// Reads source (strict reader first, then the general one) and writes every slot into
// folder. Read failures are thrown.
// With threads above 1 the slots are written from that many threads (the same files).
ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump = {},
                              ImageFormat format = ImageFormat::Bmp, int threads = 1);

// Every file matching *.ssh (case ignored) in folder and below, subfolders first; all BMP
// files go into folder itself. Files that cannot be read are skipped and listed. When none
// is found nothing is shown or written. The progress display is shown once files are found
// and closed at the end. A missing BMP template stops the run and is thrown.
//
// With workers above 1, that many threads unpack files side by side while the calling
// thread drives the progress display in file order; when there are fewer files than workers,
// each file's slots are shared out among the workers left over. The files on disk end up exactly as
// one after the other would leave them (where two files write the same name, the later
// file's slot is the one that stays), and the files being read at any moment never hold
// more bytes than the largest file plus a few MiB.
//
// Once progress.cancelled() says so, no further file is started and the files in flight stop
// after their current slot.
//
// With alsoFsh, the *.fsh and *.qfs files under folder are unpacked too, after the *.ssh ones.
UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump = {}, int workers = 1,
                          ImageFormat format = ImageFormat::Bmp, bool alsoFsh = false);

} // namespace morvane
