#pragma once

// The manifest of an unpacked SSH/FSH file: everything that a byte-exact rebuild needs besides
// the pictures, in JSON (docs/manifest.md describes every field). This is its form in memory,
// read and checked field by field; a field that is missing, of the wrong type or out of range
// is a ManifestError that names the manifest and the field as a JSON pointer.

#include "Container.h"
#include "support/Bytes.h"
#include "support/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

inline constexpr int kManifestVersion = 1;

// A manifest that cannot be used: "MANIFEST: /slots/3/records/0/header: why".
class ManifestError : public MorvaneError {
  public:
    ManifestError(const std::string& manifest, const std::string& pointer, const std::string& why)
        : MorvaneError(manifest, std::nullopt, (pointer.empty() ? "/" : pointer) + ": " + why),
          pointer_(pointer) {}
    const std::string& pointer() const noexcept { return pointer_; }

  private:
    std::string pointer_;
};

// Bytes that the manifest holds: inline ("hex" digits, or "text" with every byte outside
// printable ASCII and the backslash written \xHH, the backslash \\), or in a side file beside
// the manifest.
struct ManifestBytes {
    ByteBuffer inline_;    // when inline
    std::string file;      // the side file, relative to the manifest's folder; empty when inline
    std::int64_t at = 0;   // where the bytes start in the side file
    std::int64_t size = 0; // bytes
};

struct ManifestRecord {
    std::uint8_t id = 0;
    RecordRole role = RecordRole::Other;
    std::int64_t offset = 0;
    ByteBuffer header; // 16 bytes, or 4 for a long-name record
    std::int64_t dataBytes = 0;
    std::string compression;
    // The data of every record but the picture, whose stored bytes come from the source file.
    std::optional<ManifestBytes> data;
};

// A file's length and last write time (in the file system's own units) as they were when the
// manifest was written: a file that still has both has not been written since, so that pack
// need not read it to know.
struct FileStamp {
    std::int64_t bytes = 0;
    std::int64_t time = 0;
    bool operator==(const FileStamp&) const = default;
};

struct ManifestPalette {
    int record = -1;       // in the slot's own chain; -1 when shared
    int sharedSlot = -1;   // the slot (in the manifest's list) whose palette is used; -1 when own
    std::uint8_t type = 0; // the palette record's id
    int colours = 0;
    bool consoleOrder = false;
};

struct ManifestPicture {
    std::string file; // relative to the manifest's folder
    // Of a slot unpacked: as stored (pack checks the picture against them). Of an added slot:
    // `type` names the pixel type to write ("DXT1", "8-bit", ... as pack FOLDER takes them) and
    // `mipmaps` the smaller levels to make; the rest is unused.
    int record = 0;
    std::uint8_t typeId = 0;
    std::string type; // "8-bit", "DXT1", ...
    std::int32_t width = 0;
    std::int32_t height = 0;
    int mipmaps = 0;
    bool swizzled = false;
    std::optional<ManifestPalette> palette;
    std::uint64_t hash = 0; // PictureHash of the picture as unpacked
    // The picture file as unpack wrote it; none when it may have been written again within
    // the same tick of the file system's clock.
    std::optional<FileStamp> stamp;
};

struct ManifestSlot {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<ManifestRecord> records;
    std::optional<ManifestPicture> picture;
    // A slot added by hand: no records, a picture file and a type; pack lays it out after the
    // slots unpacked, as a new file would.
    bool added = false;
    // An added slot's name for a 0x70 record; empty for none. Of a slot unpacked, when
    // longNameGiven: a long name given by hand for a slot whose chain has no 0x70 record (one is
    // added as the chain's last record), or empty to take out the slot's 0x70 record. (A name
    // given for a slot that has such a record is read as an edit of that record's data.)
    ByteBuffer longName;
    bool longNameGiven = false;
};

struct ManifestEntry {
    ByteBuffer name; // 4 bytes as stored (a shorter name in the manifest is padded with NULs)
    std::int32_t offset = 0;
    int slot = -1;
    // False for an entry without an offset (one added by hand): it points at its slot's start
    // wherever the slot is written.
    bool placed = true;
};

struct ManifestGap {
    std::int64_t offset = 0;
    ManifestBytes data;
};

struct Manifest {
    std::string path;   // of the manifest itself
    std::string folder; // that holds it: every relative path counts from here
    int version = kManifestVersion;
    std::string sourcePath; // the file unpacked, whose stored picture bytes pack copies
    std::int64_t sourceBytes = 0;
    std::optional<FileStamp> sourceStamp; // the file unpacked, as it was then
    SSHLayout layout = SSHLayout::General;
    std::int64_t contentBytes = 0;
    bool tiled = true;
    FileCompression compression;
    ByteBuffer magic; // 4 bytes
    std::int32_t length = 0;
    std::int32_t count = 0; // as stored; pack writes the number of entries in `entries`
    ByteBuffer directoryId; // 4 bytes
    std::vector<ManifestEntry> entries;
    std::vector<ManifestSlot> slots;
    std::vector<ManifestGap> gaps;
};

// "\xHH" for every byte outside printable ASCII, "\\" for the backslash.
std::string EscapeBytes(std::span<const std::uint8_t> bytes);
// The inverse; nullopt for text that is not of that form.
std::optional<ByteBuffer> UnescapeBytes(const std::string& text);

// The manifest as JSON text.
std::string ManifestJson(const Manifest& manifest);

// Reads and checks a manifest from its text; `path` names it in messages and gives the folder
// that its relative paths count from. Throws ManifestError. Paths are checked to stay inside
// that folder (no "..", no absolute path); the files themselves are not opened.
Manifest ParseManifest(const std::string& text, const std::string& path);
// The same for a manifest file; throws FileAccessError when it cannot be read.
Manifest ReadManifest(const std::string& path);

} // namespace morvane
