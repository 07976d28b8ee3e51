// impbig.exe: lists and extracts the members of EA BIG archives.
//
//   impbig.exe /l ARCHIVE          listing on standard output
//   impbig.exe /el ARCHIVE LIST    extracts, per line "MEMBER PATH" of LIST, MEMBER to PATH
//
// BIG layout: magic "BIGF" or "BIG4"; the archive size (u32, written little-endian by some
// tools and big-endian by others; it is not needed and not trusted: every check below is
// made against the real length of the file); the entry count and the header size (u32
// big-endian); then per entry the member's offset and size (u32 big-endian) and its name,
// NUL-terminated, with folders separated by backslashes. The directory lies inside the
// header, and every member inside the file.
//
// The listing has two heading lines, then one line per member: the name, a blank, the size
// and the offset. It is read back as comma-separated fields, so a name that the field rule
// would not give back whole (a comma, a line end, a leading blank or double quote, or an
// empty name) is written inside double quotes. A quoted field cannot hold a double quote:
// in such a name each double quote is listed as "'", and the member cannot be extracted
// under the listed name (the extraction reports it as missing).
//
// Exit codes: 0 done; 1 a member or a list line failed (the others were done); 2 usage
// error, unreadable or malformed archive or list (nothing was written).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kOk = 0;
constexpr int kMemberFailed = 1;
constexpr int kBad = 2;
constexpr std::uint64_t kHeaderSize = 16;
constexpr std::uint64_t kMinEntrySize = 9; // offset, size and at least the NUL

struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string name;
};

struct Archive {
    std::string magic;
    std::vector<Entry> entries;
};

// A malformed or unreadable input; the text is the whole message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Paths are UTF-8 text inside the program, as in the rest of Morvane.
fs::path PathOf(const std::string& text) {
#ifdef _WIN32
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::path(text);
#endif
}

