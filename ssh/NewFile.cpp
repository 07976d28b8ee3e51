/*
 * Turns pictures into the bytes of a new SSH, FSH or QFS file, or into one slot for a file that
 * exists. Each picture becomes a slot, a chain of records (pixels, then a palette for an indexed
 * type, then a long name), which is encoded first and only then laid out, because the directory at
 * the front needs offsets known only once the record sizes are. Packing a folder reads its
 * pictures, builds the whole file in memory, opens those bytes again with the reader and compares
 * slot by slot; the output is opened only when no slot has a problem. What encoding and quantizing
 * throw is passed on as a NewFileError that names the picture.
 */
#include "NewFile.h"

#include "Compression.h"
#include "PictureFiles.h"
#include "Quantize.h"
#include "SSHFile.h"
#include "support/ByteSource.h"
#include "support/FileOps.h"
#include "support/Platform.h"
#include "support/TextUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace morvane {

namespace {

constexpr std::size_t kAlign = 16;
// The flag of a PS2 palette record (word at +12) that says its 256 colours are in the
// console's order; the reader puts them back into linear order.
constexpr std::uint16_t kPs2OrderFlag = 0x2000;
// Offsets are read as signed 32-bit numbers: a file stays below 2 GiB.
constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<std::int32_t>::max();
// The largest value that the 24-bit field after a record's id can hold. Starts are multiples of
// 16, so the longest step to a next record is 0xFFFFF0.
constexpr std::uint32_t kMaxRecordSize = 0xFFFFFF;

// Fsh and Qfs both count as PC: a QFS file is an SHPI file compressed as a whole after it has been
// laid out, so its records are the same.
ContainerFamily FamilyOf(NewFileKind kind) {
    return kind == NewFileKind::Ssh ? ContainerFamily::PS2 : ContainerFamily::PC;
}

const char* KindText(NewFileKind kind) {
    return kind == NewFileKind::Ssh ? "an SSH file (SHPS)" : "an FSH file (SHPI)";
}

struct TypeRow {
    NewPixelType type;
    const char* name;
    // The record id that stands for the type in each family; nullopt where the family has none,
    // which NewPixelTypeId passes on and the builders turn into an error.
    std::optional<std::uint8_t> pc, ps2;
};

// The names serve three ends: parsing what the user typed, messages, and the comparison in
// CheckNewFile with the type that DescribeSlot reports. A name changed here alone would make the
// check refuse every file of that type. RowOf relies on the position of the 32-bit row.
constexpr TypeRow kTypes[] = {
    {NewPixelType::Bits4, "4-bit", std::nullopt, 0x01},
    {NewPixelType::Bits8, "8-bit", 0x7B, 0x02},
    {NewPixelType::Rgb565, "5:6:5", 0x78, std::nullopt},
    {NewPixelType::Argb1555, "1:5:5:5", 0x7E, 0x03},
    {NewPixelType::Argb4444, "4:4:4:4", 0x6D, std::nullopt},
    {NewPixelType::Bits24, "24-bit", 0x7F, 0x04},
    {NewPixelType::Bits32, "32-bit", 0x7D, 0x05},
    {NewPixelType::Dxt1, "DXT1", 0x60, std::nullopt},
    {NewPixelType::Dxt3, "DXT3", 0x61, std::nullopt},
    {NewPixelType::Dxt5, "DXT5", 0x62, std::nullopt},
};

const TypeRow& RowOf(NewPixelType type) {
    for (const auto& row : kTypes)
        if (row.type == type)
            return row;
    // Row 6 is the 32-bit type, the fallback for a value without a row, since a reference has to
    // be returned. Adding or moving rows before it means changing this index.
    return kTypes[6];
}

// The types that get a palette record after the picture record.
bool IsIndexed(NewPixelType type) {
    return type == NewPixelType::Bits4 || type == NewPixelType::Bits8;
}
bool IsDxt(NewPixelType type) {
    return type == NewPixelType::Dxt1 || type == NewPixelType::Dxt3 || type == NewPixelType::Dxt5;
}

// The slot name's bytes: each character of the UTF-8 stem as the Windows-1252 byte that the
// reader shows as that character; nullopt when a character has none (or the text is no UTF-8).
std::optional<std::string> NameBytes(std::string_view utf8) {
    // Built once, by asking the reader's own SlotNameText how it shows each byte, so that writing
    // and reading agree on the characters. Byte 0 is left out because NUL pads short names and
    // ends long ones. If two bytes were shown alike, emplace would keep the lower one.
    static const std::map<std::string, char> kByteOf = [] {
        std::map<std::string, char> m;
        for (int b = 1; b < 256; ++b) {
            const std::uint8_t byte = static_cast<std::uint8_t>(b);
            m.emplace(SlotNameText(std::span<const std::uint8_t>(&byte, 1)), static_cast<char>(b));
        }
        return m;
    }();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The length of the UTF-8 sequence, from its lead byte: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three. A stray continuation byte such as 0xA9 matches no case and gives
        // 0, which ends in nullopt, as does a sequence cut off by the end of the text.
        const std::size_t n = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        if (n == 0 || i + n > utf8.size())
            return std::nullopt;
        // The whole sequence must equal a key, so its continuation bytes need no test of their
        // own.
        const auto it = kByteOf.find(std::string(utf8.substr(i, n)));
        if (it == kByteOf.end())
            return std::nullopt;
        out += it->second;
        i += n;
    }
    return out;
}

