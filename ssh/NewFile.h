#pragma once

// A new SSH/FSH file made from a folder of pictures: one slot a picture, all in one pixel type.
//
// Layout written (all numbers little-endian, as the modding notes on SHPI/SHPS describe it):
//   header     "SHPI" or "SHPS", u32 size of the whole file, u32 entry count, 4-byte
//              directory id ("G354" in SHPI files as PC games ship them, "G359" in SHPS files
//              as PS2 games do)
//   directory  count x (4-byte name, u32 offset of the slot)
//   slot       a chain of records: the picture (16-byte header: id, u24 distance to the next
//              record or 0 for the last, u16 width, u16 height, four u16 words, all 0 here),
//              then for an indexed type its palette record (id 0x21 in SHPS, 0x2A in SHPI,
//              width = colours, height 1), then for a stem longer than four characters a
//              long-name record: id 0x70, u24 size 0, the name and a NUL (4-byte header only).
//              Each record starts on a 16-byte boundary; so does every slot.
// A ".qfs" file is the same SHPI file packed with RefPack (header 10 FB, no size prefix).

#include "DecodedImage.h"
#include "PixelFormats.h"
#include "support/Bytes.h"
#include "support/Errors.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// What the new file is: its extension decides.
enum class NewFileKind { Fsh /*SHPI*/, Qfs /*SHPI packed with RefPack*/, Ssh /*SHPS*/ };

// ".fsh", ".qfs" or ".ssh" at the end of path (case ignored); nullopt for any other.
std::optional<NewFileKind> NewFileKindOfPath(std::string_view path);

// The pixel types a new file can be written in, by the names people use for them.
enum class NewPixelType {
    Bits4,
    Bits8,
    Rgb565,
    Argb1555,
    Argb4444,
    Bits24,
    Bits32,
    Dxt1,
    Dxt3,
    Dxt5
};

// "4-bit", "8-bit", "5:6:5", "1:5:5:5", "4:4:4:4", "24-bit", "32-bit", "DXT1", "DXT3", "DXT5"
// (case ignored; "4bit", "565", "rgb565", "argb1555", "argb4444", "24bit", "32bit" too);
// nullopt for any other word.
std::optional<NewPixelType> ParseNewPixelType(std::string_view word);
std::string NewPixelTypeName(NewPixelType type);

// The record id of the type in a file of that kind; nullopt where the family has no such
// type (SHPS holds no 5:6:5, 4:4:4:4 or DXT; its only 16-bit kind is 1:5:5:5).
std::optional<std::uint8_t> NewPixelTypeId(NewFileKind kind, NewPixelType type);

// One picture of the new file.
struct NewPicture {
    std::string stem;   // its file name without the extension (UTF-8): the slot's name
    std::string source; // the file it came from, for messages
    DecodedImage image; // RGBA or indexed
};

// Bad input for a new file: no pictures, a picture the type cannot take, a name that cannot
// be stored, a file beyond what the format's fields hold. It names the picture (or the folder
// or output file) and what is wrong.
class NewFileError : public MorvaneError {
  public:
    using MorvaneError::MorvaneError;
};

// The longest stem a 0x70 record is given: longer names are refused.
inline constexpr std::size_t kMaxLongName = 255;

// The bytes of the new file (a ".qfs" already packed). Slot names are the first four bytes
// of each stem (padded with NUL when shorter); a longer stem is also stored whole in a 0x70
// record. Indexed types: a picture of more colours than the type holds (16, 256, alpha
// counted) is quantized; one that fits is stored exactly. Every picture gets `mipmaps` smaller
// levels (fewer where it is small: none after 1 x 1), made as MakeMipmaps makes them. Throws
// NewFileError.
ByteBuffer BuildNewFile(const std::vector<NewPicture>& pictures, NewFileKind kind,
                        NewPixelType type, int mipmaps = 0);

// The records of one slot as a new file lays them out, from offset 0 of the slot (every record
// on a 16-byte boundary, the slot padded to one; each record's 24-bit field says where the next
// starts, the last one's is 0): the picture in `type` with up to `mipmaps` smaller levels, its
// palette for an indexed type, then a 0x70 record with `longName` and a NUL when it is not
// empty. For a slot added to an existing file. Throws NewFileError naming `who`.
ByteBuffer NewSlotBytes(const DecodedImage& image, NewFileKind kind, NewPixelType type,
                        std::span<const std::uint8_t> longName, int mipmaps,
                        const std::string& who);

// One line of the check after writing.
struct SlotCheck {
    std::string name; // the slot's name, long name when it has one
    std::string type; // "32-bit", "DXT1", ...
    std::int32_t width = 0, height = 0;
    bool exact = false;         // every pixel as in the picture
    std::optional<double> psnr; // PicturePsnrDb, for types that may change pixels; nullopt
                                // when they came back exactly (infinite)
    std::string problem;        // why the slot does not hold its picture; empty when it does
};

// The least PSNR (PicturePsnrDb) that a slot whose type cannot hold its picture exactly must
// reach for pack to write the file, unless told otherwise (--min-psnr). MINPSNR_DOC
inline constexpr double kMinPsnr = 20.0;

// What a slot below the least PSNR says: its type, the PSNR reached, the one required and the
// option that lowers it.
std::string PsnrShortfall(double psnr, double minPsnr, const std::string& type);

// Reads `file` (the bytes just written, under `name` for messages) with the program's own
// reader and compares every slot with its picture: lossless types must give every pixel back
// (for indexed types: the picture's colours as quantized when it had more than the type holds,
// which counts as lossy), lossy ones at least `minPsnr`. One entry per picture, in order.
std::vector<SlotCheck> CheckNewFile(const ByteBuffer& file, const std::string& name,
                                    const std::vector<NewPicture>& pictures, NewPixelType type,
                                    double minPsnr = kMinPsnr);

// PSNR in dB between two pictures of one size: over R, G and B weighted by alpha (a colour
// counts as much as it shows) and A; nullopt when every pixel is equal, 99 when they differ
// only in the colour of fully transparent pixels.
std::optional<double> PicturePsnrDb(const DecodedImage& a, const DecodedImage& b);

// A folder of pictures made into a new file: what pack does with a folder.
struct NewFileReport {
    NewFileKind kind = NewFileKind::Fsh;
    std::vector<SlotCheck> slots; // one a picture, in slot order
    std::uint64_t bytes = 0;      // of the file written
    int skipped = 0;              // files of the folder that are no PNG or BMP picture
};

// Takes every PNG and BMP file of `folder` (not its subfolders; ".png" and ".bmp" with case
// ignored) in the order of their names with A-Z folded to a-z, ties broken by the bytes; reads
// them, builds the file of the kind that `output`'s extension names, checks it
// (CheckNewFile) and only then writes it atomically. An output that exists is replaced only
// with `replace`. Throws NewFileError, PictureFileError or FileAccessError, and then writes
// nothing.
// Every slot gets `mipmaps` smaller levels (BuildNewFile); a lossy slot below `minPsnr` is an
// error (CheckNewFile).
NewFileReport PackPictureFolder(const std::string& folder, const std::string& output,
                                NewPixelType type, bool replace, int mipmaps = 0,
                                double minPsnr = kMinPsnr);

} // namespace morvane
