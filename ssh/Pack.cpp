#include "Pack.h"

#include "Compression.h"
#include "ImageWriters.h"
#include "PictureFiles.h"
#include "PixelFormats.h"
#include "Quantize.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace morvane {

namespace {

// Record data up to this many bytes is written into the manifest itself.
constexpr std::int64_t kInlineBytes = 64;
constexpr std::uint16_t kPs2OrderFlag = 0x2000;

void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void ReadAll(ByteSource& in, std::int64_t offset, std::uint8_t* dst, std::int64_t n) {
    if (in.readAt(offset, dst, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n))
        throw SshFormatError(in.name(), offset, "file ends inside a record");
}

std::uint16_t Word(const std::array<std::uint8_t, 16>& h, int at) {
    return static_cast<std::uint16_t>(h[static_cast<std::size_t>(at)] |
                                      (h[static_cast<std::size_t>(at) + 1] << 8));
}

// The data of records and gaps that is too long for the manifest goes into one side file.
class SideFile {
  public:
    // allInline: every piece goes into the manifest, and no file is written.
    SideFile(std::string folder, std::string name, bool allInline = false)
        : folder_(std::move(folder)), name_(std::move(name)), allInline_(allInline) {}

    ManifestBytes put(ByteSource& in, std::int64_t offset, std::int64_t n, bool text) {
        ManifestBytes b;
        b.size = n;
        if (n <= kInlineBytes || text || allInline_) {
            b.inline_.resize(static_cast<std::size_t>(n));
            ReadAll(in, offset, b.inline_.data(), n);
            return b;
        }
        if (!file_)
            file_.emplace(JoinPath(folder_, name_));
        b.file = name_;
        b.at = written_;
        ByteBuffer chunk;
        for (std::int64_t done = 0; done < n;) {
            const std::int64_t piece = std::min<std::int64_t>(n - done, 1 << 20);
            chunk.resize(static_cast<std::size_t>(piece));
            ReadAll(in, offset + done, chunk.data(), piece);
            file_->write(chunk.data(), chunk.size());
            done += piece;
        }
        written_ += n;
        return b;
    }

    void close() {
        if (file_ && !file_->close())
            throw FileAccessError(JoinPath(folder_, name_), std::nullopt, file_->error());
    }

