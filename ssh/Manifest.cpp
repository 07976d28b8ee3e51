/*
 * Turns a Manifest into JSON text and back. ManifestJson writes the whole structure; ParseManifest
 * reads it through a Reader, which checks each field's kind and range and throws a ManifestError
 * naming the file and the JSON pointer of the field at fault. Raw bytes travel as hex digits or as
 * escaped text, and each of those two codecs has a writer and a strict reader here. The order of
 * reading matters: the layout comes before the slots because it decides a record's header size,
 * and the slots come before the directory because its entries refer to slots by index.
 * ReadManifest loads a file and hands its text to ParseManifest.
 */
#include "Manifest.h"

#include "NewFile.h"

#include "support/FileOps.h"
#include "support/Platform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace morvane {

namespace {

using Json = nlohmann::ordered_json;

// The value ManifestJson puts under "manifest". ParseManifest compares it exactly, so changing it
// makes manifests already written unreadable.
const char* kKind = "morvane-ssh";

// Writes two lower-case digits a byte, high half first: 0x1F gives "1f". No bytes give an empty
// string, which FromHex turns back into an empty buffer.
std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Returns 0 to 15, or -1 for any other character; callers must test for that before combining two
// digits. Upper case is accepted too, although Hex writes lower case, so hex typed by hand reads
// either way.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The inverse of Hex. An odd number of digits or one bad character gives nullopt, while empty text
// is valid and gives an empty buffer. Each pair makes one byte: "1f" is 1 * 16 + 15 = 31.
std::optional<ByteBuffer> FromHex(const std::string& text) {
    if (text.size() % 2)
        return std::nullopt;
    ByteBuffer out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// These words are the format's vocabulary in both directions: ManifestJson writes them and RoleOf
// finds a role by comparing with them. A word changed here is therefore changed for reading as
// well, and older manifests that use it are refused.
const char* RoleName(RecordRole role) {
    switch (role) {
    case RecordRole::Picture:
        return "picture";
    case RecordRole::Palette:
        return "palette";
    case RecordRole::LongName:
        return "long name";
    case RecordRole::Trailer:
        return "trailer";
    case RecordRole::Other:
        break;
    }
    return "other";
}

// Picks one of the three shapes that Reader::bytes accepts. A file reference wins over inline
// bytes, and only its place and length are written. Inline bytes become "text" or "hex" as asText
// says, and empty ones still write the key, with an empty string.
Json BytesJson(const ManifestBytes& b, bool asText) {
    Json j = Json::object();
    if (!b.file.empty()) {
        j["file"] = b.file;
        j["at"] = b.at;
        j["bytes"] = b.size;
    } else if (asText) {
        j["text"] = EscapeBytes(b.inline_);
    } else {
        j["hex"] = Hex(b.inline_);
    }
    return j;
}

// Reads fields of the manifest's JSON, each failure naming the field by its JSON pointer.
class Reader {
  public:
    explicit Reader(const std::string& path) : path_(path) {}

    // Being noreturn, it lets the checks below use a value straight after testing it, with no else
    // branch. An empty pointer stands for the whole document.
    [[noreturn]] void fail(const std::string& pointer, const std::string& why) const {
        throw ManifestError(path_, pointer, why);
    }

    // The reference returned points into the caller's JSON, so it lives only as long as that
    // document. A key whose value is null counts as present here, unlike in has().
    const Json& field(const Json& object, const std::string& at, const char* key) const {
        if (!object.is_object())
            fail(at, "expected an object");
        const auto it = object.find(key);
        if (it == object.end())
            fail(at + "/" + key, "missing");
        return *it;
    }
    // False for a missing key, for null and for a parent that is not an object. Optional fields
    // are tested with it; where null is allowed but leaving the key out is not, callers call
    // field() afterwards to tell the two apart.
    bool has(const Json& object, const char* key) const {
        return object.is_object() && object.contains(key) && !object.at(key).is_null();
    }

    // Both bounds are inclusive, and callers rely on them when they cast the result to a narrower
    // type. A number written with a fraction or an exponent, such as 1.0, is not an integer to the
    // JSON library and is refused.
    std::int64_t integer(const Json& v, const std::string& at, std::int64_t lo,
                         std::int64_t hi) const {
        if (!v.is_number_integer())
            fail(at, "expected a whole number");
        // The library keeps non-negative numbers it parses as unsigned 64-bit. Without this test
        // one above the signed maximum would wrap in the conversion below: 18446744073709551615
        // would become -1 and pass wherever lo is negative.
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(at, "a number beyond what the format can hold");
        const auto n = v.get<std::int64_t>();
        if (n < lo || n > hi)
            fail(at, std::to_string(n) + " is outside " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", what the format can hold");
        return n;
    }
    std::int64_t integer(const Json& o, const std::string& at, const char* key, std::int64_t lo,
                         std::int64_t hi) const {
        return integer(field(o, at, key), at + "/" + key, lo, hi);
    }
    std::string text(const Json& o, const std::string& at, const char* key) const {
        const Json& v = field(o, at, key);
        if (!v.is_string())
            fail(at + "/" + key, "expected a string");
        return v.get<std::string>();
    }
    bool boolean(const Json& o, const std::string& at, const char* key) const {
        const Json& v = field(o, at, key);
        if (!v.is_boolean())
            fail(at + "/" + key, "expected true or false");
        return v.get<bool>();
    }
    const Json& array(const Json& o, const std::string& at, const char* key) const {
        const Json& v = field(o, at, key);
        if (!v.is_array())
            fail(at + "/" + key, "expected an array");
        return v;
    }
    // A size of 0 means any length. Otherwise the decoded bytes must number exactly size, so
    // "\x00" counts as one byte and not as four characters.
    ByteBuffer escaped(const Json& o, const std::string& at, const char* key,
                       std::size_t size) const {
        const auto bytes = UnescapeBytes(text(o, at, key));
        if (!bytes)
            fail(at + "/" + key, "not text with \\xHH escapes");
        if (size && bytes->size() != size)
            fail(at + "/" + key, "holds " + std::to_string(bytes->size()) + " bytes; " +
                                     std::to_string(size) + " are needed");
        return *bytes;
    }
    ByteBuffer hex(const Json& o, const std::string& at, const char* key) const {
        const auto bytes = FromHex(text(o, at, key));
        if (!bytes)
            fail(at + "/" + key, "expected hex digits, two a byte");
        return *bytes;
    }

    // A path that stays inside the manifest's folder.
    std::string relativePath(const Json& o, const std::string& at, const char* key) const {
        // The checks work on the text alone and do not touch the disk. The path is returned as
        // written, with its separators unchanged.
        const std::string p = text(o, at, key);
        const std::string where = at + "/" + key;
        if (p.empty())
            fail(where, "an empty path");
        // Either slash at the front is refused, and so is a colon in second place, which catches
        // drive paths including "C:name", where no slash follows.
        if (p.front() == '/' || p.front() == '\\' || (p.size() >= 2 && p[1] == ':'))
            fail(where, "\"" + p + "\" is an absolute path; paths count from the manifest's folder");
        // Walks the parts between separators and compares each whole part with "..", so "a/../b"
        // is refused while "..a" and "a..b" pass. Both slashes separate on every platform, which
        // keeps a manifest's meaning the same wherever it is read.
        std::size_t from = 0;
        // With <=, a path that ends in a slash gets one last, empty part at from == p.size(), a
        // position that compare still allows. After the last part, from is p.size() + 1 and the
        // loop ends.
        while (from <= p.size()) {
            std::size_t to = p.find_first_of("/\\", from);
            if (to == std::string::npos)
                to = p.size();
            if (p.compare(from, to - from, "..") == 0)
                fail(where, "\"" + p + "\" leaves the manifest's folder");
            from = to + 1;
        }
        if (p.find('\0') != std::string::npos)
            fail(where, "a path with a zero byte");
        return p;
    }

    // Reads what BytesJson writes. When several keys are present, "file" is taken before "hex" and
    // "hex" before "text". For inline bytes the size is the decoded length; for a file it is the
    // number the manifest states, and the file is not opened here.
    ManifestBytes bytes(const Json& o, const std::string& at, const char* key) const {
        const Json& v = field(o, at, key);
        const std::string where = at + "/" + key;
        if (!v.is_object())
            fail(where, "expected an object with \"hex\", \"text\" or \"file\"");
        ManifestBytes b;
        if (v.contains("file")) {
            b.file = relativePath(v, where, "file");
            b.at = integer(v, where, "at", 0, std::int64_t{1} << 40);
            b.size = integer(v, where, "bytes", 0, std::numeric_limits<std::int32_t>::max());
        } else if (v.contains("hex")) {
            b.inline_ = hex(v, where, "hex");
            b.size = static_cast<std::int64_t>(b.inline_.size());
        } else if (v.contains("text")) {
            b.inline_ = escaped(v, where, "text", 0);
            b.size = static_cast<std::int64_t>(b.inline_.size());
        } else {
            fail(where, "expected \"hex\", \"text\" or \"file\"");
        }
        return b;
    }

  private:
    // A reference and not a copy: the string given to the constructor must outlive the Reader.
    // ParseManifest's own path parameter does.
    const std::string& path_;
};

// The match is exact, case and spaces included. A role added to the enum needs a place in this
// list as well as a word in RoleName, or manifests that use it are refused on reading.
RecordRole RoleOf(const Reader& in, const std::string& name, const std::string& at) {
    for (RecordRole r : {RecordRole::Picture, RecordRole::Palette, RecordRole::LongName,
                         RecordRole::Trailer, RecordRole::Other})
        if (name == RoleName(r))
            return r;
    in.fail(at, "\"" + name +
                    "\" is not a record role (picture, palette, long name, trailer, other)");
}

// The largest signed 32-bit value, so that a number checked against it can be cast to std::int32_t
// without loss.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

// A slot's "longName": 1 to 255 bytes, none of them zero.
ByteBuffer LongNameField(const Reader& in, const Json& js, const std::string& at) {
    ByteBuffer name = in.escaped(js, at, "longName", 0);
    // The limits apply to the decoded bytes. A zero inside is refused because SlotLongName ends
    // the name with a NUL when it fills a record, and a reader that stops at the first zero would
    // see the name cut short.
    if (name.size() > kMaxLongName || name.empty() ||
        std::find(name.begin(), name.end(), 0) != name.end())
        in.fail(at + "/longName", "a long name holds 1 to " + std::to_string(kMaxLongName) +
                                      " bytes, none of them zero");
    return name;
}

// "longName" on a slot unpacked: a name for a slot without a long-name record (added as the
// chain's last record), the new name of the one it has, or null or "" to take that one out.
void SlotLongName(const Reader& in, const Json& js, const std::string& at, SSHLayout layout,
                  ManifestSlot& s) {
    // This asks contains() and not Reader::has(), because null means something here: it asks for
    // the name to be removed, and has() would report it as absent.
    if (!js.is_object() || !js.contains("longName"))
        return;
    const Json& v = js["longName"];
    const bool remove = v.is_null() || (v.is_string() && v.get<std::string>().empty());
    if (layout == SSHLayout::Strict)
        in.fail(at + "/longName", "a slot of the strict layout holds no long-name record");
    // Only the first record with this role is looked at, here and for the edits below.
    const auto record = std::find_if(s.records.begin(), s.records.end(), [](const auto& r) {
        return r.role == RecordRole::LongName;
    });
    // Where there is no record to take out, the request is already met: the slot is left as it is
    // and longNameGiven is not set.
    if (remove) {
        if (record == s.records.end())
            return;
        if (record == s.records.begin())
            in.fail(at + "/longName", "the slot's long-name record is its first record; "
                                      "taking it out would leave the directory entry "
                                      "pointing at the next one");
        // longNameGiven with an empty longName is how a removal is recorded. The record itself
        // stays in s.records, and ManifestJson writes the pair back as null.
        s.longNameGiven = true;
        return;
    }
    ByteBuffer name = LongNameField(in, js, at);
    if (record == s.records.end()) {
        // Here the name is kept without a NUL, and longNameGiven marks it as an addition, so that
        // it differs from a slot that never mentioned a long name.
        s.longName = std::move(name);
        s.longNameGiven = true;
        return;
    }
    // The record there takes the name and its NUL, as an edit of its data would.
    name.push_back(0);
    // A fresh ManifestBytes replaces the record's old data whole, so a file reference it may have
    // had goes too. The size must be taken before the move empties name; "abc" with its NUL gives
    // 4. dataBytes keeps the old length, and longNameGiven stays unset because the edit now lives
    // in the record.
    ManifestBytes data;
    data.size = static_cast<std::int64_t>(name.size());
    data.inline_ = std::move(name);
    record->data = std::move(data);
}

// A slot added by hand: {"picture": {"file": ..., "type": ..., "mipmaps": N}, "longName": ...}.
ManifestSlot AddedSlot(const Reader& in, const Json& js, const std::string& at, SSHLayout layout) {
    if (layout == SSHLayout::Strict)
        in.fail(at + "/records",
                "missing; a slot can be added to a file of chained records (\"general\"), "
                "not to one of the strict layout");
    ManifestSlot s;
    // The flag tells the directory loop and ManifestJson to treat this slot differently: it has no
    // start, end or records of its own, and entries that name it get no offset.
    s.added = true;
    const std::string pa = at + "/picture";
    const Json& jp = in.field(js, at, "picture");
    ManifestPicture p;
    p.file = in.relativePath(jp, pa, "file");
    p.type = in.text(jp, pa, "type");
    // The parsed type is used only as a check; the slot keeps the text, which is also what
    // ManifestJson writes back.
    if (!ParseNewPixelType(p.type))
        in.fail(pa + "/type", "\"" + p.type +
                                  "\" is not a pixel type; give 4-bit, 8-bit, 5:6:5, 1:5:5:5, "
                                  "4:4:4:4, 24-bit, 32-bit, DXT1, DXT3 or DXT5");
    if (in.has(jp, "mipmaps"))
        p.mipmaps = static_cast<int>(in.integer(jp, pa, "mipmaps", 0, 15));
    s.picture = std::move(p);
    // On an added slot null is the same as no name, since has() is false for it. An empty string
    // gets as far as LongNameField and is refused there.
    if (in.has(js, "longName"))
        s.longName = LongNameField(in, js, at);
    return s;
}

} // namespace

// Printable ASCII stays readable, a backslash is doubled and every other byte becomes \xHH. The
// bytes 41 5C 00 give A, two backslashes and \x00. The result is plain ASCII whatever the input,
// so it always fits a JSON string; the JSON writer then escapes the backslashes once more.
std::string EscapeBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char buf[8];
            // The width must stay at two digits with a leading zero, because UnescapeBytes reads
            // exactly two. The four characters and their NUL fit in buf.
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
        }
    }
    return out;
}