// Expects four bytes per pixel with alpha last, hence the start at 3; callers pass the result of
// ToRgba. A picture without pixels counts as opaque.
bool AllOpaque(const DecodedImage& rgba) {
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4)
        if (rgba.pixels[i] != 255)
            return false;
    return true;
}

// Whether a channel value survives being stored in `bits` bits and widened again.
bool Fits(unsigned v, int bits) {
    // Widening repeats the top bits in the low ones, so only such values survive. With 4 bits
    // these are the multiples of 17 (0x00, 0x11, ... 0xFF). With 5 bits 132 survives, as 16 << 3 |
    // 4 is 132, but 133 does not, as it gives 132 too. The default is for 8 bits, where nothing is
    // lost.
    switch (bits) {
    case 1:
        return v == 0 || v == 255;
    case 4:
        return v % 17 == 0;
    case 5:
        return ((v >> 3) << 3 | (v >> 5)) == v;
    case 6:
        return ((v >> 2) << 2 | (v >> 6)) == v;
    default:
        return true;
    }
}

bool FitsPs2Alpha(unsigned a) {
    // The stored value is round(a * 128 / 255); it widens back to a only for the values that
    // widening gives.
    const unsigned stored = (a * 128 + 127) / 255;
    // The values next to the rounded one are tried as well, so that the answer does not hang on
    // which way the division fell. The bounds keep the stored value within 0 to 128; 255 gives
    // (32640 + 127) / 255 = 128.
    return WidenPs2Alpha(stored) == a || (stored > 0 && WidenPs2Alpha(stored - 1) == a) ||
           (stored < 128 && WidenPs2Alpha(stored + 1) == a);
}

// Whether the type holds every pixel of the picture exactly.
bool HoldsExactly(const DecodedImage& rgba, NewPixelType type, ContainerFamily family) {
    // Block compression gives no promise of exact pixels, so for these types CheckNewFile judges
    // by the PSNR alone.
    if (IsDxt(type))
        return false;
    if (IsIndexed(type)) {
        std::set<std::uint32_t> colours;
        const std::size_t capacity = type == NewPixelType::Bits4 ? 16 : 256;
        for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
            std::uint32_t c;
            // The four bytes are compared as one number; its byte order does not matter, since
            // only equality counts. Alpha is part of it, so one colour at two alphas takes two
            // palette entries.
            std::memcpy(&c, &rgba.pixels[i], 4);
            colours.insert(c);
            // Stopping here keeps the set at no more than 257 colours, however large the picture.
            if (colours.size() > capacity)
                return false;
        }
    }
    // Bits per channel in the order red, green, blue, alpha. Types without a case below keep 8,
    // which Fits accepts for every value. For 5:6:5 and 24-bit this leaves alpha untested;
    // SlotRecords refuses transparent pixels for both before a file is built.
    int bits[4] = {8, 8, 8, 8};
    switch (type) {
    case NewPixelType::Rgb565:
        bits[0] = 5, bits[1] = 6, bits[2] = 5;
        break;
    case NewPixelType::Argb1555:
        bits[0] = bits[1] = bits[2] = 5, bits[3] = 1;
        break;
    case NewPixelType::Argb4444:
        bits[0] = bits[1] = bits[2] = bits[3] = 4;
        break;
    default:
        break;
    }
    // On the PS2 these types store alpha on a scale of 0 to 128, so not every 8-bit alpha comes
    // back. The 1:5:5:5 type is not among them: its single alpha bit is tested by Fits.
    const bool ps2Alpha =
        family == ContainerFamily::PS2 && (type == NewPixelType::Bits32 || IsIndexed(type));
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
        for (int c = 0; c < 4; ++c)
            if (!Fits(rgba.pixels[i + static_cast<std::size_t>(c)], bits[c]))
                return false;
        if (ps2Alpha && !FitsPs2Alpha(rgba.pixels[i + 3]))
            return false;
    }
    return true;
}

