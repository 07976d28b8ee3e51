#include "Pack.h"

#include "Compression.h"
#include "Extract.h"
#include "ImageWriters.h"
#include "PictureFiles.h"
#include "PixelFormats.h"
#include "Quantize.h"
#include "support/FileOps.h"
#include "support/Platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>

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

// The length and last write time of a file; none when the system does not tell them.
std::optional<FileStamp> StampOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path at = platform::FsPath(path);
    const auto bytes = std::filesystem::file_size(at, error);
    if (error)
        return std::nullopt;
    const auto time = std::filesystem::last_write_time(at, error);
    if (error)
        return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(bytes),
                     static_cast<std::int64_t>(time.time_since_epoch().count())};
}

// The manifest of `source` with its pictures in `folder`; written (pictures and side file)
// only when `write`, else with every piece inline.
Manifest BuildManifest(const std::string& source, const std::string& folder, ImageFormat format,
                       bool write, ManifestUnpackResult& result) {
    // Taken before the file is read: a write while it is read makes the stamp stale.
    const std::optional<FileStamp> sourceStamp = StampOf(source);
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

    // Stamps of the pictures written, and of the file unpacked: only those older than the
    // last picture written, so that a write after this one, which the file system may give
    // the same time when it falls in the same tick of its clock, still shows as a change.
    if (write) {
        std::vector<std::pair<ManifestPicture*, FileStamp>> stamps;
        std::optional<std::int64_t> fence;
        for (auto& slot : m.slots)
            if (slot.picture)
                if (const auto stamp = StampOf(JoinPath(folder, slot.picture->file))) {
                    stamps.emplace_back(&*slot.picture, *stamp);
                    fence = std::max(fence.value_or(stamp->time), stamp->time);
                }
        for (const auto& [picture, stamp] : stamps)
            if (stamp.time < *fence)
                picture->stamp = stamp;
        if (sourceStamp && fence && sourceStamp->time < *fence)
            m.sourceStamp = sourceStamp;
    } else if (sourceStamp) {
        // In memory there is no picture written to fence the stamp with: it is kept when the
        // file was last written well before now (two seconds, the coarsest tick of a file
        // system's clock), so that a write after this read gets a later time and shows.
        const auto now = std::filesystem::file_time_type::clock::now().time_since_epoch();
        const auto margin = std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
            std::chrono::seconds(2));
        if (sourceStamp->time < (now - margin).count())
            m.sourceStamp = sourceStamp;
    }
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

// The manifest's side files, opened once each.
class SideFiles {
  public:
    SideFiles(const Manifest& m) : m_(m) {}

    // Bytes [from, from + n) of b.
    void read(const ManifestBytes& b, std::int64_t from, std::uint8_t* dst, std::int64_t n,
              const std::string& pointer) {
        if (b.file.empty()) {
            // Empty inline bytes have no buffer to copy from.
            if (n > 0)
                std::memcpy(dst, b.inline_.data() + from, static_cast<std::size_t>(n));
            return;
        }
        auto& file = open_[b.file];
        const std::string path = JoinPath(m_.folder, b.file);
        try {
            if (!file)
                file = std::make_unique<platform::InputFile>(path);
            if (file->readAt(b.at + from, dst, static_cast<std::size_t>(n)) !=
                static_cast<std::size_t>(n))
                throw ManifestError(m_.path, pointer + "/file",
                                    path + " ends before byte " + std::to_string(b.at + b.size));
        } catch (const FileAccessError& e) {
            throw ManifestError(m_.path, pointer + "/file",
                                path + " cannot be read: " + e.reason());
        }
    }

  private:
    const Manifest& m_;
    std::map<std::string, std::unique_ptr<platform::InputFile>> open_;
};

// The content packed, planned in file order before a byte of it is written: bytes built here
// (the header and directory, the records that changed, what the manifest holds inline), spans
// of the file unpacked that are copied as they are, and spans of the manifest's side files.
// Nothing but the built bytes is held in memory.
struct Part {
    enum class Kind : std::uint8_t { Built, Source, Side };
    Kind kind = Kind::Built;
    std::int64_t at = 0; // where the part starts in the content packed
    std::int64_t bytes = 0;
    std::int64_t from = 0; // Source: offset in the content unpacked; Side: in its bytes
    ByteBuffer data;       // Built
    const ManifestBytes* side = nullptr;
    std::string pointer; // Side: the manifest's field, for messages
};

class ContentPlan {
    static constexpr std::int64_t kOwnAtLeast = 64 << 10;

  public:
    std::int64_t size() const { return size_; }
    const std::vector<Part>& parts() const { return parts_; }
    Part& part(std::size_t k) { return parts_[k]; }

    void built(std::span<const std::uint8_t> bytes) {
        if (bytes.empty())
            return;
        // A large part is not grown: that would copy it.
        if (parts_.empty() || parts_.back().kind != Part::Kind::Built ||
            parts_.back().bytes >= kOwnAtLeast)
            add(Part::Kind::Built);
        Part& p = parts_.back();
        p.data.insert(p.data.end(), bytes.begin(), bytes.end());
        grow(p, static_cast<std::int64_t>(bytes.size()));
    }
    // Large bytes (an encoded picture) become a part of their own without being copied.
    void built(ByteBuffer&& bytes) {
        if (static_cast<std::int64_t>(bytes.size()) < kOwnAtLeast) {
            built(std::span<const std::uint8_t>(bytes));
            return;
        }
        Part& p = add(Part::Kind::Built);
        grow(p, static_cast<std::int64_t>(bytes.size()));
        p.data = std::move(bytes);
    }
    // Spans that follow each other in the source make one part: one copy.
    void source(std::int64_t from, std::int64_t n) {
        if (n <= 0)
            return;
        if (parts_.empty() || parts_.back().kind != Part::Kind::Source ||
            parts_.back().from + parts_.back().bytes != from)
            add(Part::Kind::Source).from = from;
        grow(parts_.back(), n);
    }
    void side(const ManifestBytes& b, std::string pointer) {
        if (b.file.empty()) {
            built(b.inline_);
            return;
        }
        if (b.size <= 0)
            return;
        Part& p = add(Part::Kind::Side);
        p.side = &b;
        p.pointer = std::move(pointer);
        grow(p, b.size);
    }

