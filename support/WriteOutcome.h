#pragma once

#include <string>
#include <utility>

namespace morvane {

// What happened to one output file of a routine that skips failing steps.
struct WriteOutcome {
    WriteOutcome() = default;
    WriteOutcome(bool written, std::string error, std::string note = {})
        : written(written), error(std::move(error)), note(std::move(note)) {}
    bool written = true;
    std::string error; // first failure, when written is false
    std::string note;  // "PATH: slot N: ..." when the file was written but not as the slot is
                       // (an indexed picture without a palette, written in grey)
};

} // namespace morvane