// One record of a slot as it is written.
struct Record {
    std::uint8_t id = 0;
    std::uint16_t width = 0, height = 0;
    // The four 16-bit words at +8 to +15 of the header. Used here are words[2], at +12, for the
    // flag of a PS2 palette, and the top four bits of words[3] for the number of smaller levels;
    // the others stay 0.
    std::array<std::uint16_t, 4> words{};
    ByteBuffer data;
    bool longName = false; // a 0x70 record: 4-byte header, no width, height or words
    std::size_t headerBytes() const { return longName ? 4 : 16; }
};

// A slot before it has a place in the file. The name starts as zeros, so one shorter than four
// bytes is padded with NULs. The records stand in the order in which they are chained: picture,
// palette, long name.
struct Slot {
    std::array<std::uint8_t, 4> name{};
    std::vector<Record> records;
};

// Rounds up to the next multiple of 16 and leaves a multiple as it is: 24 gives 32, 32 gives 32.
std::uint64_t AlignUp(std::uint64_t v) {
    return (v + kAlign - 1) / kAlign * kAlign;
}

// The three Put functions write little-endian, whatever the machine's own order, into bytes that
// must exist already; they do not grow the buffer.
void Put16(ByteBuffer& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put24(ByteBuffer& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    b[at + 2] = static_cast<std::uint8_t>(v >> 16);
}
void Put32(ByteBuffer& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The records of a slot for one picture: the picture in `type` with `mipmaps` smaller levels
// (fewer where the picture is small), its own palette for an indexed type, and a 0x70 record
// that holds `longName` when it is not empty.
Slot SlotRecords(const DecodedImage& image, std::span<const std::uint8_t> longName,
                 NewFileKind kind, NewPixelType type, std::uint8_t id, int mipmaps,
                 const std::function<void(const std::string&)>& fail) {
    const ContainerFamily family = FamilyOf(kind);
    // `fail` has to throw, as both callers' lambdas do: the code after each call counts on the
    // condition being met, here for the casts to 16 bits below.
    if (image.width < 1 || image.height < 1 || image.width > 0xFFFF || image.height > 0xFFFF)
        fail("the picture is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             " pixels, which a record's 16-bit width and height cannot hold");

    Slot slot;
    Record picture;
    picture.id = id;
    picture.width = static_cast<std::uint16_t>(image.width);
    picture.height = static_cast<std::uint16_t>(image.height);
    const std::vector<DecodedImage> levels = MakeMipmaps(image, mipmaps);
    // The number of levels really made goes into the top four bits, not the number asked for:
    // three levels give 0x3000.
    picture.words[3] = static_cast<std::uint16_t>(levels.size() << 12);
    if (IsIndexed(type)) {
        const int capacity = type == NewPixelType::Bits4 ? 16 : 256;
        const std::vector<Rgba> none;
        // A picture that is already indexed hands its own palette to the quantizer; any other
        // hands over an empty one.
        const QuantizedPicture q = QuantizeToPalette(image, image.indexed ? image.palette : none,
                                                     capacity, PaletteChoice::Own);
        picture.data = EncodePixels(family, id, q.image, false);
        for (const DecodedImage& level : levels) {
            // The slot has one palette record for all its levels, so each smaller level is mapped
            // to the colours chosen for the full picture rather than quantized anew. The levels
            // follow the picture directly in the same record.
            const ByteBuffer b = EncodePixels(family, id, MapToPalette(level, q.image.palette), false);
            picture.data.insert(picture.data.end(), b.begin(), b.end());
        }
        // Palettes are stored whole, as the games' CLUTs are: 16 or 256 entries.
        std::vector<Rgba> colours = q.image.palette;
        // Unused entries become transparent black: a picture with 200 colours in an 8-bit type
        // gets 56 of them. They are added at the end and after the pixels were encoded, so no
        // index changes.
        colours.resize(static_cast<std::size_t>(capacity), Rgba{0, 0, 0, 0});
        Record palette;
        if (family == ContainerFamily::PS2) {
            palette.id = 0x21;
            // A PS2 palette is described as a small picture, 16x16 for 256 colours and 8x2 for 16;
            // on the PC it is a single row.
            palette.width = capacity == 256 ? 16 : 8;
            palette.height = capacity == 256 ? 16 : 2;
            if (capacity == 256) {
                // The swap and the flag belong together: the reader undoes the swap only where it
                // finds the flag. A palette of 16 colours is stored in linear order without it.
                colours = SwapPs2PaletteRuns(colours);
                palette.words[2] = kPs2OrderFlag;
            }
        } else {
            palette.id = 0x2A;
            palette.width = static_cast<std::uint16_t>(capacity);
            palette.height = 1;
        }
        palette.data = EncodePalette(family, palette.id, colours);
        slot.records.push_back(std::move(picture));
        slot.records.push_back(std::move(palette));
    } else {
        if ((type == NewPixelType::Bits24 || type == NewPixelType::Rgb565) &&
            !AllOpaque(ToRgba(image)))
            fail("the picture has transparent pixels, which " + NewPixelTypeName(type) +
                 " cannot hold; choose 32-bit, 1:5:5:5, 4:4:4:4 or a DXT type");
        picture.data = EncodePixels(family, id, image, false);
        for (const DecodedImage& level : levels) {
            const ByteBuffer b = EncodePixels(family, id, level, false);
            picture.data.insert(picture.data.end(), b.begin(), b.end());
        }
        slot.records.push_back(std::move(picture));
    }
    if (!longName.empty()) {
        Record name;
        name.id = 0x70;
        name.longName = true;
        name.data.assign(longName.begin(), longName.end());
        // The closing NUL is added here, so callers pass the name without one.
        name.data.push_back(0);
        slot.records.push_back(std::move(name));
    }
    // Every record but the last says where the next one starts, in 24 bits.
    for (std::size_t r = 0; r + 1 < slot.records.size(); ++r) {
        const Record& rec = slot.records[r];
        // The same rounding as in LaySlot, so what is tested is the number written there. An 8-bit
        // picture of 4096x4096 has 16777216 bytes and fails, because its palette follows. The last
        // record is not tested: its field is written as 0, so a DXT picture without a long name
        // may be larger.
        if (AlignUp(rec.headerBytes() + rec.data.size()) > kMaxRecordSize)
            fail("the picture takes " + std::to_string(rec.data.size()) + " bytes as " +
                 NewPixelTypeName(type) +
                 ", more than a record followed by its palette or long name can hold (16 MiB)");
    }
    return slot;
}

Slot MakeSlot(const NewPicture& p, NewFileKind kind, NewPixelType type, std::uint8_t id,
              int mipmaps) {
    // Messages name the picture's file, or its name where no file is given.
    const std::string& who = p.source.empty() ? p.stem : p.source;
    const auto fail = [&](const std::string& reason) -> void {
        throw NewFileError(who, std::nullopt, reason);
    };
    if (p.stem.empty())
        fail("a picture without a name gives a slot without a name");
    const std::optional<std::string> name = NameBytes(p.stem);
    if (!name)
        fail("the name \"" + ShowControls(p.stem) +
             "\" holds characters that a slot name cannot (it takes those of Windows-1252)");
    // Counted after the conversion, so each character is one byte, however many it took in UTF-8.
    if (name->size() > kMaxLongName)
        fail("the name is " + std::to_string(name->size()) + " characters long, more than the " +
             std::to_string(kMaxLongName) + " that a long-name record is given");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name->data());
    Slot slot = SlotRecords(p.image,
                            name->size() > 4 ? std::span<const std::uint8_t>(bytes, name->size())
                                             : std::span<const std::uint8_t>(),
                            kind, type, id, mipmaps, fail);
    std::memcpy(slot.name.data(), name->data(), std::min<std::size_t>(4, name->size()));
    return slot;
}

// Writes the slot's records into `out` from `at` on, each on a 16-byte boundary; returns where
// the slot ends (aligned).
std::uint64_t LaySlot(const Slot& slot, ByteBuffer& out, std::uint64_t at) {
    std::uint64_t p = at;
    const auto& records = slot.records;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Record& rec = records[r];
        const std::uint64_t next = AlignUp(p + rec.headerBytes() + rec.data.size());
        const auto h = static_cast<std::size_t>(p);
        out[h] = rec.id;
        // The distance from this record's start to the next one's, not a position in the file, so
        // a slot's bytes stay valid wherever the slot is put. 0 marks the end of the chain.
        Put24(out, h + 1, r + 1 < records.size() ? static_cast<std::uint32_t>(next - p) : 0);
        if (!rec.longName) {
            Put16(out, h + 4, rec.width);
            Put16(out, h + 6, rec.height);
            for (std::size_t w = 0; w < 4; ++w)
                Put16(out, h + 8 + 2 * w, rec.words[w]);
        }
        std::copy(rec.data.begin(), rec.data.end(), out.begin() + h + rec.headerBytes());
        p = next;
    }
    return p;
}

// Works in two passes: the first finds where each slot starts and how long the file is, the second
// writes. The first must step from record to record exactly as LaySlot does, or the directory
// would point beside the slots.
ByteBuffer Lay(const std::vector<Slot>& slots, NewFileKind kind, const std::string& who) {
    const std::size_t count = slots.size();
    std::uint64_t at = AlignUp(16 + 8 * static_cast<std::uint64_t>(count));
    std::vector<std::uint64_t> starts;
    for (const Slot& s : slots) {
        starts.push_back(at);
        for (const Record& r : s.records)
            at = AlignUp(at + r.headerBytes() + r.data.size());
    }
    // Tested before the buffer is allocated and before the offsets are cut to 32 bits.
    if (at > kMaxFileBytes)
        throw NewFileError(who, std::nullopt,
                           "the file would take " + std::to_string(at) +
                               " bytes, more than its offsets can reach (2 GiB)");
    ByteBuffer out(static_cast<std::size_t>(at), 0);
    std::memcpy(out.data(), kind == NewFileKind::Ssh ? "SHPS" : "SHPI", 4);
    // The length of the whole file as laid out here; for a QFS file this is the length before
    // compression.
    Put32(out, 4, static_cast<std::uint32_t>(at));
    Put32(out, 8, static_cast<std::uint32_t>(count));
    std::memcpy(out.data() + 12, kind == NewFileKind::Ssh ? "G359" : "G354", 4);
    const std::size_t directoryEnd = 16 + 8 * count;
    // The 8 bytes that the directory leaves before the first 16-byte boundary carry the text
    // that EA's tools put there.
    if (starts.empty() || starts.front() - directoryEnd == 8)
        std::memcpy(out.data() + directoryEnd, "Buy ERTS", 8);
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(out.data() + 16 + 8 * k, slots[k].name.data(), 4);
        Put32(out, 16 + 8 * k + 4, static_cast<std::uint32_t>(starts[k]));
        LaySlot(slots[k], out, starts[k]);
    }
    return out;
}

} // namespace