// The strict inverse of EscapeBytes: the only escapes are a doubled backslash and \x with two hex
// digits. Raw control characters and non-ASCII text are refused, since one accented letter in
// UTF-8 would otherwise turn into several bytes unnoticed.
std::optional<ByteBuffer> UnescapeBytes(const std::string& text) {
    ByteBuffer out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (c < 0x20 || c >= 0x7F)
                return std::nullopt;
            out.push_back(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            // Steps over the second backslash; the loop's own ++i then passes the first.
            ++i;
            continue;
        }
        // An escape needs its last digit at i + 3, inside the text. "\x41" has size 4 and passes
        // at i = 0, while "\x4" has size 3 and is refused before a digit is read past the end.
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return std::nullopt;
        const int hi = HexDigit(text[i + 2]), lo = HexDigit(text[i + 3]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        // Three here and one from the loop cover the escape's four characters.
        i += 3;
    }
    return out;
}

namespace {

Json StampJson(const FileStamp& stamp) {
    return {{"bytes", stamp.bytes}, {"time", stamp.time}};
}

// A stamp is optional, so a missing or null one gives nullopt, but one that is present must hold
// both numbers. The time may be negative, and its whole 64-bit range is accepted.
std::optional<FileStamp> ReadStamp(const Reader& in, const Json& o, const std::string& at) {
    if (!in.has(o, "stamp"))
        return std::nullopt;
    const Json& v = o["stamp"];
    const std::string where = at + "/stamp";
    return FileStamp{in.integer(v, where, "bytes", 0, std::numeric_limits<std::int64_t>::max()),
                     in.integer(v, where, "time", std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max())};
}

} // namespace