  private:
    std::string folder_, name_;
    bool allInline_ = false;
    std::optional<platform::OutputFile> file_;
    std::int64_t written_ = 0;
};

int PaletteColours(const ContainerRecord& r, ContainerFamily family, ByteSource& in) {
    ByteBuffer data(static_cast<std::size_t>(std::min<std::int64_t>(r.dataBytes, 4096)));
    ReadAll(in, r.dataOffset(), data.data(), static_cast<std::int64_t>(data.size()));
    try {
        return static_cast<int>(DecodePalette(family, r.id & 0x7F,
                                              static_cast<std::int16_t>(Word(r.header, 4)),
                                              static_cast<std::int16_t>(Word(r.header, 6)), data)
                                    .size());
    } catch (const PixelDecodeError&) {
        return 0;
    }
}

// The manifest of `source` with its pictures in `folder`; written (pictures and side file)
// only when `write`, else with every piece inline.
Manifest BuildManifest(const std::string& source, const std::string& folder, ImageFormat format,
                       bool write, ManifestUnpackResult& result) {
    FileSource file(source);
    ByteBuffer inner;
    const Container model = ReadContainer(file, inner);
    std::optional<MemorySource> unpacked;
    if (!inner.empty())
        unpacked.emplace(inner, source);
    ByteSource& content = unpacked ? static_cast<ByteSource&>(*unpacked) : file;
    SSHContainer c;
    OpenSSH(file, c, ReadDepth::Stream);
    const std::vector<std::string> paths =
        SlotOutputPaths(c, folder, FormatExtension(format), false);
    const ContainerFamily family = FamilyOfMagic(c.magic).value_or(ContainerFamily::PS2);

    Manifest m;
    m.sourcePath = platform::ResolvedPath(source);
    if (m.sourcePath.empty())
        m.sourcePath = source;
    m.sourceBytes = file.size();
    m.layout = model.layout;
    m.contentBytes = model.contentBytes;
    m.tiled = model.tiled;
    m.compression = model.compression;
    m.magic.assign(model.magic.begin(), model.magic.end());
    m.length = model.length;
    m.count = model.count;
    m.directoryId.assign(model.directoryId.begin(), model.directoryId.end());
    for (const auto& e : model.entries)
        m.entries.push_back({ByteBuffer(e.name.begin(), e.name.end()), e.offset, e.slot});

    // Each slot's picture once, under the name of the first entry on it.
    std::vector<int> firstEntry(model.slots.size(), -1);
    for (std::size_t k = 0; k < model.entries.size(); ++k) {
        const int s = model.entries[k].slot;
        if (s >= 0 && firstEntry[static_cast<std::size_t>(s)] < 0)
            firstEntry[static_cast<std::size_t>(s)] = static_cast<int>(k);
    }
    const int sharedPalette = model.paletteSlot;
    SideFile side(folder, SafeFileName(c.fileName + ".records.bin"), !write);
    for (std::size_t s = 0; s < model.slots.size(); ++s) {
        const ContainerSlot& slot = model.slots[s];
        ManifestSlot out;
        out.start = slot.start;
        out.end = slot.end;
        const int entry = firstEntry[s];
        if (slot.picture >= 0 && entry >= 0) {
            const std::int32_t number = entry + 1;
            try {
                LoadedSlots loaded(c, {number});
                const DecodedImage image = DecodeSlot(c, number);
                const SlotInfo info = DescribeSlot(c, number);
                const std::string& path = paths[static_cast<std::size_t>(entry)];
                std::optional<platform::OutputFile> picture;
                if (write) {
                    const ByteBuffer bytes =
                        format == ImageFormat::Png ? EncodePNG(image) : EncodeRgbaBMP(image);
                    picture.emplace(path);
                    picture->write(bytes.data(), bytes.size());
                }
                if (picture && !picture->close()) {
                    result.failed.push_back(path + ": " + picture->error());
                } else {
                    ++result.pictures;
                    const ContainerRecord& r = slot.records[static_cast<std::size_t>(slot.picture)];
                    ManifestPicture p;
                    // The name after the folder: a slot name may hold a backslash, which
                    // GetFilePart would take for a separator.
                    p.file = path.substr(JoinPath(folder, "").size());
                    p.record = slot.picture;
                    p.typeId = r.id;
                    p.type = info.pixelType;
                    p.width = image.width;
                    p.height = image.height;
                    p.mipmaps = info.mipmaps;
                    p.swizzled = model.layout == SSHLayout::General &&
                                 family == ContainerFamily::PS2 &&
                                 (Word(r.header, 12) & kPs2OrderFlag);
                    p.hash = PictureHash(image);
                    const ContainerRecord* pal = nullptr;
                    ManifestPalette q;
                    if (slot.palette >= 0) {
                        pal = &slot.records[static_cast<std::size_t>(slot.palette)];
                        q.record = slot.palette;
                    } else if (image.indexed && sharedPalette >= 0) {
                        const ContainerSlot& from =
                            model.slots[static_cast<std::size_t>(sharedPalette)];
                        pal = &from.records[static_cast<std::size_t>(from.palette)];
                        q.sharedSlot = sharedPalette;
                    }
                    if (pal && (image.indexed || slot.palette >= 0)) {
                        q.type = pal->id;
                        q.colours = model.layout == SSHLayout::Strict
                                        ? static_cast<int>(std::min<std::int64_t>(256, pal->dataBytes / 4))
                                        : PaletteColours(*pal, family, content);
                        q.consoleOrder = model.layout == SSHLayout::Strict
                                             ? pal->dataBytes >= 1024
                                             : family == ContainerFamily::PS2 &&
                                                   (Word(pal->header, 12) & kPs2OrderFlag);
                        p.palette = q;
                    }
                    out.picture = std::move(p);
                }
            } catch (const SlotImageError& e) {
                result.kept.push_back(c.path + ": slot " + std::to_string(number) +
                                      ": kept as stored (" + e.reason() + ")");
            }
        }
        for (std::size_t i = 0; i < slot.records.size(); ++i) {
            const ContainerRecord& r = slot.records[i];
            ManifestRecord mr;
            mr.id = r.id;
            mr.role = r.role;
            mr.offset = r.offset;
            mr.header.assign(r.header.begin(), r.header.begin() + r.headerBytes);
            mr.dataBytes = r.dataBytes;
            mr.compression = r.compression;
            if (!(out.picture && static_cast<int>(i) == out.picture->record))
                mr.data = side.put(content, r.dataOffset(), r.dataBytes,
                                   r.role == RecordRole::LongName);
            out.records.push_back(std::move(mr));
        }
        m.slots.push_back(std::move(out));
    }
    if (!model.tiled) {
        // Slots that run into each other are copied whole from the file unpacked; no gap is
        // listed.
    } else {
        for (const auto& g : model.gaps)
            m.gaps.push_back({g.offset, side.put(content, g.offset, g.bytes, false)});
    }
    side.close();
    m.path = JoinPath(folder, SafeFileName(c.fileName + ".json"));
    m.folder = folder;
    return m;
}

} // namespace