// Goes by the last four characters alone, in any case, so "CAR.FSH" is an FSH file. Nothing is
// read from the disk.
std::optional<NewFileKind> NewFileKindOfPath(std::string_view path) {
    if (path.size() < 4)
        return std::nullopt;
    const std::string ext = AsciiLower(std::string(path.substr(path.size() - 4)));
    if (ext == ".fsh")
        return NewFileKind::Fsh;
    if (ext == ".qfs")
        return NewFileKind::Qfs;
    if (ext == ".ssh")
        return NewFileKind::Ssh;
    return std::nullopt;
}

std::optional<NewPixelType> ParseNewPixelType(std::string_view word) {
    const std::string w = AsciiLower(std::string(word));
    for (const auto& row : kTypes)
        if (w == AsciiLower(row.name))
            return row.type;
    // Spellings without the punctuation of the table's names. They must be in lower case, because
    // the word has been lowered before it is compared.
    static const std::pair<const char*, NewPixelType> kOther[] = {
        {"4bit", NewPixelType::Bits4},    {"8bit", NewPixelType::Bits8},
        {"565", NewPixelType::Rgb565},    {"rgb565", NewPixelType::Rgb565},
        {"1555", NewPixelType::Argb1555}, {"argb1555", NewPixelType::Argb1555},
        {"4444", NewPixelType::Argb4444}, {"argb4444", NewPixelType::Argb4444},
        {"24bit", NewPixelType::Bits24},  {"32bit", NewPixelType::Bits32},
    };
    for (const auto& [name, type] : kOther)
        if (w == name)
            return type;
    return std::nullopt;
}