// The JSON type keeps keys in the order they are added, so the order of the assignments below is
// the order in the file. Fields that ParseManifest requires are written even when they have
// nothing to say, as null or as an empty array.
std::string ManifestJson(const Manifest& m) {
    Json j;
    j["manifest"] = kKind;
    j["version"] = m.version;
    j["source"] = {{"path", m.sourcePath}, {"bytes", m.sourceBytes}};
    if (m.sourceStamp)
        j["source"]["stamp"] = StampJson(*m.sourceStamp);
    j["layout"] = m.layout == SSHLayout::Strict ? "strict" : "general";
    j["contentBytes"] = m.contentBytes;
    j["tiled"] = m.tiled;
    if (m.compression.method.empty()) {
        // Null and not left out: ParseManifest insists that the key is there.
        j["compression"] = nullptr;
    } else {
        // The signature is split high byte first, whatever the machine's byte order, so 0x10FB is
        // written as "10fb".
        const std::uint8_t sig[2] = {static_cast<std::uint8_t>(m.compression.signature >> 8),
                                     static_cast<std::uint8_t>(m.compression.signature)};
        j["compression"] = {{"method", m.compression.method},
                            {"signature", Hex(sig)},
                            {"prefixBytes", m.compression.prefixBytes},
                            {"storedBytes", m.compression.storedBytes}};
    }
    j["header"] = {{"magic", EscapeBytes(m.magic)},
                   {"length", m.length},
                   {"count", m.count},
                   {"directoryId", EscapeBytes(m.directoryId)}};
    Json dir = Json::array();
    for (const auto& e : m.entries) {
        Json je = {{"name", EscapeBytes(e.name)}};
        // An entry without a fixed place leaves the offset out, which ParseManifest reads as
        // "wherever its slot is". That works only for an entry that names a slot.
        if (e.placed)
            je["offset"] = e.offset;
        je["slot"] = e.slot < 0 ? Json(nullptr) : Json(e.slot);
        dir.push_back(std::move(je));
    }
    j["directory"] = std::move(dir);
    Json slots = Json::array();
    for (const auto& s : m.slots) {
        // An added slot must have its picture set, as AddedSlot ensures, because it is
        // dereferenced without a test. It is written without "records", and that absence is how
        // ParseManifest recognises it as added.
        if (s.added) {
            Json jp = {{"file", s.picture->file},
                       {"type", s.picture->type},
                       {"mipmaps", s.picture->mipmaps}};
            Json js = {{"picture", std::move(jp)}};
            if (!s.longName.empty())
                js["longName"] = EscapeBytes(s.longName);
            slots.push_back(std::move(js));
            continue;
        }
        Json js = {{"start", s.start}, {"end", s.end}};
        Json records = Json::array();
        for (const auto& r : s.records) {
            Json jr = {{"id", r.id},
                       {"role", RoleName(r.role)},
                       {"offset", r.offset},
                       {"header", Hex(r.header)},
                       {"dataBytes", r.dataBytes}};
            if (!r.compression.empty())
                jr["compression"] = r.compression;
            if (r.data)
                jr["data"] = BytesJson(*r.data, r.role == RecordRole::LongName);
            records.push_back(std::move(jr));
        }
        js["records"] = std::move(records);
        // Turns the two states SlotLongName can leave back into JSON: a name to add, or null for a
        // record to take out.
        if (s.longNameGiven)
            js["longName"] = s.longName.empty() ? Json(nullptr) : Json(EscapeBytes(s.longName));
        if (s.picture) {
            const ManifestPicture& p = *s.picture;
            char hash[24];
            // Padding to 16 digits matters: ParseManifest wants exactly eight bytes after the
            // prefix, and a hash with leading zeros would otherwise come out too short.
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(p.hash));
            Json jp = {{"file", p.file},         {"record", p.record},     {"typeId", p.typeId},
                       {"type", p.type},         {"width", p.width},       {"height", p.height},
                       {"mipmaps", p.mipmaps},   {"swizzled", p.swizzled}};
            if (p.palette) {
                const ManifestPalette& q = *p.palette;
                Json pal = {{"type", q.type}, {"colours", q.colours},
                            {"consoleOrder", q.consoleOrder}};
                // A palette lies either in another slot or in a record of this one, and only the
                // matching key is written. ParseManifest looks for "sharedSlot" first.
                if (q.sharedSlot >= 0)
                    pal["sharedSlot"] = q.sharedSlot;
                else
                    pal["record"] = q.record;
                jp["palette"] = std::move(pal);
            } else {
                jp["palette"] = nullptr;
            }
            jp["hash"] = std::string("fnv1a64:") + hash;
            if (p.stamp)
                jp["stamp"] = StampJson(*p.stamp);
            js["picture"] = std::move(jp);
        }
        slots.push_back(std::move(js));
    }
    j["slots"] = std::move(slots);
    Json gaps = Json::array();
    for (const auto& g : m.gaps)
        gaps.push_back({{"offset", g.offset}, {"data", BytesJson(g.data, false)}});
    j["gaps"] = std::move(gaps);
    // Indents by one space a level. The byte fields are ASCII by now, but paths and type names go
    // in as they are, and the library's dump throws on a string that is not valid UTF-8.
    return j.dump(1) + "\n";
}

