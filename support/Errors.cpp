#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace morvane {

namespace {
std::string Compose(const std::string& file, std::optional<std::int64_t> offset,
                    const std::string& reason) {
    std::string text = file;
    text += ": ";
    if (offset) {
        text += "offset ";
        text += std::to_string(*offset);
        text += ": ";
    }
    text += reason;
    return text;
}
} // namespace

MorvaneError::MorvaneError(std::string file, std::optional<std::int64_t> offset, std::string reason)
    : std::runtime_error(Compose(file, offset, reason)), file_(std::move(file)), offset_(offset),
      reason_(std::move(reason)) {}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

std::string LastSystemErrorText() {
    return SystemErrorText(errno);
}

} // namespace morvane