std::string NewPixelTypeName(NewPixelType type) {
    return RowOf(type).name;
}

std::optional<std::uint8_t> NewPixelTypeId(NewFileKind kind, NewPixelType type) {
    const TypeRow& row = RowOf(type);
    return kind == NewFileKind::Ssh ? row.ps2 : row.pc;
}

// Slots are written in the order of `pictures`, which CheckNewFile relies on to pair them up
// again. One pixel type and one number of levels hold for the whole file.
ByteBuffer BuildNewFile(const std::vector<NewPicture>& pictures, NewFileKind kind,
                        NewPixelType type, int mipmaps) {
    const std::string who = pictures.empty() ? std::string("new file") : pictures.front().source;
    if (pictures.empty())
        throw NewFileError(who, std::nullopt, "there are no pictures to pack");
    const std::optional<std::uint8_t> id = NewPixelTypeId(kind, type);
    if (!id)
        throw NewFileError(who, std::nullopt,
                           std::string(KindText(kind)) + " has no " + NewPixelTypeName(type) +
                               " pictures that this program reads" +
                               (kind == NewFileKind::Ssh ? "; write an .fsh file for it"
                                                         : "; write an .ssh file for it"));
    // The directory alone, at 8 bytes a picture after a 16-byte header, would pass the size limit;
    // this is found before anything is encoded.
    if (pictures.size() > (kMaxFileBytes - 16) / 8)
        throw NewFileError(who, std::nullopt, "too many pictures for one file");
    std::vector<Slot> slots;
    slots.reserve(pictures.size());
    for (const NewPicture& p : pictures) {
        try {
            slots.push_back(MakeSlot(p, kind, type, *id, mipmaps));
        } catch (const PixelEncodeError& e) {
            throw NewFileError(p.source, std::nullopt, e.what());
        } catch (const QuantizeError& e) {
            throw NewFileError(p.source, std::nullopt, e.what());
        }
    }
    ByteBuffer file = Lay(slots, kind, who);
    // Compression comes last and covers the header and directory too, so every offset counts in
    // the uncompressed bytes.
    if (kind == NewFileKind::Qfs)
        return CompressRefPack(file);
    return file;
}

