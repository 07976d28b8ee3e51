#include "BigArchive.h"

#include "support/TextUtil.h"

#include <algorithm>
#include <array>

namespace impbig {

namespace {

constexpr std::uint64_t kMinEntrySize = 9; // offset, size and at least the NUL
constexpr std::string_view kTempTag = ".impbig-";
constexpr std::size_t kRandomChars = 6;
constexpr std::size_t kMaxNameBytes = 255; // the usual limit of one name in a folder

std::uint32_t BE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

bool IsDeviceName(std::string_view part) {
    // The device is the part before the first dot, with trailing blanks dropped, as Windows
    // reads it: "con.txt" and "NUL " name devices too.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string lower;
    for (char c : base)
        lower += morvane::AsciiLower(c);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto d : kPlain)
        if (lower == d)
            return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
           lower[3] >= '1' && lower[3] <= '9';
}

} // namespace

std::uint32_t BigHeaderSizeOf(std::span<const std::uint8_t> first16, std::uint64_t fileSize) {
    if (fileSize < kBigHeaderSize || first16.size() < kBigHeaderSize)
        throw BigFormatError(0, "too short for a BIG archive (" + std::to_string(fileSize) +
                                    " bytes; the header alone takes 16)");
    const std::string_view magic(reinterpret_cast<const char*>(first16.data()), 4);
    if (magic != "BIGF" && magic != "BIG4")
        throw BigFormatError(0, "not a BIG archive (it does not begin with \"BIGF\" or \"BIG4\")");
    const std::uint32_t headerSize = BE32(first16.data() + 12);
    if (headerSize < kBigHeaderSize || headerSize > fileSize)
        throw BigFormatError(12, "header size " + std::to_string(headerSize) +
                                     " does not fit a file of " + std::to_string(fileSize) +
                                     " bytes");
    return headerSize;
}

namespace {

// Parses entries from p[pos, avail) of a header that ends at `end`; avail < end when only
// part of it is at hand. Returns false when an entry runs past avail but not past end: the
// caller reads more and calls again (pos is then at the first unparsed entry).
bool ParseEntries(const std::uint8_t* p, std::size_t avail, std::size_t end, std::uint64_t count,
                  std::uint64_t fileSize, std::size_t& pos, std::vector<BigEntry>& entries) {
    while (entries.size() < count) {
        const std::size_t entryAt = pos;
        const std::size_t i = entries.size();
        if (end - pos < 8)
            throw BigFormatError(entryAt, "entry " + std::to_string(i + 1) +
                                              " runs past the end of the header");
        if (avail - pos < 8)
            return false;
        const std::size_t nameAt = pos + 8;
        std::size_t nul = nameAt;
        while (nul < avail && p[nul] != 0)
            ++nul;
        if (nul == avail) {
            if (avail < end)
                return false;
            throw BigFormatError(nameAt, "the name of entry " + std::to_string(i + 1) +
                                             " is not terminated inside the header");
        }
        BigEntry e;
        e.offset = BE32(p + pos);
        e.size = BE32(p + pos + 4);
        e.name.assign(reinterpret_cast<const char*>(p + nameAt), nul - nameAt);
        if (std::uint64_t(e.offset) + e.size > fileSize)
            throw BigFormatError(entryAt, "member \"" + Printable(e.name) + "\" (offset " +
                                              std::to_string(e.offset) + ", " +
                                              std::to_string(e.size) +
                                              " bytes) runs past the end of the file (" +
                                              std::to_string(fileSize) + " bytes)");
        entries.push_back(std::move(e));
        pos = nul + 1;
    }
    return true;
}

std::uint64_t CheckedCount(const std::uint8_t* first16, std::uint32_t headerSize) {
    const std::uint64_t count = BE32(first16 + 8);
    if (count > (headerSize - kBigHeaderSize) / kMinEntrySize)
        throw BigFormatError(8, std::to_string(count) + " entries cannot fit in a header of " +
                                    std::to_string(headerSize) + " bytes");
    return count;
}

} // namespace

BigDirectory ParseBigDirectory(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    BigDirectory d;
    d.headerSize = BigHeaderSizeOf(head, fileSize);
    if (head.size() < d.headerSize)
        throw BigFormatError(head.size(), "the header (" + std::to_string(d.headerSize) +
                                              " bytes) was not read whole");
    d.magic.assign(reinterpret_cast<const char*>(head.data()), 4);
    const std::uint64_t count = CheckedCount(head.data(), d.headerSize);
    d.entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = kBigHeaderSize;
    ParseEntries(head.data(), d.headerSize, d.headerSize, count, fileSize, pos, d.entries);
    return d;
}

BigDirectory ReadBigDirectory(std::uint64_t fileSize, const BigReadAt& readAt) {
    constexpr std::size_t kFirstRead = 64 * 1024;
    std::vector<std::uint8_t> head(kBigHeaderSize);
    head.resize(readAt(0, head.data(), head.size()));
    BigDirectory d;
    d.headerSize = BigHeaderSizeOf(head, fileSize);
    d.magic.assign(reinterpret_cast<const char*>(head.data()), 4);
    const std::uint64_t count = CheckedCount(head.data(), d.headerSize);
    std::size_t pos = kBigHeaderSize;
    std::size_t want = std::min<std::size_t>(d.headerSize, kFirstRead);
    for (;;) {
        const std::size_t have = head.size();
        if (want > have) {
            head.resize(want);
            const std::size_t got = readAt(have, head.data() + have, want - have);
            if (got != want - have)
                throw BigFormatError(have + got, "the file ended inside its header");
        }
        if (ParseEntries(head.data(), head.size(), d.headerSize, count, fileSize, pos, d.entries))
            return d;
        // Twice as much, but never past the header.
        want = static_cast<std::size_t>(
            std::min<std::uint64_t>(d.headerSize, std::uint64_t(head.size()) * 2));
    }
}

