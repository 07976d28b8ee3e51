#pragma once

// Writing SSH/FSH files back. Unpack with a manifest writes a file's pictures (PNG, or 32-bit
// BMP: both keep every pixel's colour and alpha exactly) and beside them the manifest; pack
// builds the file again from the manifest and the pictures. A picture whose pixels still hash
// as the manifest says is not encoded again: its record is copied from the file unpacked, as
// stored. Every other record, every gap, the header and the directory come from the manifest.

#include "Manifest.h"
#include "NewFile.h"
#include "SSHFile.h"
#include "support/Progress.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct ManifestUnpackResult {
    std::string manifestPath;
    int pictures = 0;                 // picture files written
    std::vector<std::string> kept;    // "slot N: kept as stored: why" for pictures not decoded
    std::vector<std::string> failed;  // picture files that could not be written
};

// Writes the pictures of `source` into `folder` (PNG or 32-bit BMP, one file per slot that
// holds a picture, named as unpack names them) and the manifest folder/<file name>.json, with
// the data of the other records and the gaps inline or in folder/<file name>.records.bin.
// A picture that cannot be decoded is kept in the manifest as a record, copied as stored.
// Throws what the readers throw for a file they refuse, and FileAccessError when the manifest
// cannot be written.
ManifestUnpackResult UnpackWithManifest(const std::string& source, const std::string& folder,
                                        ImageFormat format);

// The manifest that UnpackWithManifest would write for `source`, in memory and with nothing
// written: every record's data and every gap inline, each picture's hash from its decoded
// pixels, its file named as unpack names it (in `source`'s folder, never read or written).
// Messages name `source` in place of a manifest. For a program that packs the file again
// with some pictures given in memory. The manifest holds `source`'s stamp (length and last
// write time) as it was read, when that time is a few seconds past: packed while the file
// still has it, the unchanged pictures are checked by place, type and size; once the file has
// been written since, every one is decoded from it and must give the pixels it gave here.
Manifest ManifestInMemory(const std::string& source);

enum class PackCompression { Same, RefPack, None };
// A changed indexed picture with a palette of its own: keep that palette where it holds the
// picture's colours (else new colours, as few as it takes), or make a new one whatever.
enum class PaletteOption { Keep, New };

struct PackOptions {
    PackCompression compression = PackCompression::Same;
    PaletteOption palette = PaletteOption::Keep;
    bool force = false;  // replace an existing output file
    bool dryRun = false; // check and say what would change; write nothing
    // The least PSNR (PicturePsnrDb) at which a changed or added slot whose type cannot hold
    // its picture exactly may hold it; below it nothing is written. 0 takes any.
    double minPsnr = kMinPsnr;
    // Shows the pictures encoded (Files: one a changed or added slot; Slots: the current
    // quantize, 0 to 100) and is asked between pictures, and during a quantize, whether to
    // stop: then PackStopped is thrown and nothing is written. May be null.
    ProgressSink* progress = nullptr;
    // Each changed slot's read-back also as the viewer shows it (ChangedSlot::readBackSlot):
    // every level, its palette and what each pixel holds as stored.
    bool readBackSlots = false;
};

// A manifest or picture that the packer cannot use beyond the manifest's own fields.
class PackError : public MorvaneError {
  public:
    using MorvaneError::MorvaneError;
};

// The user asked pack to stop (ProgressSink::cancelled); nothing was written.
class PackStopped : public PackError {
  public:
    using PackError::PackError;
};

// What pack says of one changed slot besides its line.
struct ChangedSlot {
    std::int32_t number = 0;     // the slot number of its first entry (1-based)
    std::string line;            // as in PackResult::lines
    std::optional<double> psnr;  // PicturePsnrDb; nullopt when it reads back exactly
    bool sharedPalette = false;  // mapped to a palette that other slots share
    DecodedImage readBack;       // the picture as the file built gives it (as the game sees it)
    // With PackOptions::readBackSlots: the slot of the file built as DecodeSlotPicture gives
    // it (its first level is readBack).
    std::optional<SlotPicture> readBackSlot;
};

struct PackResult {
    std::int64_t bytes = 0;         // of the file written (or that would be)
    std::int64_t contentBytes = 0;  // of the content before compression
    std::string compression;        // "RefPack (10 FB)", empty when stored
    int slots = 0;                  // slots checked after writing
    int decoded = 0;                // of those, pictures decoded again (see PackManifest)
    int unchanged = 0;              // pictures copied as stored
    int added = 0;                  // slots added
    int dropped = 0;                // slots dropped
    int renamed = 0;                // slot names and long names changed, added or taken out
    std::vector<std::string> lines; // one per changed, added or dropped slot or long name
    std::vector<ChangedSlot> changed; // the changed slots (not the added ones), in file order
};

// Builds the file that the manifest describes and writes it to `out` (atomically; an existing
// file only with force). Before anything is written the manifest and every picture are checked
// (ManifestError naming the manifest and the field). A picture file whose stamp (length and
// last write time) is still the one unpack recorded is taken as unchanged without being read;
// any other is read and hashed.
// A stored file is written part by part: header and directory, then the records, those of the
// file unpacked copied from it in spans of up to 1 MiB (OutputFile::copyFrom), one changed slot
// encoded at a time; the file being written is then read back by the readers, one slot at a
// time, before it is put in place. A compressed file's content is built in memory, read back
// there, and compressed. The read-back opens the whole file: every changed or added slot is
// decoded and compared with its picture, and every unchanged one decoded and hashed; when the
// file unpacked still has its stamp, an unchanged picture copied from it is checked by its
// place, type and size alone (its record holds the bytes that gave its hash).
PackResult PackManifest(const std::string& manifestPath, const std::string& out,
                        const PackOptions& options);

// The picture that slot `slot` (an index into Manifest::slots, which has a picture) holds now;
// nullopt for the one it was unpacked with. A picture that hashes as the manifest says is
// unchanged too; an added slot must be given one. PackManifest above reads each picture's
// file; a program that edits a file gives the pictures from memory. May be asked more than
// once for a slot.
using PictureSource = std::function<std::optional<DecodedImage>(std::size_t slot)>;

// PackManifest on a manifest in memory, with the pictures from `pictures`: every step after
// reading the manifest and the picture files is the same.
PackResult PackManifest(const Manifest& manifest, const PictureSource& pictures,
                        const std::string& out, const PackOptions& options);

} // namespace morvane