// One slot's records without a file header or directory, for the caller to place on a 16-byte
// boundary. Unlike MakeSlot it takes the long name as given, whatever its length up to the limit;
// an empty one gives no 0x70 record. The slot's four-byte name is not part of the result.
ByteBuffer NewSlotBytes(const DecodedImage& image, NewFileKind kind, NewPixelType type,
                        std::span<const std::uint8_t> longName, int mipmaps,
                        const std::string& who) {
    const std::optional<std::uint8_t> id = NewPixelTypeId(kind, type);
    if (!id)
        throw NewFileError(who, std::nullopt,
                           std::string(KindText(kind)) + " has no " + NewPixelTypeName(type) +
                               " pictures that this program reads");
    if (longName.size() > kMaxLongName)
        throw NewFileError(who, std::nullopt,
                           "a long name of " + std::to_string(longName.size()) +
                               " bytes is more than the " + std::to_string(kMaxLongName) +
                               " that a long-name record is given");
    const auto fail = [&](const std::string& reason) -> void {
        throw NewFileError(who, std::nullopt, reason);
    };
    try {
        const Slot slot = SlotRecords(image, longName, kind, type, *id, mipmaps, fail);
        // Adds up the records as LaySlot will step through them from 0, which gives it a buffer of
        // just the size it fills.
        std::uint64_t bytes = 0;
        for (const Record& r : slot.records)
            bytes = AlignUp(bytes + r.headerBytes() + r.data.size());
        ByteBuffer out(static_cast<std::size_t>(bytes), 0);
        LaySlot(slot, out, 0);
        return out;
    } catch (const PixelEncodeError& e) {
        throw NewFileError(who, std::nullopt, e.what());
    } catch (const QuantizeError& e) {
        throw NewFileError(who, std::nullopt, e.what());
    }
}

