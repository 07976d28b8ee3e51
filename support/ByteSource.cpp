/*
 * Serves reads by offset from memory or from a window of another source. Memory reads are
 * shortened at the end of the data, while a window is checked when built and throws if its source
 * runs short.
 */
#include "ByteSource.h"

#include "Errors.h"

#include <algorithm>
#include <cstring>

namespace morvane {

std::size_t MemorySource::readAt(std::int64_t offset, void* dst, std::size_t n) {
    // Must precede the cast: a negative offset would become a huge index, and one past the end
    // would make the subtraction below wrap.
    if (offset < 0 || offset >= size() || n == 0)
        return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(n, bytes_.size() - at);
    std::memcpy(dst, bytes_.data() + at, count);
    return count;
}

SpanSource::SpanSource(ByteSource& whole, std::int64_t offset, std::int64_t length,
                       std::string name)
    : whole_(whole), offset_(offset), length_(length), name_(std::move(name)) {
    const std::int64_t total = whole.size();
    // Subtracting avoids the overflow that offset + length could cause. With a total of 100,
    // offset 90 and length 20 fail as 20 > 10; offset 100 with length 0 passes.
    if (offset < 0 || length < 0 || offset > total || length > total - offset)
        throw FileAccessError(name_, std::nullopt,
                              "its " + std::to_string(length) + " bytes at offset " +
                                  std::to_string(offset) + " run past the end of " +
                                  whole.name() + ", which is " + std::to_string(total) +
                                  " bytes long");
}

std::size_t SpanSource::readAt(std::int64_t offset, void* dst, std::size_t n) {
    if (offset < 0 || offset >= length_ || n == 0)
        return 0;
    // Cut to the window, not to the whole source: 5 bytes asked at offset 8 of a 10-byte window
    // give 2.
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                                        length_ - offset));
    const std::size_t got = whole_.readAt(offset_ + offset, dst, count);
    if (got != count)
        throw FileAccessError(name_, offset,
                              "ends early: " + whole_.name() + " no longer holds its bytes at offset " +
                                  std::to_string(offset_ + offset + static_cast<std::int64_t>(got)));
    return count;
}

} // namespace morvane
