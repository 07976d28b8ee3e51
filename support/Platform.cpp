#include "Platform.h"

// The parts of the platform layer that are the same on every system.

namespace morvane::platform {

OutputFile::~OutputFile() {
    close();
}

void OutputFile::fail(const std::string& what) {
    if (error_.empty())
        error_ = what;
}

} // namespace morvane::platform