ManifestUnpackResult UnpackWithManifest(const std::string& source, const std::string& folder,
                                        ImageFormat format) {
    ManifestUnpackResult result;
    const Manifest m = BuildManifest(source, folder, format, true, result);
    result.manifestPath = m.path;
    const std::string text = ManifestJson(m);
    platform::OutputFile manifest(result.manifestPath);
    manifest.write(text.data(), text.size());
    if (!manifest.close())
        throw FileAccessError(result.manifestPath, std::nullopt, manifest.error());
    return result;
}

Manifest ManifestInMemory(const std::string& source) {
    ManifestUnpackResult unused;
    Manifest m = BuildManifest(source, GetFolderPart(source), ImageFormat::Png, false, unused);
    // Messages name the file itself: there is no manifest file.
    m.path = source;
    return m;
}

namespace {

// Where the content's bytes come from while it is built: the manifest's side files, opened
// once each.
class SideFiles {
  public:
    SideFiles(const Manifest& m) : m_(m) {}

    void read(const ManifestBytes& b, std::uint8_t* dst, const std::string& pointer) {
        if (b.file.empty()) {
            // Empty inline bytes have no buffer to copy from.
            if (!b.inline_.empty())
                std::memcpy(dst, b.inline_.data(), b.inline_.size());
            return;
        }
        auto& file = open_[b.file];
        const std::string path = JoinPath(m_.folder, b.file);
        try {
            if (!file)
                file = std::make_unique<platform::InputFile>(path);
            if (file->readAt(b.at, dst, static_cast<std::size_t>(b.size)) !=
                static_cast<std::size_t>(b.size))
                throw ManifestError(m_.path, pointer + "/file",
                                    path + " ends before byte " + std::to_string(b.at + b.size));
        } catch (const FileAccessError& e) {
            throw ManifestError(m_.path, pointer + "/file", path + " cannot be read: " + e.reason());
        }
    }

