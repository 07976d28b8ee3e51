#pragma once

// The viewer's exports of chosen slots: headerless pixel and palette files, or BMP or PNG
// files.

#include "SHPMod.h"
#include "Extract.h"
#include "support/Progress.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane {

// SlotNameText of the slot's entry with trailing blanks removed.
std::string TrimmedSlotName(const SSHContainer& container, std::int32_t slotNumber);

struct ExportResult {
    int filesWritten = 0;
    std::vector<std::string> failures; // "PATH: reason", one per file that was not written
    std::vector<std::string> notes;    // files written with a note (WriteOutcome::note)
    int slotsDone = 0;                 // slots gone through (written, failed or without a picture)
    bool cancelled = false; // progress->cancelled() stopped the export before the next slot
};

// Every export below drives the Slots bar of `progress` when one is given (its maximum the
// number of slots, its value the slots done) and stops before the next slot once
// progress->cancelled() says so; the slot being written is finished first, so no file is left
// half written.

// For each slot number (1-based, in the order given) writes folder/fileName_NAME.raw with the
// image data and folder/fileName_NAME.pal with the palette data, exactly as stored (NAME
// trimmed, and made unique within a file of the general layout, see SlotOutputPaths). A slot
// of the general layout without a picture or without a palette writes only the file it has
// data for. A file that cannot be written is skipped and listed; the others are still written.
ExportResult ExportSlotsRaw(const SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers,
                            ProgressSink* progress = nullptr);

// The same with one folder/fileName_NAME.bmp per slot through SaveSlotBMP. A template failure
// is thrown and stops the export at that slot.
ExportResult ExportSlotsBMP(const SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers,
                            ProgressSink* progress = nullptr);

// BMP or PNG files through SaveSlotImage (a strict file as BMP: exactly ExportSlotsBMP).
// Slots without a picture are left out without a failure. For BMP the template is read
// first (a failure is thrown before any file is written).
ExportResult ExportSlotsImage(const SSHContainer& container, const std::string& folder,
                              const std::vector<std::int32_t>& slotNumbers, ImageFormat format,
                              ProgressSink* progress = nullptr);

// One of the exports above.
using SlotExporter = std::function<ExportResult(const SSHContainer&, const std::string&,
                                                const std::vector<std::int32_t>&, ProgressSink*)>;

// What an exporter writes, for the bound on a file's output.
enum class ExportKind { Raw, Bmp, Png };

// Runs exporter over the slots of a container read with ReadDepth::Stream (or fully): the
// slots' data is read from the container's file a few MB at a time (LoadedSlots) and let go
// after, so that memory stays near the largest slot however many are chosen. The result and
// the progress are those of one run over all the slots. Slots whose files (of `kind`) would
// take the file's output past its bound (PastOutputBound) are refused by name, as failures.
// Throws FileAccessError or SshFormatError when the file can no longer be read as it was.
ExportResult ExportLoadingSlots(SSHContainer& container, const std::string& folder,
                                const std::vector<std::int32_t>& slotNumbers,
                                const SlotExporter& exporter, ProgressSink* progress = nullptr,
                                ExportKind kind = ExportKind::Bmp);

} // namespace morvane
