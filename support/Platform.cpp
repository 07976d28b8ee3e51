/*
 * Supplies system-neutral helpers for folder listings, paths and whole-file reads, and the failure
 * handling that OutputFile shares across systems. The functions that build and recognise temporary
 * names rest on the same constants, so the two must change together. In OutputFile the first
 * recorded failure makes ok() false, which stops further writes and makes close() drop the
 * temporary file. Once release() or a successful close() has set finished_, discard() and the
 * destructor do nothing.
 */
#include "Platform.h"

// The parts of the platform layer that are the same on every system.

#include "TextUtil.h"

#include <algorithm>
#include <exception>
#include <random>
#include <thread>

namespace morvane::platform {

int DefaultWorkers() {
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound turns that
    // into one worker.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

void SortEntries(std::vector<DirEntry>& entries) {
    // "." and ".." fold to themselves and sort before every name that starts with a letter
    // or a digit, as a directory search returns them first. Equal folded names keep the
    // order of their exact bytes.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(AsciiLower(entries[i].name), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return entries[a.second].name < entries[b.second].name;
    });
    // Names are moved out only after the sort, because its tie-break still reads them through the
    // stored indexes.
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keys)
        sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

namespace {
// A fresh random 64-bit value; the generator of each thread is seeded once.
std::uint64_t RandomBits() {
    // One state per thread, so concurrent callers need no lock.
    thread_local std::uint64_t state = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::size_t kMaxName = 255;
} // namespace

bool IsPathSeparator(char c) {
    return c != '\0' && kSeparators.find(c) != std::string_view::npos;
}

bool PathIsWithin(const std::string& inner, const std::string& outer) {
    const std::string in = NameKey(inner), out = NameKey(outer);
    if (out.empty() || in.size() < out.size() || in.compare(0, out.size(), out) != 0)
        return false;
    // A shared prefix is not enough: "/a/bc" starts with "/a/b" but lies beside it, so a separator
    // must follow. An outer path that ends in one, such as "/", has already matched it.
    return in.size() == out.size() || out.back() == kSeparator || in[out.size()] == kSeparator;
}

std::string ReadWholeFile(const std::string& path) {
    InputFile in(path);
    std::string text(static_cast<std::size_t>(in.size()), '\0');
    // Cuts the text to the bytes really read, in case the file became shorter after its size was
    // taken.
    text.resize(in.readAt(0, text.data(), text.size()));
    return text;
}

std::string TemporaryNameFor(const std::string& path) {
    const std::size_t cut = path.find_last_of(kSeparators);
    const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    std::string_view name = std::string_view(path).substr(nameStart);
    // 255 - 2 dots - 6 random characters - 4 for the suffix leaves 243 bytes for the name.
    const std::size_t room = kMaxName - 2 - kRandomChars - kTempSuffix.size();
    name = CutUtf8(name, room);
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = RandomBits();
    std::string out;
    out.reserve(nameStart + name.size() + 2 + kRandomChars + kTempSuffix.size());
    out.append(path, 0, nameStart);
    out += '.';
    out += name;
    out += '.';
    // Six base-62 digits make a clash unlikely, not impossible, so the file must still be created
    // exclusively and another name tried if this one is taken.
    for (std::size_t i = 0; i < kRandomChars; ++i) {
        out += kChars[bits % 62];
        bits /= 62;
    }
    out += kTempSuffix;
    return out;
}

bool IsTemporaryName(std::string_view name) {
    // The tail is 1 + 6 + 4 = 11 bytes, so with the leading dot the shortest accepted name has 12.
    const std::size_t tail = 1 + kRandomChars + kTempSuffix.size();
    if (name.size() < 1 + tail || name.front() != '.' || !name.ends_with(kTempSuffix))
        return false;
    const std::string_view random =
        name.substr(name.size() - kTempSuffix.size() - kRandomChars, kRandomChars);
    if (name[name.size() - tail] != '.')
        return false;
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

OutputFile::~OutputFile() {
    if (!finished_)
        release();
}

void OutputFile::discard() {
    if (finished_)
        return;
    release();
    // Recorded after the release so that ok() turns false even when nothing had failed; an earlier
    // error keeps its place.
    fail("not written: discarded");
}

void OutputFile::fail(const std::string& what) {
    if (error_.empty())
        error_ = what;
}

bool OutputFile::copyThroughBuffer(InputFile& from, std::int64_t offset, std::uint64_t n) {
    constexpr std::uint64_t kBuffer = 1 << 20;
    // Kept for the next copy into this file: a file is often built from many spans.
    std::vector<char>& buffer = copyBuffer_;
    // Grows but never shrinks, and is not empty whenever n > 0, so each pass below advances. With
    // a full 1 MiB buffer, 2.5 MiB goes in steps of 1, 1 and 0.5 MiB.
    if (buffer.size() < std::min(n, kBuffer))
        buffer.resize(static_cast<std::size_t>(std::min(n, kBuffer)));
    while (n > 0 && ok()) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
        std::size_t got = 0;
        try {
            got = from.readAt(offset, buffer.data(), chunk);
        } catch (const std::exception& e) {
            // Read errors arrive as exceptions but are recorded here like write errors, so callers
            // have one place to check.
            fail(std::string("cannot copy: ") + e.what());
            return false;
        }
        if (got != chunk) {
            fail("cannot copy: " + from.path() + " ended at " +
                 std::to_string(offset + static_cast<std::int64_t>(got)) + " bytes");
            return false;
        }
        if (!write(buffer.data(), chunk))
            return false;
        offset += static_cast<std::int64_t>(chunk);
        n -= chunk;
    }
    return ok();
}

} // namespace morvane::platform
