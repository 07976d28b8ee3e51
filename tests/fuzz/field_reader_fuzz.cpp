// libFuzzer target for the listing field reader of the BIG unpack and the member-name checks
// that follow it. Any text is read to its end in at most one field per byte (plus one), and
// the fields never hold more text than the input. Text without double quotes must split as
// delimited text does: at each comma and line end (CR LF counting once), blanks at the start
// of each field dropped, no field after a final delimiter. Of every field, the member name is
// the text before the size and offset that follow it, or else before its first blank; a name
// that passes the member check yields one extraction-list line and cannot climb out of the
// chosen folder.

#include "FuzzCheck.h"
#include "support/FileOps.h"
#include "unpack/UnpackBIG.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;

namespace {

std::vector<std::string> ReadAll(std::string_view text) {
    big::FieldReader reader(text);
    std::vector<std::string> fields;
    std::size_t chars = 0;
    while (auto field = reader.next()) {
        chars += field->size();
        fields.push_back(std::move(*field));
        FUZZ_CHECK(fields.size() <= text.size() + 1, "every field uses up input");
    }
    FUZZ_CHECK(reader.atEnd(), "reading stops only at the end");
    FUZZ_CHECK(chars <= text.size(), "fields hold no more text than the input");
    return fields;
}

// Delimited text without quotes, split the plain way.
std::vector<std::string> SplitPlain(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    bool open = false; // a field has started and not yet been ended by a delimiter
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '\n' || c == '\r') {
            out.push_back(piece);
            piece.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            piece += c;
            open = true;
        }
    }
    if (open)
        out.push_back(piece);
    for (auto& p : out)
        p.erase(0, p.find_first_not_of(' ') == std::string::npos ? p.size()
                                                                 : p.find_first_not_of(' '));
    return out;
}

// Whether a relative path, read part by part, ever steps above its starting folder.
bool ClimbsOut(std::string_view path) {
    int depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t sep = path.find_first_of("\\/", start);
        if (sep == std::string_view::npos)
            sep = path.size();
        const std::string_view part = path.substr(start, sep - start);
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth < 0)
            return true;
        start = sep + 1;
    }
    return false;
}

void CheckMemberName(const std::string& field) {
    const std::string name = big::MemberNameOfField(field);
    FUZZ_CHECK(field.compare(0, name.size(), name) == 0, "the member name begins the field");
    // Either the field without the size and offset after the name, or its first word.
    auto numbers = [](std::string_view rest) {
        const auto blank = rest.find(' ');
        auto number = [](std::string_view t) {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        return blank != std::string_view::npos && number(rest.substr(0, blank)) &&
               number(rest.substr(blank + 1));
    };
    const bool beforeNumbers = name.size() < field.size() && field[name.size()] == ' ' &&
                               numbers(std::string_view(field).substr(name.size() + 1));
    FUZZ_CHECK(beforeNumbers || name == field.substr(0, field.find(' ')),
               "the member name is the field before its size and offset, or its first word");
    if (!big::MemberNameOk(name))
        return;
    FUZZ_CHECK(!name.empty() && name.front() != '/' && name.front() != '\\' &&
                   name.find(':') == std::string::npos,
               "an accepted name is relative");
    FUZZ_CHECK(!ClimbsOut(name), "an accepted name stays inside its folder");
    const std::string line = big::ExtractListLine(name, "dest");
    FUZZ_CHECK(line == name + " " + JoinPath("dest", name) + "\r\n", "one list line");
    FUZZ_CHECK(std::count(line.begin(), line.end(), '\n') == 1 &&
                   std::count(line.begin(), line.end(), '\r') == 1,
               "an accepted name cannot split its list line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> fields = ReadAll(text);
    if (text.find('"') == std::string_view::npos)
        FUZZ_CHECK(fields == SplitPlain(text), "quote-free text splits at every delimiter");
    for (const auto& f : fields)
        CheckMemberName(f);
    return 0;
}