  private:
    Part& add(Part::Kind kind) {
        Part& p = parts_.emplace_back();
        p.kind = kind;
        p.at = size_;
        return p;
    }
    void grow(Part& p, std::int64_t n) {
        p.bytes += n;
        size_ += n;
    }
    std::vector<Part> parts_;
    std::int64_t size_ = 0;
};

// The content that a plan describes, read by offset: what the readers check when nothing is
// written (a dry run), and what the compressor takes.
class PlanSource final : public ByteSource {
  public:
    PlanSource(const ContentPlan& plan, ByteSource& source, SideFiles& sides, std::string name)
        : plan_(plan), source_(source), sides_(sides), name_(std::move(name)) {}
    std::int64_t size() const override { return plan_.size(); }
    const std::string& name() const override { return name_; }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override {
        if (offset < 0 || offset >= plan_.size())
            return 0;
        n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n), plan_.size() - offset));
        const auto& parts = plan_.parts();
        auto it = std::upper_bound(parts.begin(), parts.end(), offset,
                                   [](std::int64_t at, const Part& p) { return at < p.at; });
        --it;
        auto* out = static_cast<std::uint8_t*>(dst);
        for (std::size_t done = 0; done < n; ++it) {
            const std::int64_t within = offset + static_cast<std::int64_t>(done) - it->at;
            const std::int64_t take =
                std::min<std::int64_t>(it->bytes - within, static_cast<std::int64_t>(n - done));
            ReadPart(*it, within, out + done, take);
            done += static_cast<std::size_t>(take);
        }
        return n;
    }
    // Bytes [within, within + n) of one part.
    void ReadPart(const Part& p, std::int64_t within, std::uint8_t* dst, std::int64_t n) {
        switch (p.kind) {
        case Part::Kind::Built:
            std::memcpy(dst, p.data.data() + within, static_cast<std::size_t>(n));
            break;
        case Part::Kind::Source:
            ReadAll(source_, p.from + within, dst, n);
            break;
        case Part::Kind::Side:
            sides_.read(*p.side, within, dst, n, p.pointer);
            break;
        }
    }

  private:
    const ContentPlan& plan_;
    ByteSource& source_;
    SideFiles& sides_;
    std::string name_;
};

// Writes the content that a plan describes into out: built bytes and side files through one
// buffer of up to 1 MiB, spans of the file unpacked copied through the output file's own buffer
// (`file`: the file unpacked when it is stored as it is).
void WritePlan(const ContentPlan& plan, PlanSource& content, FileSource* file,
               platform::OutputFile& out) {
    constexpr std::int64_t kBuffer = 1 << 20;
    constexpr std::int64_t kCopyAtLeast = 64 << 10;
    ByteBuffer buffer;
    buffer.reserve(static_cast<std::size_t>(kBuffer));
    const auto flush = [&] {
        if (!buffer.empty())
            out.write(buffer.data(), buffer.size());
        buffer.clear();
    };
    for (const Part& p : plan.parts()) {
        if (p.kind == Part::Kind::Built && p.bytes >= kBuffer) {
            flush();
            out.write(p.data.data(), p.data.size());
            continue;
        }
        if (p.kind == Part::Kind::Source && file && p.bytes >= kCopyAtLeast) {
            flush();
            out.copyFrom(file->input(), p.from, static_cast<std::uint64_t>(p.bytes));
            continue;
        }
        for (std::int64_t done = 0; done < p.bytes && out.ok();) {
            if (static_cast<std::int64_t>(buffer.size()) >= kBuffer)
                flush();
            const std::int64_t take = std::min<std::int64_t>(
                p.bytes - done, kBuffer - static_cast<std::int64_t>(buffer.size()));
            const std::size_t here = buffer.size();
            buffer.resize(here + static_cast<std::size_t>(take));
            content.ReadPart(p, done, buffer.data() + here, take);
            done += take;
        }
        if (!out.ok())
            break;
    }
    flush();
}

// The file being written, read back before it is put in place.
class WrittenSource final : public ByteSource {
  public:
    WrittenSource(platform::OutputFile& out, std::int64_t size, std::string name)
        : out_(out), size_(size), name_(std::move(name)) {}
    std::int64_t size() const override { return size_; }
    const std::string& name() const override { return name_; }
    std::size_t readAt(std::int64_t offset, void* dst, std::size_t n) override {
        if (offset < 0 || offset >= size_)
            return 0;
        n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - offset));
        return out_.readBack(offset, dst, n);
    }

  private:
    platform::OutputFile& out_;
    std::int64_t size_;
    std::string name_;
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

// "exact", or the PSNR at which the slot holds its picture (PicturePsnrDb).
std::string Fidelity(const std::optional<double>& psnr) {
    if (!psnr)
        return "exact";
    char buf[32];
    std::snprintf(buf, sizeof buf, "PSNR %.1f dB", *psnr);
    return buf;
}