// Gives nullopt for identical pixels, where the ratio would be infinite; callers read that as
// exact. Both pictures should have the same size, which CheckNewFile makes sure of first.
std::optional<double> PicturePsnrDb(const DecodedImage& a, const DecodedImage& b) {
    const DecodedImage x = ToRgba(a), y = ToRgba(b);
    if (x.pixels == y.pixels)
        return std::nullopt;
    // Colours weighted by their alpha: what a transparent pixel stored as its colour does not
    // show, and encoders (DXT1) may drop it.
    double sum = 0;
    const std::size_t n = std::min(x.pixels.size(), y.pixels.size());
    for (std::size_t i = 0; i + 3 < n; i += 4) {
        const double ax = x.pixels[i + 3], ay = y.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = x.pixels[i + c] * ax / 255.0 - y.pixels[i + c] * ay / 255.0;
            sum += d * d;
        }
        sum += (ax - ay) * (ax - ay);
    }
    if (sum == 0)
        return 99.0; // colours differ only where nothing shows
    // The mean is taken over all four channels. For one opaque pixel with one colour channel off
    // by 10, the sum is 100, the mean 25, and the result 10 * log10(65025 / 25), about 34.2 dB.
    const double mse = sum / double(std::max<std::size_t>(n, 1));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string PsnrShortfall(double psnr, double minPsnr, const std::string& type) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "as %s it holds the picture at PSNR %.1f dB only, below the %.1f dB required "
                  "(--min-psnr %d writes it all the same)",
                  type.c_str(), psnr, minPsnr, static_cast<int>(std::floor(psnr)));
    return buf;
}

// Reads the finished bytes back as any SSH or FSH file is read. A fault within one slot is noted
// in that slot's `problem` and the others are still checked, but a file that cannot be opened at
// all throws, since OpenSSH stands outside the try.
std::vector<SlotCheck> CheckNewFile(const ByteBuffer& file, const std::string& name,
                                    const std::vector<NewPicture>& pictures, NewPixelType type,
                                    double minPsnr) {
    MemorySource source(file, name);
    SSHContainer container;
    OpenSSH(source, container);
    const ContainerFamily family = FamilyOfMagic(std::span<const std::uint8_t, 4>(container.magic))
                                       .value_or(ContainerFamily::PC);
    std::vector<SlotCheck> checks;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        SlotCheck c;
        c.type = NewPixelTypeName(type);
        c.name = pictures[k].stem;
        c.width = pictures[k].image.width;
        c.height = pictures[k].image.height;
        // The reader counts slots from 1, the list of pictures from 0.
        const auto slot = static_cast<std::int32_t>(k + 1);
        if (k >= container.entries.size()) {
            c.problem = "the file holds no slot " + std::to_string(slot);
            checks.push_back(std::move(c));
            continue;
        }
        try {
            const SlotInfo info = DescribeSlot(container, slot);
            if (info.pixelType != c.type)
                c.problem = "it reads back as " + info.pixelType;
            const DecodedImage back = DecodeSlot(container, slot);
            const DecodedImage want = ToRgba(pictures[k].image);
            if (back.width != want.width || back.height != want.height) {
                c.problem = "it reads back as " + std::to_string(back.width) + "x" +
                            std::to_string(back.height);
            } else if (c.problem.empty()) {
                c.psnr = PicturePsnrDb(back, want);
                c.exact = !c.psnr;
                // Where the type can hold every pixel, any difference is an error, however high
                // the PSNR. The minimum counts only where a loss is to be expected, as with DXT or
                // with more colours than the palette has room for.
                if (!c.exact && HoldsExactly(want, type, family))
                    c.problem =
                        "its pixels differ from the picture's, which " + c.type + " holds exactly";
                else if (c.psnr && *c.psnr < minPsnr)
                    c.problem = PsnrShortfall(*c.psnr, minPsnr, c.type);
            }
        } catch (const MorvaneError& e) {
            c.problem = e.reason();
        }
        checks.push_back(std::move(c));
    }
    // Catches slots beyond the pictures, which the loop above never looks at. The entry has no
    // name, as it concerns the file as a whole.
    if (container.entries.size() != pictures.size()) {
        SlotCheck extra;
        extra.problem = "the file holds " + std::to_string(container.entries.size()) + " slots for " +
                        std::to_string(pictures.size()) + " pictures";
        checks.push_back(std::move(extra));
    }
    return checks;
}

