#pragma once

// Unpacking SSH files to BMP files: one file, or every SSH file under a folder.

#include "ssh/SHPMod.h"
#include "ssh/Extract.h"
#include "support/Progress.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
    std::vector<std::string> linksNotFollowed; // links out of the folder, left alone
    bool cancelled = false; // the run stopped at the user's word
    int filesDone = 0;      // files read (or refused) before the run ended
    // Pictures written under a name with a suffix, because an earlier file of the run had
    // taken their name, and per file "PATH: N pictures ..." lines that say so.
    int namesClashed = 0;
    std::vector<std::string> renamed;
};

// The output names that the files of one run have taken, so that no picture of the run
// replaces another. A file whose output name an earlier file of the run has taken writes that
// picture as NAME~2.ext instead (NAME~3.ext when that is taken too, and so on: the first that
// no file of the run has). Names are compared with case folded, as the slot names of one file
// are, so the files are the same on systems that ignore case. Within one file the slot-name
// rule holds as before. Files take their names in their order in the run, whatever order
// they are written in, so the names do not depend on how many run side by side.
class RunOutputNames {
  public:
    // The names of the file at place `index` of the run (0, 1, 2, ... each once): waits until
    // every earlier file has taken its names or passed, then takes the paths in `wanted` and
    // returns those that it got under another name (wanted -> given).
    std::unordered_map<std::string, std::string> claim(int index,
                                                       const std::vector<std::string>& wanted);
    // The file at `index` takes no name (it could not be read, or the run stopped).
    void pass(int index);
    // The next place in the run for a caller that numbers its files itself.
    int next() const;

  private:
    void done(int index); // with the lock held
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    int next_ = 0;
    std::set<int> finishedEarly_;
    std::unordered_set<std::string> taken_; // case folded
};

// What a folder run writes, and where.
struct UnpackAllOptions {
    int workers = 1;
    ImageFormat format = ImageFormat::Bmp;
    bool alsoFsh = false; // the *.fsh, *.fsb and *.qfs files too, after the *.ssh ones
    // The folder to write into; empty: the folder searched.
    std::string target;
    // Each file's pictures go into the folder under the target that the file has under the
    // folder searched (made when missing); otherwise all go into the target itself.
    bool tree = false;
};

// The file patterns that a folder run searches for.
std::vector<std::string> UnpackAllPatterns(bool alsoFsh);

// Reads source (strict reader first, then the general one) and writes every slot into
// folder. Read failures are thrown.
// With threads above 1 the slots are written from that many threads (the same files).
// `names`, when given, holds the names that earlier files of the same run have taken: the
// file takes the next place in it (also when it cannot be read), and a picture whose name is
// taken is written under a suffixed one; `renamed`, when given, is increased by their count.
ExtractResult UnpackSingleSSH(const std::string& source, const std::string& folder,
                              ProgressSink& progress, const EventPump& pump = {},
                              ImageFormat format = ImageFormat::Bmp, int threads = 1,
                              RunOutputNames* names = nullptr, int* renamed = nullptr);

// Every file matching *.ssh (case ignored) in folder and below, subfolders first; all
// pictures go into one folder (or, with tree, into the same relative folders), no picture of
// the run replacing another (RunOutputNames). Files that cannot be read are skipped and
// listed. When none is found nothing is shown or written. The progress display is shown once
// files are found and closed at the end. A missing BMP template stops the run and is thrown.
//
// With workers above 1, that many threads unpack files side by side while the calling
// thread drives the progress display in file order; when there are fewer files than workers,
// each file's slots are shared out among the workers left over. The files on disk end up
// exactly as one after the other would leave them, and the files being read at any moment
// never hold more bytes than the largest file plus a few MiB.
//
// Once progress.cancelled() says so, no further file is started and the files in flight stop
// after their current slot.
UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump, const UnpackAllOptions& options);

// The same, writing into folder: with alsoFsh, the *.fsh, *.fsb and *.qfs files under folder
// are unpacked too, after the *.ssh ones.
UnpackReport UnpackAllSSH(const std::string& folder, ProgressSink& progress,
                          const EventPump& pump = {}, int workers = 1,
                          ImageFormat format = ImageFormat::Bmp, bool alsoFsh = false);

} // namespace morvane
