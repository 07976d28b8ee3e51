#pragma once

// Unpacking every BIG archive under a folder through impbig.exe, driven by two batch files
// in the program folder: a listing pass, extraction lists written next to each archive, and
// an extraction pass.

#include "support/Progress.h"

#include <string>
#include <vector>

namespace morvane {

// The small message window shown while the unpack runs. The GUI's message window implements
// it; the command line prints the texts.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void setMessage(const std::string& text) = 0;
    virtual void hideCancel() = 0;
    virtual void show() = 0;
    // Paints the window at once: the caller is about to block without processing events.
    virtual void repaint() = 0;
    virtual void close() = 0;
};

struct BigReport {
    int archivesFound = 0;
    int archivesUsable = 0;
    std::vector<std::string> unusable; // archives left out, with the reason
    std::vector<std::string> problems; // listings missing or short, lists not writable, ...
};

// Runs the whole unpack of folder (without a trailing separator). The message window is
// shown for the run and closed at its end, whatever happens. When impbig.exe is not in
// programFolder, a MorvaneError naming it is thrown before anything is written.
BigReport UnpackAllBIG(const std::string& folder, MessageSink& message, const EventPump& pump,
                       const std::string& programFolder);

} // namespace morvane