std::string Printable(std::string_view text) {
    return morvane::ShowControls(text);
}

std::string ListedName(std::string_view name) {
    const bool quote = name.empty() || name.front() == ' ' || name.front() == '"' ||
                       name.find_first_of(",\r\n") != std::string_view::npos;
    if (!quote)
        return std::string(name);
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? '\'' : c;
    return out;
}

std::vector<std::string> PathParts(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto sep = name.find_first_of("\\/", start);
        parts.emplace_back(
            name.substr(start, sep == std::string_view::npos ? name.npos : sep - start));
        if (sep == std::string_view::npos)
            return parts;
        start = sep + 1;
    }
}

std::string MemberPathProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (name.front() == '\\' || name.front() == '/')
        return "it is an absolute path";
    if (name.find(':') != std::string_view::npos)
        return "it holds \":\" (a drive letter or a stream name)";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return "it holds a control character";
    }
    for (const auto& part : PathParts(name)) {
        if (part.empty() || part == ".")
            return "it holds an empty part or \".\"";
        if (part == "..")
            return "it holds \"..\", which would leave the folder";
        if (IsDeviceName(part))
            return "\"" + part + "\" is the name of a device";
    }
    return {};
}

std::string TemporaryMemberName(std::string_view name, std::string_view random6) {
    const std::size_t room = kMaxNameBytes - 1 - kTempTag.size() - kRandomChars;
    name = morvane::CutUtf8(name, room);
    std::string out = ".";
    out += name;
    out += kTempTag;
    out += random6.substr(0, kRandomChars);
    return out;
}

bool IsTemporaryMemberName(std::string_view name) {
    const std::size_t tail = kTempTag.size() + kRandomChars;
    return name.size() >= 1 + tail && name.front() == '.' &&
           name.substr(name.size() - tail, kTempTag.size()) == kTempTag;
}

} // namespace impbig

namespace impbig {

namespace {
bool SameSeparators(char a, char b) {
    const bool sepA = a == '\\' || a == '/', sepB = b == '\\' || b == '/';
    return sepA ? sepB : a == b;
}

// Whether target ends with a separator and then name, "\\" and "/" alike.
bool EndsWithMember(std::string_view target, std::string_view name) {
    if (name.empty() || target.size() <= name.size())
        return false;
    const std::size_t start = target.size() - name.size();
    if (target[start - 1] != '\\' && target[start - 1] != '/')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!SameSeparators(target[start + i], name[i]))
            return false;
    return true;
}
} // namespace

BigNameIndex::BigNameIndex(const BigDirectory& directory) {
    first_.reserve(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
        first_.emplace(directory.entries[i].name, i);
}

const std::size_t* BigNameIndex::find(std::string_view name) const {
    auto it = first_.find(name);
    return it == first_.end() ? nullptr : &it->second;
}

ListRequest ResolveListLine(std::string_view line, const BigDirectory& directory,
                            const BigNameIndex& index) {
    ListRequest r;
    if (!line.empty() && line.front() == '\t') {
        // "\tN\tMEMBER PATH": the N-th member, which must bear that name.
        const std::size_t close = line.find('\t', 1);
        const std::string_view digits =
            line.substr(1, close == std::string_view::npos ? 0 : close - 1);
        std::uint64_t n = 0;
        bool ok = !digits.empty() && digits.size() <= 10;
        for (char c : digits) {
            ok = ok && c >= '0' && c <= '9';
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!ok || n == 0) {
            r.problem = "the member number after the tab is not a number from 1 on";
            return r;
        }
        if (n > directory.entries.size()) {
            r.noSuchMember = true;
            r.problem = "holds no member number " + std::to_string(n);
            return r;
        }
        const std::string& name = directory.entries[n - 1].name;
        const std::string_view rest = line.substr(close + 1);
        if (rest.size() < name.size() + 2 || rest.substr(0, name.size()) != name ||
            rest[name.size()] != ' ') {
            r.name = std::string(rest.substr(0, rest.find(' ')));
            r.problem = "member number " + std::to_string(n) + " is \"" + Printable(name) +
                        "\", not the name the line gives";
            return r;
        }
        r.member = static_cast<std::size_t>(n - 1);
        r.name = name;
        r.target = std::string(rest.substr(name.size() + 1));
        return r;
    }
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || first + 1 == line.size()) {
        r.problem = "no path after the member name";
        return r;
    }
    // Without a number, a name means the first member that bears it.
    auto lookup = [&](std::string_view name) { return index.find(name); };
    // A longer name with blanks, when the path ends with it, wins over the first word.
    std::size_t blank = line.size();
    while ((blank = line.rfind(' ', blank - 1)) != std::string_view::npos && blank > first) {
        const std::string_view name = line.substr(0, blank);
        const std::string_view target = line.substr(blank + 1);
        if (!target.empty() && EndsWithMember(target, name)) {
            if (const std::size_t* at = lookup(name)) {
                r.member = *at;
                r.name = std::string(name);
                r.target = std::string(target);
                return r;
            }
        }
    }
    r.name = std::string(line.substr(0, first));
    r.target = std::string(line.substr(first + 1));
    if (const std::size_t* at = lookup(r.name))
        r.member = *at;
    else {
        r.noSuchMember = true;
        r.problem = "holds no member \"" + Printable(r.name) + "\"";
    }
    return r;
}

} // namespace impbig