// The sizes that a swizzled PS2 picture of this type can take.
std::string Ps2SwizzleSizes(ContainerFamily family, std::uint8_t id) {
    return DescribeImageType(family, id).bitsPerPixel == 4
               ? "a width that is a multiple of 32 and a height that is a multiple of 16, "
                 "the width a multiple of 128 when both sides are over 128 (the swizzle's "
                 "pages are 128 x 128)"
               : "a width that is a multiple of 16 and a height that is a multiple of 4";
}

// Encodes a changed picture in its record's type (and its own palette when it needs new
// colours) into `replaced`; returns what the line for the slot says of it.
std::string EncodeChanged(const Manifest& m, std::size_t s, const DecodedImage& picture,
                          const DecodedImage& before, ContainerFamily family,
                          const PackOptions& options, const QuantizeSettings& settings,
                          ByteSource& source, std::int64_t align,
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
    if (!strict && p.swizzled && Ps2SwizzleApplies(fam, type, p.width, p.height) &&
        !Ps2SwizzleApplies(fam, type, picture.width, picture.height))
        throw ManifestError(m.path, at + "/file",
                            JoinPath(m.folder, p.file) + " is " + std::to_string(picture.width) +
                                " x " + std::to_string(picture.height) + "; slot " +
                                std::to_string(FirstEntryOf(m, s)) + "'s " + t.name +
                                " picture is stored swizzled for the PS2, which takes " +
                                Ps2SwizzleSizes(fam, type) + " (it was " +
                                std::to_string(p.width) + " x " + std::to_string(p.height) + ")");
    EncodedPicture e;
    try {
        e = EncodePicture(fam, type, picture, strict ? 0 : p.mipmaps, !strict && p.swizzled,
                          before.palette, choice, settings);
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

// The picture file of a slot as it is now.
DecodedImage ReadPicture(const Manifest& m, std::size_t s) {
    const std::string path = JoinPath(m.folder, m.slots[s].picture->file);
    try {
        return ReadPictureFile(path);
    } catch (const MorvaneError& e) {
        throw ManifestError(m.path, "/slots/" + std::to_string(s) + "/picture/file", e.what());
    }
}

} // namespace

PackResult PackManifest(const std::string& manifestPath, const std::string& out,
                        const PackOptions& options) {
    if (!options.dryRun && !options.force && platform::PathExists(out))
        throw PackError(out, std::nullopt, "exists already; pack replaces a file only with --force");
    const Manifest m = ReadManifest(manifestPath);
    return PackManifest(
        m,
        [&m](std::size_t s) -> std::optional<DecodedImage> {
            // A picture file that has not been written since unpack wrote it need not be read.
            const ManifestPicture& p = *m.slots[s].picture;
            if (!m.slots[s].added && p.stamp && StampOf(JoinPath(m.folder, p.file)) == p.stamp)
                return std::nullopt;
            return ReadPicture(m, s);
        },
        out, options);
}

PackResult PackManifest(const Manifest& m, const PictureSource& pictures, const std::string& out,
                        const PackOptions& options) {
    if (!options.dryRun && !options.force && platform::PathExists(out))
        throw PackError(out, std::nullopt, "exists already; pack replaces a file only with --force");
    const std::string& manifestPath = m.path;
    PackResult result;
    // The picture of a slot as the source gives it. The last one read is kept, so that a
    // picture is read once where it is seen to have changed, encoded and checked one after
    // another, and no more than one is held.
    std::optional<std::pair<std::size_t, std::optional<DecodedImage>>> lastRead;
    const auto given = [&](std::size_t s) -> const std::optional<DecodedImage>& {
        if (!lastRead || lastRead->first != s) {
            lastRead.reset();
            lastRead.emplace(s, pictures(s));
        }
        return lastRead->second;
    };
    // The picture of a changed or added slot (held until another slot's is read).
    const auto picture = [&](std::size_t s) -> const DecodedImage& {
        const std::optional<DecodedImage>& image = given(s);
        if (!image)
            throw ManifestError(manifestPath, "/slots/" + std::to_string(s) + "/picture/file",
                                "no picture was given for this slot");
        return *image;
    };

    // A slot that no directory entry names any more is dropped with the bytes it owns.
    std::vector<bool> dropped(m.slots.size(), true);
    for (const ManifestEntry& e : m.entries)
        if (e.slot >= 0)
            dropped[static_cast<std::size_t>(e.slot)] = false;
    bool edited = static_cast<std::int64_t>(m.entries.size()) != m.count;
    for (std::size_t s = 0; s < m.slots.size(); ++s) {
        const ManifestSlot& slot = m.slots[s];
        edited = edited || dropped[s] || slot.added;
        if (dropped[s] || !slot.picture || !slot.picture->palette ||
            slot.picture->palette->sharedSlot < 0)
            continue;
        const auto from = static_cast<std::size_t>(slot.picture->palette->sharedSlot);
        if (dropped[from] || m.slots[from].added)
            throw ManifestError(manifestPath,
                                "/slots/" + std::to_string(s) + "/picture/palette/sharedSlot",
                                "this picture takes its colours from /slots/" +
                                    std::to_string(from) + ", which " +
                                    (dropped[from] ? "no directory entry names any more: keep "
                                                     "that slot, or drop this one too"
                                                   : "is a slot added to the file"));
    }
    if (!m.tiled && edited)
        throw ManifestError(manifestPath, "/directory",
                            "the slots of this file run into each other: it can only be copied "
                            "as it is, with no slot added or dropped");

    // Which pictures have changed, and which slots are added.
    std::vector<bool> changed(m.slots.size(), false);
    std::vector<bool> added(m.slots.size(), false);
    for (std::size_t s = 0; s < m.slots.size(); ++s) {
        if (!m.slots[s].picture || dropped[s])
            continue;
        if (m.slots[s].added) {
            picture(s);
            added[s] = true;
            continue;
        }
        const std::optional<DecodedImage>& image = given(s);
        if (!image || PictureHash(*image) == m.slots[s].picture->hash)
            continue;
        if (!m.tiled)
            throw ManifestError(manifestPath, "/slots/" + std::to_string(s) + "/picture/file",
                                JoinPath(m.folder, m.slots[s].picture->file) +
                                    " has changed, but the slots of this file run into each "
                                    "other: it can only be copied as it is");
        changed[s] = true;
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
    // Unchanged since it was unpacked (its stamp), its pictures decode as they did then: the
    // read-back need not decode those copied from it again.
    const bool sourceAsUnpacked =
        m.sourceStamp && StampOf(m.sourcePath) == m.sourceStamp;
    // A compressed file is unpacked in memory (compressed files are small); a stored one is
    // read by its headers, and its records are copied from it when the file is written.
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

    SideFiles sides(m);
    // The bytes a record took in the file unpacked: a long name's data may have been edited
    // to another length (and its dataBytes with it).
    const auto StoredBytes = [&](const ManifestRecord& r) {
        const auto found = stored.find(r.offset);
        return found != stored.end() && found->second->id == r.id ? found->second->dataBytes
                                                                   : r.dataBytes;
    };

    // The changed pictures, encoded in their records' types: new record bytes by (slot,
    // record), the picture's and, where it gets new colours, its own palette's.
    std::map<std::pair<std::size_t, std::size_t>, Replacement> replaced;
    std::vector<std::string> lineOf(m.slots.size());
    const std::int64_t align = SlotAlignment(m);
    const int toEncode = static_cast<int>(std::count(changed.begin(), changed.end(), true) +
                                          std::count(added.begin(), added.end(), true));
    ProgressSink* progress = options.progress;
    int encoded = 0;
    const auto stopIfAsked = [&] {
        if (progress && progress->cancelled())
            throw PackStopped(out, std::nullopt, "stopped before anything was written");
    };
    QuantizeSettings settings;
    if (progress && toEncode > 0) {
        progress->setMaximum(ProgressBar::Files, toEncode);
        progress->setMaximum(ProgressBar::Slots, 100);
        progress->show();
        // libimagequant asks as it goes: a long quantize shows its progress and stops on Ctrl+C.
        settings.progress = [progress](float percent) {
            progress->setValue(ProgressBar::Slots, static_cast<int>(percent));
            return !progress->cancelled();
        };
    }
    const auto encodedOne = [&] {
        if (progress) {
            progress->setValue(ProgressBar::Files, ++encoded);
            progress->setValue(ProgressBar::Slots, 0);
        }
        stopIfAsked();
    };
    if (std::find(changed.begin(), changed.end(), true) != changed.end()) {
        // One changed slot at a time: its picture as it was, read from the file unpacked, and
        // as it is now.
        SSHContainer old;
        OpenSSH(source, old, ReadDepth::Stream);
        for (std::size_t s = 0; s < m.slots.size(); ++s) {
            if (!changed[s])
                continue;
            const std::int32_t number = FirstEntryOf(m, s);
            // The picture as it was, for its palette: a slot of direct colour needs none.
            DecodedImage before;
            const ManifestSlot& slot = m.slots[s];
            if (m.layout == SSHLayout::Strict ||
                DescribeImageType(family, static_cast<std::uint8_t>(
                                              slot.records[static_cast<std::size_t>(
                                                               slot.picture->record)].id & 0x7F))
                    .indexed) {
                LoadedSlots loaded(old, {number}, &source);
                before = DecodeSlot(old, number);
            }
            try {
                lineOf[s] = EncodeChanged(m, s, picture(s), before, family, options,
                                          settings, source, align, replaced);
            } catch (const ManifestError&) {
                stopIfAsked(); // a quantize stopped by the user is not the picture's fault
                throw;
            } catch (const PixelEncodeError& e) {
                // A pixel or palette type that the manifest names and no encoder writes.
                throw ManifestError(manifestPath, "/slots/" + std::to_string(s) + "/picture",
                                    e.what());
            }
            encodedOne();
        }
    }
    // Names: what the file unpacked stores, so that a line says what an edit renamed.
    // The model's slots are in file order.
    const auto storedSlotIndex = [&](std::int64_t start) -> int {
        const auto it = std::lower_bound(
            model.slots.begin(), model.slots.end(), start,
            [](const ContainerSlot& c, std::int64_t at) { return c.start < at; });
        return it != model.slots.end() && it->start == start
                   ? static_cast<int>(it - model.slots.begin())
                   : -1;
    };
    const auto storedSlotAt = [&](std::int64_t start) -> const ContainerSlot* {
        const int k = storedSlotIndex(start);
        return k < 0 ? nullptr : &model.slots[static_cast<std::size_t>(k)];
    };
    const auto nameText = [](std::span<const std::uint8_t> bytes) {
        return EscapeBytes(bytes.first(static_cast<std::size_t>(
            std::find(bytes.begin(), bytes.end(), 0) - bytes.begin())));
    };
    // The long name that a slot's record held in the file unpacked, as the line shows it.
    const auto storedLongName = [&](std::size_t s) -> std::string {
        const ContainerSlot* c = storedSlotAt(m.slots[s].start);
        if (!c || c->longName < 0)
            return {};
        const ContainerRecord& r = c->records[static_cast<std::size_t>(c->longName)];
        ByteBuffer data(static_cast<std::size_t>(std::min<std::int64_t>(r.dataBytes, 4096)));
        ReadAll(source, r.dataOffset(), data.data(), static_cast<std::int64_t>(data.size()));
        return nameText(data);
    };
    const auto slotNamed = [&](std::size_t s) {
        const std::int32_t number = FirstEntryOf(m, s);
        return "slot " + std::to_string(number) + " " +
               EscapeBytes(m.entries[static_cast<std::size_t>(number - 1)].name);
    };
    // Renamed entries: the j-th entry naming a slot against the j-th the file unpacked had.
    {
        // The stored entries by slot, in directory order: those of slot k are
        // byStored[first[k]] to byStored[first[k + 1]].
        std::vector<std::size_t> first(model.slots.size() + 1, 0);
        for (const ContainerEntry& e : model.entries)
            if (e.slot >= 0)
                ++first[static_cast<std::size_t>(e.slot) + 1];
        for (std::size_t k = 1; k < first.size(); ++k)
            first[k] += first[k - 1];
        std::vector<const ContainerEntry*> byStored(first.back());
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (const ContainerEntry& e : model.entries)
            if (e.slot >= 0)
                byStored[fill[static_cast<std::size_t>(e.slot)]++] = &e;
        std::vector<std::size_t> seen(m.slots.size(), 0);
        for (std::size_t k = 0; k < m.entries.size(); ++k) {
            const ManifestEntry& e = m.entries[k];
            if (e.slot < 0 || m.slots[static_cast<std::size_t>(e.slot)].added)
                continue;
            const int c = storedSlotIndex(m.slots[static_cast<std::size_t>(e.slot)].start);
            const std::size_t j = seen[static_cast<std::size_t>(e.slot)]++;
            if (c < 0 || first[static_cast<std::size_t>(c)] + j >= first[static_cast<std::size_t>(c) + 1])
                continue;
            const auto& was = byStored[first[static_cast<std::size_t>(c)] + j]->name;
            if (!std::equal(was.begin(), was.end(), e.name.begin())) {
                ++result.renamed;
                result.lines.push_back("slot " + std::to_string(k + 1) + " " +
                                       EscapeBytes(e.name) + ": renamed from \"" +
                                       EscapeBytes(was) + "\"");
            }
        }
    }
    // Long names edited: the record takes the new name and a NUL, padded with zeros so that
    // what follows keeps its alignment.
    for (std::size_t s = 0; s < m.slots.size(); ++s)
        for (std::size_t i = 0; i < m.slots[s].records.size() && !dropped[s]; ++i) {
            const ManifestRecord& r = m.slots[s].records[i];
            if (r.role != RecordRole::LongName || !r.data)
                continue;
            ByteBuffer name(static_cast<std::size_t>(r.data->size));
            sides.read(*r.data, 0, name.data(), r.data->size,
                       "/slots/" + std::to_string(s) + "/records/" + std::to_string(i) + "/data");
            const std::string now = nameText(name);
            if (now != storedLongName(s)) {
                ++result.renamed;
                result.lines.push_back(slotNamed(s) + ": long name now \"" + now + "\"");
            }
            if (r.data->size == StoredBytes(r))
                continue;
            if (name.empty() || name.back() != 0)
                name.push_back(0);
            const std::int64_t old = StoredBytes(r);
            const auto n = static_cast<std::int64_t>(name.size());
            name.resize(static_cast<std::size_t>(n + ((old - n) % align + align) % align), 0);
            Replacement rec{r.header, std::move(name)};
            if (r.header[1] || r.header[2] || r.header[3])
                PutSize(rec.header, static_cast<std::int64_t>(r.header.size() + rec.data.size()),
                        m.path, "/slots/" + std::to_string(s) + "/records/" + std::to_string(i));
            replaced[{s, i}] = std::move(rec);
        }
    // Long names given to slots without one: a 0x70 record after the chain's last record (its
    // 4-byte header, the name and a NUL, zeros up to the file's alignment); and long-name
    // records taken out, whose bytes the record before them takes as zeros where the
    // alignment needs them.
    std::vector<ByteBuffer> newLongName(m.slots.size());
    std::vector<int> takenOut(m.slots.size(), -1);
    for (std::size_t s = 0; s < m.slots.size(); ++s) {
        const ManifestSlot& slot = m.slots[s];
        if (!slot.longNameGiven || slot.added || dropped[s] || slot.records.empty())
            continue;
        if (!slot.longName.empty()) {
            ByteBuffer rec = {0x70, 0, 0, 0};
            rec.insert(rec.end(), slot.longName.begin(), slot.longName.end());
            rec.push_back(0);
            rec.resize(static_cast<std::size_t>((static_cast<std::int64_t>(rec.size()) + align - 1) /
                                                align * align),
                       0);
            newLongName[s] = std::move(rec);
            ++result.renamed;
            result.lines.push_back(slotNamed(s) + ": long name \"" + EscapeBytes(slot.longName) +
                                   "\" added");
            continue;
        }
        for (std::size_t i = 1; i < slot.records.size(); ++i)
            if (slot.records[i].role == RecordRole::LongName) {
                takenOut[s] = static_cast<int>(i);
                ++result.renamed;
                result.lines.push_back(slotNamed(s) + ": long name \"" + storedLongName(s) +
                                       "\" taken out");
            }
    }
    // Added slots, laid out as a new file lays out its slots.
    std::vector<ByteBuffer> addedBytes(m.slots.size());
    const NewFileKind kind = family == ContainerFamily::PS2 ? NewFileKind::Ssh : NewFileKind::Fsh;
    for (std::size_t s = 0; s < m.slots.size(); ++s) {
        if (!added[s])
            continue;
        const ManifestPicture& p = *m.slots[s].picture;
        const std::string at = "/slots/" + std::to_string(s) + "/picture";
        const NewPixelType type = *ParseNewPixelType(p.type);
        if (!NewPixelTypeId(kind, type))
            throw ManifestError(manifestPath, at + "/type",
                                "a file of " + EscapeBytes(m.magic) + " holds no " +
                                    NewPixelTypeName(type) + " pictures that this program reads");
        try {
            addedBytes[s] = NewSlotBytes(picture(s), kind, type, m.slots[s].longName,
                                         p.mipmaps, JoinPath(m.folder, p.file));
        } catch (const NewFileError& e) {
            throw ManifestError(manifestPath, at + "/file", e.what());
        } catch (const PixelEncodeError& e) {
            throw ManifestError(manifestPath, at, e.what());
        }
        encodedOne();
    }

    // The plan of the content: header, directory, then every record and gap in file order, each
    // where the ones before it end. Unchanged, everything stays where it was.
    if (16 + 8 * static_cast<std::int64_t>(m.count) > m.contentBytes)
        throw ManifestError(manifestPath, "/header/count",
                            "a directory of " + std::to_string(m.count) +
                                " entries does not fit in /contentBytes");
    // Where the directory of the file unpacked ends, whatever count an edit gives the header.
    const std::int64_t dirEnd = model.directoryEnd();
    // The directory as it is now; what follows moves by whole alignment units.
    const std::int64_t newDirEnd = 16 + 8 * static_cast<std::int64_t>(m.entries.size());
    const std::int64_t dirPad = ((dirEnd - newDirEnd) % align + align) % align;
    ContentPlan plan;
    plan.built(ByteBuffer(static_cast<std::size_t>(newDirEnd + dirPad), 0)); // the pad: zeros
    std::vector<std::pair<std::int64_t, std::int64_t>> moved; // old offset -> new, in order
    std::vector<std::int64_t> addedStart(m.slots.size(), -1);
    if (!m.tiled) {
        // Slots that run into each other: the content after the directory as stored.
        plan.source(dirEnd, m.contentBytes - dirEnd);
        for (const auto& s : m.slots)
            result.unchanged += s.picture ? 1 : 0;
    } else {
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
                                  r.offset + static_cast<std::int64_t>(r.header.size()) +
                                      StoredBytes(r),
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
        // Added slots go after the slots unpacked (and the bytes each owns), before whatever
        // follows the slot data.
        std::int64_t addAt = -1;
        for (const ManifestSlot& slot : m.slots)
            if (!slot.added)
                addAt = std::max({addAt, slot.end,
                                  slot.records.empty() ? slot.start
                                                       : slot.records.back().offset +
                                                             static_cast<std::int64_t>(
                                                                 slot.records.back().header.size()) +
                                                             StoredBytes(slot.records.back())});
        if (addAt < 0)
            addAt = std::clamp<std::int64_t>(m.length, dirEnd, m.contentBytes);
        const auto inDropped = [&](const Piece& p) {
            if (p.slot >= 0)
                return static_cast<bool>(dropped[static_cast<std::size_t>(p.slot)]);
            for (std::size_t s = 0; s < m.slots.size(); ++s)
                if (dropped[s] && !m.slots[s].added && p.offset >= m.slots[s].start &&
                    p.offset < m.slots[s].end)
                    return true;
            return false;
        };
        // Added slots start as the file's slots do (at most on 16-byte boundaries).
        std::int64_t addAlign = 16;
        while (addAlign > 1 &&
               std::any_of(m.slots.begin(), m.slots.end(), [&](const ManifestSlot& slot) {
                   return !slot.added && slot.start % addAlign != 0;
               }))
            addAlign /= 2;
        bool addedDone = false;
        const auto putAdded = [&] {
            for (std::size_t s = 0; s < m.slots.size(); ++s) {
                if (addedBytes[s].empty())
                    continue;
                const std::int64_t pad = (addAlign - plan.size() % addAlign) % addAlign;
                plan.built(ByteBuffer(static_cast<std::size_t>(pad), 0));
                addedStart[s] = plan.size();
                plan.built(std::move(addedBytes[s]));
                addedBytes[s] = ByteBuffer();
            }
            addedDone = true;
        };
        for (const Piece& p : pieces) {
            if (!addedDone && p.offset >= addAt)
                putAdded();
            if (inDropped(p)) {
                if (p.slot >= 0 && p.record == 0 && ++result.dropped)
                    result.lines.push_back(
                        "dropped the slot at offset " +
                        std::to_string(m.slots[static_cast<std::size_t>(p.slot)].start) +
                        (m.slots[static_cast<std::size_t>(p.slot)].picture
                             ? " (" + m.slots[static_cast<std::size_t>(p.slot)].picture->file + ")"
                             : std::string()));
                continue;
            }
            if (p.slot >= 0 && takenOut[static_cast<std::size_t>(p.slot)] == p.record)
                continue; // a long-name record taken out
            moved.emplace_back(p.offset, plan.size());
            if (p.gap >= 0) {
                plan.side(m.gaps[static_cast<std::size_t>(p.gap)].data, p.pointer + "/data");
                continue;
            }
            const auto s = static_cast<std::size_t>(p.slot), i = static_cast<std::size_t>(p.record);
            const ManifestSlot& slot = m.slots[s];
            const ManifestRecord& r = slot.records[i];
            const auto it = replaced.find({s, i});
            const bool isReplaced = it != replaced.end();
            ByteBuffer header = isReplaced ? it->second.header : r.header;
            const std::int64_t dataSize =
                isReplaced ? static_cast<std::int64_t>(it->second.data.size())
                : r.data   ? r.data->size
                           : r.dataBytes;
            const auto headerBytes = static_cast<std::int64_t>(header.size());
            // A record whose next one is taken out, or after which a long name is added, says
            // anew where the next record starts.
            bool reheader = false;
            std::int64_t pad = 0;
            if (takenOut[s] >= 0 && i + 1 == static_cast<std::size_t>(takenOut[s])) {
                const ManifestRecord& gone = slot.records[i + 1];
                pad = (static_cast<std::int64_t>(gone.header.size()) + StoredBytes(gone)) % align;
                if (i + 2 == slot.records.size())
                    header[1] = header[2] = header[3] = 0; // the chain's last record now
                else
                    PutSize(header, headerBytes + dataSize + pad, manifestPath, p.pointer);
                reheader = true;
            }
            if (!newLongName[s].empty() && i + 1 == slot.records.size()) {
                PutSize(header, headerBytes + dataSize, manifestPath,
                        "/slots/" + std::to_string(s) + "/longName");
                reheader = true;
            }
            if (isReplaced) {
                plan.built(header);
                plan.built(std::move(it->second.data));
            } else if (r.data) {
                plan.built(header);
                plan.side(*r.data, p.pointer + "/data");
            } else {
                if (!(slot.picture && slot.picture->record == static_cast<int>(i)))
                    throw ManifestError(manifestPath, p.pointer + "/data", "missing");
                // The picture's stored bytes, from the same record of the file unpacked: its
                // header as the manifest gives it is the one stored there, so the whole record
                // is one span of that file.
                const auto found = stored.find(r.offset);
                if (found == stored.end() || found->second->dataBytes != r.dataBytes ||
                    found->second->headerBytes != r.header.size() ||
                    std::memcmp(found->second->header.data(), r.header.data(), r.header.size()) != 0)
                    throw ManifestError(manifestPath, p.pointer,
                                        m.sourcePath + " holds another record at offset " +
                                            std::to_string(r.offset) +
                                            ": it has changed since it was unpacked");
                if (reheader) {
                    plan.built(header);
                    plan.source(r.offset + headerBytes, r.dataBytes);
                } else {
                    plan.source(r.offset, headerBytes + r.dataBytes);
                }
                ++result.unchanged;
            }
            if (pad > 0)
                plan.built(ByteBuffer(static_cast<std::size_t>(pad), 0));
            if (!newLongName[s].empty() && i + 1 == slot.records.size())
                plan.built(std::move(newLongName[s]));
        }
        if (!addedDone)
            putAdded();
        if (plan.size() > std::numeric_limits<std::int32_t>::max())
            throw PackError(out, std::nullopt,
                            "the file would be " + std::to_string(plan.size()) +
                                " bytes long, more than its offsets can reach");
    }
    replaced.clear();
    // Where an old offset lies now: pieces keep their place among each other.
    const auto newOffset = [&](std::int64_t old) -> std::int64_t {
        if (moved.empty() || old < moved.front().first)
            return old;
        auto it = std::upper_bound(moved.begin(), moved.end(), std::make_pair(old, INT64_MAX));
        --it;
        return it->second + (old - it->first);
    };
    const auto oldEnd = m.contentBytes;
    const auto newEnd = plan.size();
    std::int32_t length = m.length;
    if (length == oldEnd)
        length = static_cast<std::int32_t>(newEnd);
    else if (length >= dirEnd && length < oldEnd)
        length = static_cast<std::int32_t>(newOffset(length));
    std::uint8_t* head = plan.part(0).data.data();
    std::memcpy(head, m.magic.data(), 4);
    PutLE32(head + 4, static_cast<std::uint32_t>(length));
    PutLE32(head + 8, static_cast<std::uint32_t>(m.entries.size()));
    std::memcpy(head + 12, m.directoryId.data(), 4);
    for (std::size_t k = 0; k < m.entries.size(); ++k) {
        const ManifestEntry& entry = m.entries[k];
        std::uint8_t* e = head + 16 + 8 * k;
        std::memcpy(e, entry.name.data(), 4);
        std::int64_t offset = entry.offset;
        if (entry.slot >= 0 && m.slots[static_cast<std::size_t>(entry.slot)].added)
            offset = addedStart[static_cast<std::size_t>(entry.slot)];
        else if (!entry.placed)
            offset = newOffset(m.slots[static_cast<std::size_t>(entry.slot)].start);
        else if (offset >= dirEnd && offset < oldEnd)
            offset = newOffset(offset);
        PutLE32(e + 4, static_cast<std::uint32_t>(offset));
    }

    // Read back through the readers, one slot at a time: every picture decodes, a changed or
    // added one holds its picture (within the least PSNR), an unchanged one gives the pixels
    // it was unpacked as.
    const auto readBack = [&](ByteSource& built) {
        SSHContainer check;
        try {
            OpenSSH(built, check, ReadDepth::Stream);
        } catch (const SshFormatError& e) {
            throw PackError(out, std::nullopt,
                            std::string("the file built does not read back: ") + e.what());
        }
        for (std::size_t s = 0; s < m.slots.size(); ++s) {
            if (!m.slots[s].picture || dropped[s])
                continue;
            std::int32_t number = 0;
            for (std::size_t k = 0; k < m.entries.size() && !number; ++k)
                if (m.entries[k].slot == static_cast<int>(s))
                    number = static_cast<std::int32_t>(k + 1);
            if (!number)
                throw ManifestError(manifestPath, "/slots/" + std::to_string(s),
                                    "no directory entry names this slot");
            const std::string named =
                "slot " + std::to_string(number) + " " +
                EscapeBytes(m.entries[static_cast<std::size_t>(number - 1)].name);
            if (!changed[s] && !added[s] && sourceAsUnpacked) {
                // Its record was copied from the file unpacked as it was stored there, and that
                // file is as it was: the same record decodes to the same pixels. What is left to
                // check is that the readers find it where the slot is, as it was.
                const ManifestPicture& p = *m.slots[s].picture;
                const auto [width, height] = SlotPictureSize(check, number);
                if (width != p.width || height != p.height ||
                    DescribeSlot(check, number).typeId != p.typeId)
                    throw PackError(out, std::nullopt,
                                    "the file built does not read back: " + named +
                                        " is not the picture it was");
                ++result.slots;
                continue;
            }
            DecodedImage image;
            std::optional<SlotPicture> shown;
            try {
                LoadedSlots loaded(check, {number}, &built);
                if (options.readBackSlots && changed[s])
                    shown = DecodeSlotPicture(check, number);
                if (shown && !shown->levels.empty()) {
                    image = shown->levels.front();
                } else {
                    shown.reset();
                    image = DecodeSlot(check, number);
                }
                ++result.decoded;
            } catch (const SlotImageError& e) {
                throw PackError(out, std::nullopt,
                                "the file built does not read back: " + e.reason());
            }
            if (!changed[s] && !added[s] && PictureHash(image) != m.slots[s].picture->hash)
                throw PackError(out, std::nullopt,
                                "the file built does not read back: slot " +
                                    std::to_string(number) + " gives other pixels than unpacked" +
                                    (m.sourceStamp ? "; " + m.sourcePath +
                                                         " has been written since it was read"
                                                   : std::string()));
            if (changed[s] || added[s]) {
                const DecodedImage& wanted = picture(s);
                if (image.width != wanted.width || image.height != wanted.height)
                    throw PackError(out, std::nullopt,
                                    "the file built does not read back: " + named + " is " +
                                        std::to_string(image.width) + " x " +
                                        std::to_string(image.height) + ", its picture " +
                                        std::to_string(wanted.width) + " x " +
                                        std::to_string(wanted.height));
                const std::optional<double> psnr = PicturePsnrDb(image, wanted);
                const SlotInfo info = DescribeSlot(check, number);
                if (psnr && *psnr < options.minPsnr)
                    throw PackError(manifestPath, std::nullopt,
                                    "not written: " + named + " (" +
                                        JoinPath(m.folder, m.slots[s].picture->file) + "): " +
                                        PsnrShortfall(*psnr, options.minPsnr, info.pixelType));
                std::string line = lineOf[s];
                if (added[s]) {
                    line = "added, " + info.pixelType + " " + std::to_string(image.width) +
                           " x " + std::to_string(image.height);
                    if (info.mipmaps > 0)
                        line += ", " + std::to_string(info.mipmaps) + " mipmaps";
                    ++result.added;
                }
                result.lines.push_back(named + ": " + line + ", " + Fidelity(psnr));
                if (changed[s]) {
                    ChangedSlot c;
                    c.number = number;
                    c.line = result.lines.back();
                    c.psnr = psnr;
                    const ManifestPicture& p = *m.slots[s].picture;
                    c.sharedPalette = p.palette && p.palette->sharedSlot >= 0;
                    c.readBack = std::move(image);
                    c.readBackSlot = std::move(shown);
                    result.changed.push_back(std::move(c));
                }
            }
            ++result.slots;
        }
    };

    PlanSource content(plan, source, sides, out);
    result.contentBytes = m.contentBytes;
    const bool compress = options.compression == PackCompression::RefPack ||
                          (options.compression == PackCompression::Same &&
                           !m.compression.method.empty());
    if (compress) {
        // The compressor takes the whole content; the stream it gives is checked by our
        // unpacker before it is returned.
        ByteBuffer whole(static_cast<std::size_t>(plan.size()));
        content.readAt(0, whole.data(), whole.size());
        MemorySource built(whole, out);
        readBack(built);
        RefPackSettings settings;
        const auto first = static_cast<std::uint8_t>(m.compression.signature >> 8);
        if (options.compression == PackCompression::Same) {
            if (first == 0x10 || first == 0x11 || first == 0x90 || first == 0x91)
                settings.flags = first;
            settings.dbpfPrefix = m.compression.prefixBytes == 4;
        }
        ByteBuffer packed;
        try {
            packed = CompressRefPack(whole, settings);
        } catch (const CompressionError& e) {
            throw PackError(out, std::nullopt, e.what());
        }
        result.compression = ReadCompressionHeader(packed).method;
        result.bytes = static_cast<std::int64_t>(packed.size());
        if (options.dryRun)
            return result;
        platform::OutputFile output(out);
        output.write(packed.data(), packed.size());
        if (!output.close())
            throw FileAccessError(out, std::nullopt, output.error());
        return result;
    }
    result.bytes = plan.size();
    if (options.dryRun) {
        readBack(content);
        return result;
    }
    // Stored: written part by part, then read back from the file before it is put in place.
    platform::OutputFile output(out);
    output.reserve(static_cast<std::uint64_t>(plan.size()));
    WritePlan(plan, content, unpacked ? nullptr : &*file, output);
    if (!output.ok())
        throw FileAccessError(out, std::nullopt, output.error());
    WrittenSource written(output, plan.size(), out);
    readBack(written);
    if (!output.close())
        throw FileAccessError(out, std::nullopt, output.error());
    return result;
}

} // namespace morvane