// The tests that need only the output's name and the type come first, so that a wrong call fails
// before any picture is read.
NewFileReport PackPictureFolder(const std::string& folder, const std::string& output,
                                NewPixelType type, bool replace, int mipmaps, double minPsnr) {
    NewFileReport report;
    const std::optional<NewFileKind> kind = NewFileKindOfPath(output);
    if (!kind)
        throw NewFileError(output, std::nullopt,
                           "a new file is named .fsh (SHPI), .qfs (SHPI packed with RefPack) or "
                           ".ssh (SHPS)");
    report.kind = *kind;
    if (!NewPixelTypeId(*kind, type))
        throw NewFileError(output, std::nullopt,
                           std::string(KindText(*kind)) + " has no " + NewPixelTypeName(type) +
                               " pictures that this program reads" +
                               (*kind == NewFileKind::Ssh ? "; write an .fsh file for it"
                                                          : "; write an .ssh file for it"));
    if (!replace && platform::KindOfPath(output) != platform::PathKind::Missing)
        throw NewFileError(output, std::nullopt, "already exists; give --force to replace it");

    std::vector<platform::DirEntry> entries;
    std::string problem;
    if (!platform::ListFolder(folder, entries, &problem))
        throw FileAccessError(folder, std::nullopt, "cannot read the folder: " + problem);
    std::vector<NewPicture> pictures;
    for (const auto& e : entries) {
        if (e.isFolder)
            continue;
        const std::string lower = AsciiLower(e.name);
        const bool picture =
            lower.size() > 4 && (lower.ends_with(".png") || lower.ends_with(".bmp"));
        // Files that are no pictures are counted for the report, folders are not. A file named
        // just ".png" is skipped too, as it would leave an empty slot name.
        if (!picture) {
            ++report.skipped;
            continue;
        }
        NewPicture p;
        p.source = JoinPath(folder, e.name);
        // Both extensions have four characters with the dot. The rest keeps its upper and lower
        // case, since only the copy used for the test was lowered.
        p.stem = e.name.substr(0, e.name.size() - 4);
        p.image = ReadPictureFile(p.source);
        pictures.push_back(std::move(p));
    }
    if (pictures.empty())
        throw NewFileError(folder, std::nullopt, "the folder holds no PNG or BMP pictures");

    const ByteBuffer file = BuildNewFile(pictures, *kind, type, mipmaps);
    // Done on the bytes in memory, before the output is opened: when a slot fails, a file that was
    // to be replaced is still as it was. The first problem found ends the packing.
    report.slots = CheckNewFile(file, output, pictures, type, minPsnr);
    for (const SlotCheck& c : report.slots)
        if (!c.problem.empty())
            throw NewFileError(output, std::nullopt,
                               "not written: slot \"" + ShowControls(c.name) +
                                   "\" does not hold its picture: " + c.problem);
    platform::OutputFile out(output);
    if (out.isOpen())
        out.write(file.data(), file.size());
    // close() is called whether or not the file could be opened, and its result decides if an
    // error is thrown; the report gets its size only after that.
    if (!out.close())
        throw FileAccessError(output, std::nullopt, out.error());
    report.bytes = file.size();
    return report;
}

} // namespace morvane