  private:
    const Manifest& m_;
    std::map<std::string, std::unique_ptr<platform::InputFile>> open_;
};

struct Piece {
    std::int64_t offset;
    std::int64_t end;
    std::string pointer;
};

// A record's bytes in the file packed, in place of the stored ones.
struct Replacement {
    ByteBuffer header;
    ByteBuffer data;
};

// The alignment of the slots' starts (1 to 16 bytes), which records that change size keep.
std::int64_t SlotAlignment(const Manifest& m) {
    if (m.slots.size() < 2)
        return 1;
    std::int64_t a = 16;
    while (a > 1 && std::any_of(m.slots.begin(), m.slots.end(),
                                [&](const ManifestSlot& s) { return s.start % a != 0; }))
        a /= 2;
    return a;
}

// The slot number (1-based, as the readers count) of the first entry on a slot; 0 when none.
std::int32_t FirstEntryOf(const Manifest& m, std::size_t slot) {
    for (std::size_t k = 0; k < m.entries.size(); ++k)
        if (m.entries[k].slot == static_cast<int>(slot))
            return static_cast<std::int32_t>(k + 1);
    return 0;
}

void PutSize(ByteBuffer& header, std::int64_t bytes, const std::string& manifest,
             const std::string& pointer) {
    if (bytes > 0xFFFFFF)
        throw ManifestError(manifest, pointer,
                            "the record would hold " + std::to_string(bytes) +
                                " bytes; its 24-bit size field ends at 16,777,215");
    header[1] = static_cast<std::uint8_t>(bytes);
    header[2] = static_cast<std::uint8_t>(bytes >> 8);
    header[3] = static_cast<std::uint8_t>(bytes >> 16);
}

// New data for a record, padded so that the records after it keep the alignment: the pad
// repeats the stored bytes at those places (often padding text) where the old data had them.
void PadLike(ByteBuffer& data, ByteSource& source, std::int64_t oldDataAt, std::int64_t oldBytes,
             std::int64_t align) {
    const auto n = static_cast<std::int64_t>(data.size());
    const std::int64_t pad = ((oldBytes - n) % align + align) % align;
    const std::int64_t fromOld = std::clamp<std::int64_t>(oldBytes - n, 0, pad);
    data.resize(static_cast<std::size_t>(n + pad), 0);
    if (fromOld > 0)
        ReadAll(source, oldDataAt + n, data.data() + n, fromOld);
}

// In dB; infinity when the pictures are the same.
double Psnr(const DecodedImage& got, const DecodedImage& want) {
    double sum = 0;
    for (std::int32_t y = 0; y < want.height; ++y)
        for (std::int32_t x = 0; x < want.width; ++x) {
            const Rgba a = got.at(x, y), b = want.at(x, y);
            for (const auto [u, v] : {std::pair{a.r, b.r}, {a.g, b.g}, {a.b, b.b}, {a.a, b.a}})
                sum += (double(u) - v) * (double(u) - v);
        }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = sum / (4.0 * static_cast<double>(want.pixelCount()));
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::string Fidelity(const DecodedImage& got, const DecodedImage& want) {
    double sum = 0;
    for (std::int32_t y = 0; y < want.height; ++y)
        for (std::int32_t x = 0; x < want.width; ++x) {
            const Rgba a = got.at(x, y), b = want.at(x, y);
            for (const auto [u, v] : {std::pair{a.r, b.r}, {a.g, b.g}, {a.b, b.b}, {a.a, b.a}})
                sum += (double(u) - v) * (double(u) - v);
        }
    if (sum == 0)
        return "exact";
    const double mse = sum / (4.0 * static_cast<double>(want.pixelCount()));
    char buf[32];
    std::snprintf(buf, sizeof buf, "PSNR %.1f dB", 10 * std::log10(255.0 * 255.0 / mse));
    return buf;
}

// Encodes a changed picture in its record's type (and its own palette when it needs new
// colours) into `replaced`; returns what the line for the slot says of it.
std::string EncodeChanged(const Manifest& m, std::size_t s, const DecodedImage& picture,
                          const DecodedImage& before, ContainerFamily family,
                          const PackOptions& options, ByteSource& source, std::int64_t align,
                          std::map<std::pair<std::size_t, std::size_t>, Replacement>& replaced) {
    const ManifestSlot& slot = m.slots[s];
    const ManifestPicture& p = *slot.picture;
    const std::string at = "/slots/" + std::to_string(s) + "/picture";
    const auto pr = static_cast<std::size_t>(p.record);
    const ManifestRecord& r = slot.records[pr];
    const bool strict = m.layout == SSHLayout::Strict;
    // The strict layout's pictures are 8-bit indices, whatever the id says.
    const ContainerFamily fam = strict ? ContainerFamily::PS2 : family;
    const std::uint8_t type = strict ? 0x02 : static_cast<std::uint8_t>(r.id & 0x7F);
    const ImageType t = DescribeImageType(fam, type);
    const bool shared = p.palette && p.palette->sharedSlot >= 0;
    const PaletteChoice choice = shared                                 ? PaletteChoice::Shared
                                 : options.palette == PaletteOption::New ? PaletteChoice::New
                                                                         : PaletteChoice::Own;
    EncodedPicture e;
    try {
        e = EncodePicture(fam, type, picture, strict ? 0 : p.mipmaps, !strict && p.swizzled,
                          before.palette, choice);
    } catch (const std::runtime_error& error) {
        throw ManifestError(m.path, at + "/file",
                            JoinPath(m.folder, p.file) + " cannot be written as " + t.name +
                                ": " + error.what());
    }
    ByteBuffer data = std::move(e.pixels);
    if (!strict && (r.id & 0x80))
        data = CompressRefPack(data);
    const auto headerBytes = static_cast<std::int64_t>(r.header.size());
    PadLike(data, source, r.offset + headerBytes, r.dataBytes, align);
    Replacement rec{r.header, std::move(data)};
    rec.header[4] = static_cast<std::uint8_t>(picture.width);
    rec.header[5] = static_cast<std::uint8_t>(picture.width >> 8);
    rec.header[6] = static_cast<std::uint8_t>(picture.height);
    rec.header[7] = static_cast<std::uint8_t>(picture.height >> 8);
    if (!strict)
        rec.header[15] = static_cast<std::uint8_t>((rec.header[15] & 0x0F) | (e.mipmaps << 4));
    if (strict || r.header[1] || r.header[2] || r.header[3])
        PutSize(rec.header, headerBytes + static_cast<std::int64_t>(rec.data.size()), m.path,
                at + "/file");
    replaced[{s, pr}] = std::move(rec);

    std::string line = t.name + " " + std::to_string(picture.width) + " x " +
                       std::to_string(picture.height);
    if (e.mipmaps > 0)
        line += ", " + std::to_string(e.mipmaps) + " mipmaps made again";
    if (!t.indexed)
        return line;
    if (shared)
        return line + ", shared palette kept";
    if (e.paletteKept || !p.palette || p.palette->record < 0)
        return line + ", palette kept";
    // The slot's own palette gets the new colours, in its stored order and entry form.
    const auto qr = static_cast<std::size_t>(p.palette->record);
    const ManifestRecord& q = slot.records[qr];
    std::vector<Rgba> colours = e.palette;
    const std::size_t count = std::max<std::size_t>(colours.size(), static_cast<std::size_t>(p.palette->colours));
    colours.resize(count, Rgba{0, 0, 0, 0});
    if (p.palette->consoleOrder)
        colours = SwapPs2PaletteRuns(colours);
    const ContainerFamily palFamily =
        FamilyOfMagic(std::span<const std::uint8_t, 4>(m.magic.data(), 4)).value_or(ContainerFamily::PS2);
    ByteBuffer pal = EncodePalette(palFamily, strict ? 0x21 : static_cast<std::uint8_t>(q.id & 0x7F),
                                   colours);
    if (static_cast<std::int64_t>(pal.size()) < q.dataBytes)
        pal.resize(static_cast<std::size_t>(q.dataBytes), 0);
    const auto qHeader = static_cast<std::int64_t>(q.header.size());
    PadLike(pal, source, q.offset + qHeader, q.dataBytes, align);
    Replacement palRec{q.header, std::move(pal)};
    if (!strict && count != static_cast<std::size_t>(p.palette->colours)) {
        palRec.header[4] = static_cast<std::uint8_t>(count);
        palRec.header[5] = static_cast<std::uint8_t>(count >> 8);
        palRec.header[6] = 1;
        palRec.header[7] = 0;
    }
    if (strict || q.header[1] || q.header[2] || q.header[3])
        PutSize(palRec.header, qHeader + static_cast<std::int64_t>(palRec.data.size()), m.path,
                at + "/palette");
    replaced[{s, qr}] = std::move(palRec);
    return line + ", new palette of " + std::to_string(e.palette.size()) + " colours";
}

} // namespace

PackResult PackManifest(const std::string& manifestPath, const std::string& out,
                        const PackOptions& options) {
    if (!options.dryRun && !options.force && platform::PathExists(out))
        throw PackError(out, std::nullopt, "exists already; pack replaces a file only with --force");
    const Manifest m = ReadManifest(manifestPath);
    return PackManifest(
        m,
        [&](std::size_t s) -> std::optional<DecodedImage> {
            const std::string path = JoinPath(m.folder, m.slots[s].picture->file);
            try {
                return ReadPictureFile(path);
            } catch (const MorvaneError& e) {
                throw ManifestError(manifestPath,
                                    "/slots/" + std::to_string(s) + "/picture/file", e.what());
            }
        },
        out, options);
}

PackResult PackManifest(const Manifest& m, const PictureSource& pictures, const std::string& out,
                        const PackOptions& options) {
    if (!options.dryRun && !options.force && platform::PathExists(out))
        throw PackError(out, std::nullopt, "exists already; pack replaces a file only with --force");
    const std::string& manifestPath = m.path;
    PackResult result;

    // The pictures as they are now.
    std::vector<std::optional<DecodedImage>> changed(m.slots.size());
    for (std::size_t s = 0; s < m.slots.size(); ++s) {
        if (!m.slots[s].picture)
            continue;
        const ManifestPicture& p = *m.slots[s].picture;
        const std::string at = "/slots/" + std::to_string(s) + "/picture";
        const std::string path = JoinPath(m.folder, p.file);
        std::optional<DecodedImage> given = pictures(s);
        if (!given || PictureHash(*given) == p.hash)
            continue;
        DecodedImage image = std::move(*given);
        if (!m.tiled)
            throw ManifestError(manifestPath, at + "/file",
                                path + " has changed, but the slots of this file run into each "
                                       "other: it can only be copied as it is");
        changed[s] = std::move(image);
    }
    if (options.palette == PaletteOption::New)
        for (std::size_t s = 0; s < m.slots.size(); ++s)
            if (changed[s] && m.slots[s].picture->palette &&
                m.slots[s].picture->palette->sharedSlot >= 0)
                throw ManifestError(manifestPath,
                                    "/slots/" + std::to_string(s) + "/picture/palette/sharedSlot",
                                    "--palette new: this picture takes its palette from another "
                                    "slot, which other pictures use too; a new palette there "
                                    "would change them. Leave out --palette new to map the "
                                    "picture to the shared palette's colours");

    // The file unpacked, whose pictures are copied as stored.
    std::optional<FileSource> file;
    try {
        file.emplace(m.sourcePath);
    } catch (const FileAccessError& e) {
        throw ManifestError(manifestPath, "/source/path",
                            "the file unpacked cannot be read (" + e.reason() +
                                "); pack copies the unchanged pictures from it");
    }
    if (file->size() != m.sourceBytes)
        throw ManifestError(manifestPath, "/source/bytes",
                            m.sourcePath + " is " + std::to_string(file->size()) +
                                " bytes long now, not " + std::to_string(m.sourceBytes) +
                                ": it has changed since it was unpacked");
    ByteBuffer inner;
    const Container model = ReadContainer(*file, inner);
    std::optional<MemorySource> unpacked;
    if (!inner.empty())
        unpacked.emplace(inner, m.sourcePath);
    ByteSource& source = unpacked ? static_cast<ByteSource&>(*unpacked) : *file;
    if (model.contentBytes != m.contentBytes)
        throw ManifestError(manifestPath, "/contentBytes",
                            m.sourcePath + " holds " + std::to_string(model.contentBytes) +
                                " bytes of content now: it has changed since it was unpacked");
    std::map<std::int64_t, const ContainerRecord*> stored;
    for (const auto& s : model.slots)
        for (const auto& r : s.records)
            stored.emplace(r.offset, &r);
    const ContainerFamily family =
        FamilyOfMagic(std::span<const std::uint8_t, 4>(m.magic.data(), 4))
            .value_or(ContainerFamily::PS2);

    // The changed pictures, encoded in their records' types: new record bytes by (slot,
    // record), the picture's and, where it gets new colours, its own palette's.
    std::map<std::pair<std::size_t, std::size_t>, Replacement> replaced;
    std::vector<std::string> lineOf(m.slots.size());
    if (std::any_of(changed.begin(), changed.end(), [](const auto& c) { return c.has_value(); })) {
        SSHContainer old;
        OpenSSH(source, old, ReadDepth::Everything);
        const std::int64_t align = SlotAlignment(m);
        for (std::size_t s = 0; s < m.slots.size(); ++s) {
            if (!changed[s])
                continue;
            const std::int32_t number = FirstEntryOf(m, s);
            const DecodedImage before = DecodeSlot(old, number);
            lineOf[s] = EncodeChanged(m, s, *changed[s], before, family, options, source, align,
                                      replaced);
        }
    }

    // The content: header, directory, then every record and gap in file order, each where the
    // ones before it end. Unchanged, everything stays where it was.
    const std::int64_t dirEnd = 16 + 8 * static_cast<std::int64_t>(m.count);
    if (dirEnd > m.contentBytes)
        throw ManifestError(manifestPath, "/header/count",
                            "a directory of " + std::to_string(m.count) +
                                " entries does not fit in /contentBytes");
    ByteBuffer content(static_cast<std::size_t>(dirEnd));
    std::vector<std::pair<std::int64_t, std::int64_t>> moved; // old offset -> new, in order
    if (!m.tiled) {
        // Slots that run into each other: the content after the directory as stored.
        content.resize(static_cast<std::size_t>(m.contentBytes));
        ReadAll(source, dirEnd, content.data() + dirEnd, m.contentBytes - dirEnd);
        for (const auto& s : m.slots)
            result.unchanged += s.picture ? 1 : 0;
    } else {
        SideFiles sides(m);
        struct Piece {
            std::int64_t offset, end;
            int slot, record, gap;
            std::string pointer;
        };
        std::vector<Piece> pieces;
        for (std::size_t s = 0; s < m.slots.size(); ++s)
            for (std::size_t i = 0; i < m.slots[s].records.size(); ++i) {
                const ManifestRecord& r = m.slots[s].records[i];
                pieces.push_back({r.offset,
                                  r.offset + static_cast<std::int64_t>(r.header.size()) + r.dataBytes,
                                  static_cast<int>(s), static_cast<int>(i), -1,
                                  "/slots/" + std::to_string(s) + "/records/" + std::to_string(i)});
            }
        for (std::size_t g = 0; g < m.gaps.size(); ++g)
            pieces.push_back({m.gaps[g].offset, m.gaps[g].offset + m.gaps[g].data.size, -1, -1,
                              static_cast<int>(g), "/gaps/" + std::to_string(g)});
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
        std::int64_t at = dirEnd;
        for (const Piece& p : pieces) {
            if (p.offset != at)
                throw ManifestError(manifestPath, p.pointer,
                                    p.offset < at
                                        ? "starts at " + std::to_string(p.offset) +
                                              ", inside what ends at " + std::to_string(at)
                                        : "starts at " + std::to_string(p.offset) +
                                              "; nothing in the manifest fills bytes " +
                                              std::to_string(at) + " to " +
                                              std::to_string(p.offset));
            at = p.end;
        }
        if (at != m.contentBytes)
            throw ManifestError(manifestPath, "/gaps",
                                "nothing in the manifest fills bytes " + std::to_string(at) +
                                    " to " + std::to_string(m.contentBytes));
        content.reserve(static_cast<std::size_t>(m.contentBytes));
        for (const Piece& p : pieces) {
            moved.emplace_back(p.offset, static_cast<std::int64_t>(content.size()));
            if (p.gap >= 0) {
                const ManifestBytes& b = m.gaps[static_cast<std::size_t>(p.gap)].data;
                const std::size_t here = content.size();
                content.resize(here + static_cast<std::size_t>(b.size));
                sides.read(b, content.data() + here, p.pointer + "/data");
                continue;
            }
            const auto s = static_cast<std::size_t>(p.slot), i = static_cast<std::size_t>(p.record);
            const ManifestSlot& slot = m.slots[s];
            const ManifestRecord& r = slot.records[i];
            if (auto it = replaced.find({s, i}); it != replaced.end()) {
                content.insert(content.end(), it->second.header.begin(), it->second.header.end());
                content.insert(content.end(), it->second.data.begin(), it->second.data.end());
                continue;
            }
            content.insert(content.end(), r.header.begin(), r.header.end());
            const std::size_t here = content.size();
            content.resize(here + static_cast<std::size_t>(r.dataBytes));
            if (r.data) {
                sides.read(*r.data, content.data() + here, p.pointer + "/data");
                continue;
            }
            if (!(slot.picture && slot.picture->record == static_cast<int>(i)))
                throw ManifestError(manifestPath, p.pointer + "/data", "missing");
            // The picture's stored bytes, from the same record of the file unpacked.
            const auto found = stored.find(r.offset);
            if (found == stored.end() || found->second->dataBytes != r.dataBytes ||
                std::memcmp(found->second->header.data(), r.header.data(), r.header.size()) != 0)
                throw ManifestError(manifestPath, p.pointer,
                                    m.sourcePath + " holds another record at offset " +
                                        std::to_string(r.offset) +
                                        ": it has changed since it was unpacked");
            ReadAll(source, r.offset + static_cast<std::int64_t>(r.header.size()),
                    content.data() + here, r.dataBytes);
            ++result.unchanged;
        }
        if (content.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw PackError(out, std::nullopt,
                            "the file would be " + std::to_string(content.size()) +
                                " bytes long, more than its offsets can reach");
    }
    // Where an old offset lies now: pieces keep their place among each other.
    const auto newOffset = [&](std::int64_t old) -> std::int64_t {
        if (moved.empty() || old < moved.front().first)
            return old;
        auto it = std::upper_bound(moved.begin(), moved.end(), std::make_pair(old, INT64_MAX));
        --it;
        return it->second + (old - it->first);
    };
    const auto oldEnd = m.contentBytes;
    const auto newEnd = static_cast<std::int64_t>(content.size());
    std::int32_t length = m.length;
    if (length == oldEnd)
        length = static_cast<std::int32_t>(newEnd);
    else if (length >= dirEnd && length < oldEnd)
        length = static_cast<std::int32_t>(newOffset(length));
    std::memcpy(content.data(), m.magic.data(), 4);
    PutLE32(content.data() + 4, static_cast<std::uint32_t>(length));
    PutLE32(content.data() + 8, static_cast<std::uint32_t>(m.count));
    std::memcpy(content.data() + 12, m.directoryId.data(), 4);
    for (std::size_t k = 0; k < m.entries.size(); ++k) {
        std::uint8_t* e = content.data() + 16 + 8 * k;
        std::memcpy(e, m.entries[k].name.data(), 4);
        std::int64_t offset = m.entries[k].offset;
        if (offset >= dirEnd && offset < oldEnd)
            offset = newOffset(offset);
        PutLE32(e + 4, static_cast<std::uint32_t>(offset));
    }

    // Read back: every picture decodes, and an unchanged one to the pixels it was unpacked as.
    {
        MemorySource built(content, out);
        SSHContainer check;
        OpenSSH(built, check, ReadDepth::Everything);
        for (std::size_t s = 0; s < m.slots.size(); ++s) {
            if (!m.slots[s].picture)
                continue;
            std::int32_t number = 0;
            for (std::size_t k = 0; k < m.entries.size() && !number; ++k)
                if (m.entries[k].slot == static_cast<int>(s))
                    number = static_cast<std::int32_t>(k + 1);
            if (!number)
                throw ManifestError(manifestPath, "/slots/" + std::to_string(s),
                                    "no directory entry names this slot");
            DecodedImage image;
            try {
                image = DecodeSlot(check, number);
            } catch (const SlotImageError& e) {
                throw PackError(out, std::nullopt,
                                "the file built does not read back: " + e.reason());
            }
            if (!changed[s] && PictureHash(image) != m.slots[s].picture->hash)
                throw PackError(out, std::nullopt,
                                "the file built does not read back: slot " +
                                    std::to_string(number) + " gives other pixels than unpacked");
            if (changed[s]) {
                result.lines.push_back("slot " + std::to_string(number) + " " +
                                       EscapeBytes(m.entries[static_cast<std::size_t>(number - 1)].name) +
                                       ": " + lineOf[s] + ", " + Fidelity(image, *changed[s]));
                ChangedSlot c;
                c.number = number;
                c.line = result.lines.back();
                c.psnr = Psnr(image, *changed[s]);
                c.exact = c.psnr == std::numeric_limits<double>::infinity();
                const ManifestPicture& p = *m.slots[s].picture;
                c.sharedPalette = p.palette && p.palette->sharedSlot >= 0;
                c.readBack = std::move(image);
                result.changed.push_back(std::move(c));
            }
            ++result.slots;
        }
    }

    // Compression.
    ByteBuffer packed;
    const bool compress = options.compression == PackCompression::RefPack ||
                          (options.compression == PackCompression::Same &&
                           !m.compression.method.empty());
    if (compress) {
        RefPackSettings settings;
        const auto first = static_cast<std::uint8_t>(m.compression.signature >> 8);
        if (options.compression == PackCompression::Same) {
            if (first == 0x10 || first == 0x11 || first == 0x90 || first == 0x91)
                settings.flags = first;
            settings.dbpfPrefix = m.compression.prefixBytes == 4;
        }
        try {
            packed = CompressRefPack(content, settings);
        } catch (const CompressionError& e) {
            throw PackError(out, std::nullopt, e.what());
        }
        result.compression = ReadCompressionHeader(packed).method;
    }
    const ByteBuffer& bytes = compress ? packed : content;
    result.bytes = static_cast<std::int64_t>(bytes.size());
    result.contentBytes = m.contentBytes;
    if (options.dryRun)
        return result;
    platform::OutputFile output(out);
    output.write(bytes.data(), bytes.size());
    if (!output.close())
        throw FileAccessError(out, std::nullopt, output.error());
    return result;
}

} // namespace morvane