// Stops at the first field that fails, with a ManifestError. Keys it does not know are ignored.
// Files that the manifest refers to are not opened here, only their paths and numbers are checked.
Manifest ParseManifest(const std::string& text, const std::string& path) {
    Reader in(path);
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The library's message names the place; its own prefix and codes are left out.
        std::string what = e.what();
        const auto colon = what.find("parse error");
        in.fail("", "not JSON (" + (colon == std::string::npos ? what : what.substr(colon)) + ")");
    } catch (const Json::exception& e) {
        // A number too large for any field ("1e999999") is reported as out of range, not as a
        // parse error.
        std::string what = e.what();
        // Drops the library's bracketed code, and the + 2 below skips the bracket and the space
        // after it. A message without one is shown whole.
        const auto bracket = what.find("] ");
        in.fail("", "not a manifest (" +
                        (bracket == std::string::npos ? what : what.substr(bracket + 2)) + ")");
    }
    Manifest m;
    m.path = path;
    m.folder = GetFolderPart(path);
    // When GetFolderPart hands the path back unchanged, the manifest is taken to lie in the
    // current folder.
    if (m.folder == path)
        m.folder = ".";
    // Checked before all other fields, so that some other JSON file is reported as the wrong kind
    // of file and not as a manifest with a field missing.
    if (in.text(j, "", "manifest") != kKind)
        in.fail("/manifest", "not a manifest of an SSH file (\"" + std::string(kKind) +
                                 "\" expected)");
    // The wide range makes a manifest of another version fail with the message below, which names
    // both versions, and not with a range error.
    m.version = static_cast<int>(in.integer(j, "", "version", 1, 1000));
    if (m.version != kManifestVersion)
        in.fail("/version", "version " + std::to_string(m.version) + "; this program reads " +
                                std::to_string(kManifestVersion));
    const Json& source = in.field(j, "", "source");
    m.sourcePath = in.text(source, "/source", "path");
    m.sourceBytes = in.integer(source, "/source", "bytes", 0, std::int64_t{1} << 40);
    m.sourceStamp = ReadStamp(in, source, "/source");
    const std::string layout = in.text(j, "", "layout");
    if (layout != "strict" && layout != "general")
        in.fail("/layout", "\"" + layout + "\"; \"strict\" or \"general\" expected");
    // Must be known before the slots are read: it decides the header size of their records and
    // whether a slot may be added or renamed.
    m.layout = layout == "strict" ? SSHLayout::Strict : SSHLayout::General;
    m.contentBytes = in.integer(j, "", "contentBytes", 16, kMaxOffset);
    m.tiled = in.boolean(j, "", "tiled");
    if (in.has(j, "compression")) {
        const Json& c = j["compression"];
        m.compression.method = in.text(c, "/compression", "method");
        const ByteBuffer sig = in.hex(c, "/compression", "signature");
        // Must come before sig[0] and sig[1] are read, since hex() accepts any length. "10fb" then
        // gives 0x10 << 8 | 0xFB = 0x10FB.
        if (sig.size() != 2)
            in.fail("/compression/signature", "expected two bytes, such as \"10fb\"");
        m.compression.signature = static_cast<std::uint16_t>(sig[0] << 8 | sig[1]);
        m.compression.prefixBytes =
            static_cast<std::size_t>(in.integer(c, "/compression", "prefixBytes", 0, 4));
        m.compression.storedBytes =
            in.integer(c, "/compression", "storedBytes", 0, std::int64_t{1} << 40);
    } else {
        in.field(j, "", "compression"); // present, as null
    }
    const Json& header = in.field(j, "", "header");
    m.magic = in.escaped(header, "/header", "magic", 4);
    // The header's own length field is taken over the full signed 32-bit range, negative values
    // included, and is not compared with contentBytes.
    m.length = static_cast<std::int32_t>(in.integer(
        header, "/header", "length", std::numeric_limits<std::int32_t>::min(), kMaxOffset));
    m.count = static_cast<std::int32_t>(in.integer(header, "/header", "count", 1, kMaxOffset));
    m.directoryId = in.escaped(header, "/header", "directoryId", 4);

    const Json& slots = in.array(j, "", "slots");
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::string at = "/slots/" + std::to_string(k);
        const Json& js = slots[k];
        ManifestSlot s;
        // An object without "records" is a slot added by hand. Something that is not an object
        // falls through on purpose, so that the read of "start" reports it as such.
        if (js.is_object() && !js.contains("records")) {
            m.slots.push_back(AddedSlot(in, js, at, m.layout));
            continue;
        }
        s.start = in.integer(js, at, "start", 0, kMaxOffset);
        // Using start as the lower bound rules out a slot of negative length; an empty one is
        // allowed.
        s.end = in.integer(js, at, "end", s.start, kMaxOffset);
        const Json& records = in.array(js, at, "records");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string ra = at + "/records/" + std::to_string(i);
            const Json& jr = records[i];
            ManifestRecord r;
            r.id = static_cast<std::uint8_t>(in.integer(jr, ra, "id", 0, 255));
            r.role = RoleOf(in, in.text(jr, ra, "role"), ra + "/role");
            r.offset = in.integer(jr, ra, "offset", 16, kMaxOffset);
            r.header = in.hex(jr, ra, "header");
            // The mask drops the top bit, so ids 0x70 and 0xF0 both count as the 4-byte kind. In
            // the strict layout every record has a 16-byte header, whatever its id.
            const std::size_t headerBytes =
                m.layout == SSHLayout::General && (r.id & 0x7F) == 0x70 ? 4 : 16;
            if (r.header.size() != headerBytes)
                in.fail(ra + "/header", "holds " + std::to_string(r.header.size()) +
                                            " bytes; a record of id " + std::to_string(r.id) +
                                            " has a header of " + std::to_string(headerBytes));
            // The id is stored twice, and an edit to one of the two must not pass unnoticed.
            // header[0] exists because the size was checked just above.
            if (r.header[0] != r.id)
                in.fail(ra + "/header", "starts with another id than /id says");
            // At most 16777215, the largest number three bytes hold.
            r.dataBytes = in.integer(jr, ra, "dataBytes", 0, 0xFFFFFF);
            if (in.has(jr, "compression"))
                r.compression = in.text(jr, ra, "compression");
            if (in.has(jr, "data")) {
                r.data = in.bytes(jr, ra, "data");
                // A long name may be edited to another length; pack resizes its record.
                if (r.data->size != r.dataBytes && r.role != RecordRole::LongName)
                    in.fail(ra + "/data", "holds " + std::to_string(r.data->size) +
                                              " bytes; /dataBytes says " +
                                              std::to_string(r.dataBytes));
            }
            s.records.push_back(std::move(r));
        }
        if (in.has(js, "picture")) {
            const std::string pa = at + "/picture";
            const Json& jp = js["picture"];
            ManifestPicture p;
            p.file = in.relativePath(jp, pa, "file");
            // With no records the upper bound is -1, so every index is refused and the lookup
            // below cannot leave the vector.
            p.record = static_cast<int>(
                in.integer(jp, pa, "record", 0, static_cast<std::int64_t>(s.records.size()) - 1));
            if (s.records[static_cast<std::size_t>(p.record)].role != RecordRole::Picture)
                in.fail(pa + "/record", "names a record whose role is not \"picture\"");
            p.typeId = static_cast<std::uint8_t>(in.integer(jp, pa, "typeId", 0, 255));
            p.type = in.text(jp, pa, "type");
            p.width = static_cast<std::int32_t>(in.integer(jp, pa, "width", 1, 65535));
            p.height = static_cast<std::int32_t>(in.integer(jp, pa, "height", 1, 65535));
            p.mipmaps = static_cast<int>(in.integer(jp, pa, "mipmaps", 0, 15));
            p.swizzled = in.boolean(jp, pa, "swizzled");
            if (in.has(jp, "palette")) {
                const Json& q = jp["palette"];
                const std::string qa = pa + "/palette";
                ManifestPalette pal;
                pal.type = static_cast<std::uint8_t>(in.integer(q, qa, "type", 0, 255));
                pal.colours = static_cast<int>(in.integer(q, qa, "colours", 0, 256));
                pal.consoleOrder = in.boolean(q, qa, "consoleOrder");
                // The bound is the size of the JSON array and not of m.slots, which holds only the
                // slots read so far: a palette may be shared from a slot further down.
                if (in.has(q, "sharedSlot"))
                    pal.sharedSlot = static_cast<int>(in.integer(
                        q, qa, "sharedSlot", 0, static_cast<std::int64_t>(slots.size()) - 1));
                else
                    pal.record = static_cast<int>(in.integer(
                        q, qa, "record", 0, static_cast<std::int64_t>(s.records.size()) - 1));
                p.palette = pal;
            } else {
                // Reached for a missing palette as well as for null; this call lets null pass and
                // throws when the key is missing.
                in.field(jp, pa, "palette");
            }
            const std::string hash = in.text(jp, pa, "hash");
            // rfind from position 0 can match only at the start, so this tests the prefix. Its 8
            // characters are then cut off, and the rest must decode to 8 bytes.
            const auto digits = hash.rfind("fnv1a64:", 0) == 0 ? FromHex(hash.substr(8))
                                                                : std::optional<ByteBuffer>();
            if (!digits || digits->size() != 8)
                in.fail(pa + "/hash", "expected \"fnv1a64:\" and 16 hex digits");
            // The first pair of digits ends up highest, as the hex printing in ManifestJson
            // expects.
            for (std::uint8_t b : *digits)
                p.hash = p.hash << 8 | b;
            p.stamp = ReadStamp(in, jp, pa);
            s.picture = std::move(p);
        }
        // Runs after the records are read because it looks for a long-name record among them. It
        // never adds or removes a record, so the indices the picture and its palette hold stay
        // right.
        SlotLongName(in, js, at, m.layout, s);
        m.slots.push_back(std::move(s));
    }

    // The directory may lose entries (a slot dropped) or gain some (a slot added): the count
    // written is the number of entries.
    const Json& dir = in.array(j, "", "directory");
    if (dir.empty())
        in.fail("/directory", "no entries; a file holds at least one slot");
    // Counts 16 bytes ahead of the directory and 8 for each entry: (2147483647 - 16) / 8 allows
    // 268435453 entries.
    if (dir.size() > (static_cast<std::size_t>(kMaxOffset) - 16) / 8)
        in.fail("/directory", "more entries than a file can hold");
    for (std::size_t k = 0; k < dir.size(); ++k) {
        const std::string at = "/directory/" + std::to_string(k);
        ManifestEntry e;
        e.name = in.escaped(dir[k], at, "name", 0);
        // Must come before the resize, which would cut a longer name without a word. A shorter one
        // is filled up with zero bytes, so "ab" becomes 61 62 00 00.
        if (e.name.size() > 4)
            in.fail(at + "/name", "holds " + std::to_string(e.name.size()) +
                                      " bytes; a slot name has 4 (a longer one goes into the "
                                      "slot's long-name record)");
        e.name.resize(4, 0);
        // Every element of /slots put exactly one slot into m.slots, so the index means the same
        // in both. A null slot leaves e.slot unset, and a missing key is an error.
        if (in.has(dir[k], "slot"))
            e.slot = static_cast<int>(
                in.integer(dir[k], at, "slot", 0, static_cast<std::int64_t>(m.slots.size()) - 1));
        else
            in.field(dir[k], at, "slot");
        // The pointer stays valid because m.slots no longer grows once the directory is being
        // read.
        const ManifestSlot* slot = e.slot < 0 ? nullptr : &m.slots[static_cast<std::size_t>(e.slot)];
        // An offset given for an added slot is not even read, so a wrong one there does no harm
        // and is not written back.
        if (slot && slot->added) {
            // Its place is chosen when the file is packed.
            e.placed = false;
        } else if (!in.has(dir[k], "offset")) {
            if (!slot)
                in.fail(at + "/offset", "missing; only an entry that names a slot may leave it "
                                        "out (it then points at that slot)");
            e.placed = false;
        } else {
            // An entry without a slot may hold any signed 32-bit offset up to the maximum,
            // negative ones included. One that names a slot must agree with that slot's start.
            e.offset = static_cast<std::int32_t>(in.integer(
                dir[k], at, "offset", std::numeric_limits<std::int32_t>::min(), kMaxOffset));
            if (slot && e.offset != slot->start)
                in.fail(at + "/offset",
                        std::to_string(e.offset) + ", but /slots/" + std::to_string(e.slot) +
                            " starts at " + std::to_string(slot->start) +
                            " (after a slot is taken out of /slots, the slot numbers of the "
                            "entries behind it go down by one)");
        }
        m.entries.push_back(std::move(e));
    }

    const Json& gaps = in.array(j, "", "gaps");
    for (std::size_t k = 0; k < gaps.size(); ++k) {
        const std::string at = "/gaps/" + std::to_string(k);
        ManifestGap g;
        // The gaps keep the order in which they are listed, and their data may be inline or in a
        // file, as for a record.
        g.offset = in.integer(gaps[k], at, "offset", 16, kMaxOffset);
        g.data = in.bytes(gaps[k], at, "data");
        m.gaps.push_back(std::move(g));
    }
    return m;
}

// The size is checked before the buffer is allocated, so an oversized file costs no memory.
// Exactly 1 GiB is still accepted.
Manifest ReadManifest(const std::string& path) {
    platform::InputFile file(path);
    if (file.size() > (std::int64_t{1} << 30))
        throw ManifestError(path, "", "a manifest of " + std::to_string(file.size()) +
                                          " bytes is more than this program reads");
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    // A short read means the file shrank after its size was taken. Without this test the zero
    // bytes left at the end of text would reach the parser and be reported as bad JSON.
    if (file.readAt(0, text.data(), text.size()) != text.size())
        throw FileAccessError(path, std::nullopt, "the file changed while it was read");
    return ParseManifest(text, path);
}

} // namespace morvane