std::string TextOf(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::FILE* Open(const fs::path& path, bool write) {
#ifdef _WIN32
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

bool Seek(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::uint64_t Tell(std::FILE* f) {
#ifdef _WIN32
    return static_cast<std::uint64_t>(_ftelli64(f));
#else
    return static_cast<std::uint64_t>(ftello(f));
#endif
}

std::string At(const std::string& path, std::uint64_t offset) {
    return path + ": offset " + std::to_string(offset) + ": ";
}

std::uint32_t BE32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Reads the header and the whole directory, checking each field against the file before it
// is used, so that nothing is written for an archive that turns out to be bad.
Archive ReadArchive(std::FILE* f, const std::string& path, std::uint64_t& fileSize) {
    if (!Seek(f, 0) || std::fseek(f, 0, SEEK_END) != 0)
        throw Failure(path + ": cannot be read");
    fileSize = Tell(f);
    Seek(f, 0);
    unsigned char header[kHeaderSize];
    if (fileSize < kHeaderSize || std::fread(header, 1, kHeaderSize, f) != kHeaderSize)
        throw Failure(path + ": too short for a BIG archive (" + std::to_string(fileSize) +
                      " bytes; the header alone takes 16)");
    Archive a;
    a.magic.assign(reinterpret_cast<const char*>(header), 4);
    if (a.magic != "BIGF" && a.magic != "BIG4")
        throw Failure(At(path, 0) +
                      "not a BIG archive (it does not begin with \"BIGF\" or \"BIG4\")");
    const std::uint64_t count = BE32(header + 8);
    const std::uint64_t headerSize = BE32(header + 12);
    if (headerSize < kHeaderSize || headerSize > fileSize)
        throw Failure(At(path, 12) + "header size " + std::to_string(headerSize) +
                      " does not fit a file of " + std::to_string(fileSize) + " bytes");
    if (count > (headerSize - kHeaderSize) / kMinEntrySize)
        throw Failure(At(path, 8) + std::to_string(count) + " entries cannot fit in a header of " +
                      std::to_string(headerSize) + " bytes");

    a.entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t pos = kHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entryAt = pos;
        unsigned char fields[8];
        if (pos + 8 > headerSize || std::fread(fields, 1, 8, f) != 8)
            throw Failure(At(path, entryAt) + "entry " + std::to_string(i + 1) +
                          " runs past the end of the header");
        pos += 8;
        Entry e;
        e.offset = BE32(fields);
        e.size = BE32(fields + 4);
        for (;;) {
            if (pos >= headerSize)
                throw Failure(At(path, entryAt + 8) + "the name of entry " + std::to_string(i + 1) +
                              " is not terminated inside the header");
            int c = std::fgetc(f);
            if (c == EOF)
                throw Failure(At(path, pos) + "cannot be read");
            ++pos;
            if (c == 0)
                break;
            e.name += static_cast<char>(c);
        }
        if (std::uint64_t(e.offset) + e.size > fileSize)
            throw Failure(At(path, entryAt) + "member \"" + e.name + "\" (offset " +
                          std::to_string(e.offset) + ", " + std::to_string(e.size) +
                          " bytes) runs past the end of the file (" + std::to_string(fileSize) +
                          " bytes)");
        a.entries.push_back(std::move(e));
    }
    return a;
}

Archive OpenArchive(const std::string& path, File& file) {
    file.reset(Open(PathOf(path), false));
    if (!file)
        throw Failure(path + ": cannot be opened: " + std::strerror(errno));
    std::uint64_t size = 0;
    return ReadArchive(file.get(), path, size);
}

// The name as one field of the listing (see the top of this file).
std::string ListedName(const std::string& name) {
    const bool quote = name.empty() || name.front() == ' ' || name.front() == '"' ||
                       name.find_first_of(",\r\n") != std::string::npos;
    if (!quote)
        return name;
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? '\'' : c;
    return out;
}

int List(const std::string& path) {
    File file;
    Archive a = OpenArchive(path, file);
    std::string out = "impbig listing: " + a.magic + " archive with " +
                      std::to_string(a.entries.size()) + " members\r\nname size offset\r\n";
    for (const auto& e : a.entries) {
        std::string field = ListedName(e.name);
        field += ' ';
        field += std::to_string(e.size);
        field += ' ';
        field += std::to_string(e.offset);
        if (field.front() == '"')
            field += '"';
        out += field;
        out += "\r\n";
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        throw Failure("the listing cannot be written to standard output");
    return kOk;
}

std::string ReadList(const std::string& path) {
    File f(Open(PathOf(path), false));
    if (!f)
        throw Failure(path + ": cannot be opened: " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, n);
    if (std::ferror(f.get()))
        throw Failure(path + ": cannot be read");
    return text;
}

// Copies one member to target; on failure the partial file is removed and the reason given.
std::string ExtractMember(std::FILE* in, const Entry& e, const std::string& target,
                          std::vector<char>& buffer) {
    std::string native = target;
#ifndef _WIN32
    for (char& c : native)
        if (c == '\\')
            c = '/';
#endif
    const fs::path targetPath = PathOf(native);
    std::error_code ec;
    if (targetPath.has_parent_path())
        fs::create_directories(targetPath.parent_path(), ec);
    if (ec)
        return "cannot create the folder " + TextOf(targetPath.parent_path()) + ": " + ec.message();
    File out(Open(targetPath, true));
    if (!out)
        return "cannot create " + TextOf(targetPath) + ": " + std::strerror(errno);
    std::string error;
    std::uint64_t left = e.size;
    if (!Seek(in, e.offset))
        error = "cannot read the archive";
    while (error.empty() && left > 0) {
        const std::size_t chunk =
            left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        if (std::fread(buffer.data(), 1, chunk, in) != chunk)
            error = "the archive ended early";
        else if (std::fwrite(buffer.data(), 1, chunk, out.get()) != chunk)
            error = "cannot write " + TextOf(targetPath) + ": " + std::strerror(errno);
        left -= chunk;
    }
    if (std::fclose(out.release()) != 0 && error.empty())
        error = "cannot write " + TextOf(targetPath) + ": " + std::strerror(errno);
    if (!error.empty())
        fs::remove(targetPath, ec);
    return error;
}

int ExtractList(const std::string& archivePath, const std::string& listPath) {
    File file;
    Archive a = OpenArchive(archivePath, file);
    const std::string list = ReadList(listPath);
    std::unordered_map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        byName.emplace(a.entries[i].name, i); // the first of equal names wins

    std::vector<char> buffer(1 << 20);
    int status = kOk;
    std::size_t pos = 0;
    int number = 0;
    while (pos < list.size()) {
        auto eol = list.find('\n', pos);
        if (eol == std::string::npos)
            eol = list.size();
        std::string line = list.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::string where = listPath + ": line " + std::to_string(number) + ": ";
        const auto blank = line.find(' ');
        if (blank == std::string::npos || blank + 1 == line.size()) {
            std::fprintf(stderr, "impbig.exe: %sno path after the member name; skipped\n",
                         where.c_str());
            status = kMemberFailed;
            continue;
        }
        const std::string name = line.substr(0, blank);
        const std::string target = line.substr(blank + 1);
        auto it = byName.find(name);
        if (it == byName.end()) {
            std::fprintf(stderr, "impbig.exe: %s%s holds no member \"%s\"; skipped\n",
                         where.c_str(), archivePath.c_str(), name.c_str());
            status = kMemberFailed;
            continue;
        }
        std::string error = ExtractMember(file.get(), a.entries[it->second], target, buffer);
        if (!error.empty()) {
            std::fprintf(stderr, "impbig.exe: %s%s\n", where.c_str(), error.c_str());
            status = kMemberFailed;
        }
    }
    return status;
}

bool IsOption(const std::string& arg, const char* option) {
    if (arg.size() != std::strlen(option))
        return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        char c = arg[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != option[i])
            return false;
    }
    return true;
}

int Usage() {
    std::fputs("usage: impbig.exe /l ARCHIVE\n"
               "       impbig.exe /el ARCHIVE LIST\n"
               "  /l   list the members of ARCHIVE on standard output\n"
               "  /el  extract, for each line \"MEMBER PATH\" of LIST, MEMBER to PATH\n",
               stderr);
    return kBad;
}

int Main(const std::vector<std::string>& args) {
    const std::size_t argc = args.size();
    try {
        if (argc == 3 && IsOption(args[1], "/l"))
            return List(args[2]);
        if (argc == 4 && IsOption(args[1], "/el"))
            return ExtractList(args[2], args[3]);
        return Usage();
    } catch (const Failure& e) {
        std::fprintf(stderr, "impbig.exe: %s\n", e.what());
        return kBad;
    } catch (const std::bad_alloc&) {
        std::fputs("impbig.exe: not enough memory\n", stderr);
        return kBad;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        args.push_back(std::move(text));
    }
    return Main(args);
}
#else
int main(int argc, char** argv) {
    return Main(std::vector<std::string>(argv, argv + argc));
}
#endif
