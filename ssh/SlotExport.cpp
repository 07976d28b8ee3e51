#include "SlotExport.h"

#include "support/Errors.h"
#include "support/Platform.h"

#include <algorithm>
#include <iterator>

namespace morvane {

std::string TrimmedSlotName(const SSHContainer& container, std::int32_t slotNumber) {
    std::string name =
        SlotNameText(container.entries.at(static_cast<std::size_t>(slotNumber - 1)).name);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

namespace {
void WriteWhole(const std::string& path, std::span<const std::uint8_t> data, ExportResult& result) {
    platform::OutputFile file(path);
    if (file.isOpen())
        file.write(data.data(), data.size());
    if (file.close())
        ++result.filesWritten;
    else
        result.failures.push_back(path + ": " + file.error());
}

// The trimmed output path of a slot without its extension: ".raw" is cut off again.
std::string StemOf(const std::vector<std::string>& rawPaths, std::int32_t r) {
    const std::string& p = rawPaths.at(static_cast<std::size_t>(r - 1));
    return p.substr(0, p.size() - 4);
}

bool HasPicture(const SSHContainer& c, std::int32_t r) {
    return c.layout == SSHLayout::Strict ||
           c.chains.at(static_cast<std::size_t>(r - 1))->image >= 0;
}

// Why a slot of a general file that should hold a picture does not: its chain broke before
// the picture record. Empty for a whole chain (a palette-only or text-only slot writes
// nothing and is no fault).
std::string BrokenChain(const SSHContainer& c, std::int32_t r) {
    if (c.layout == SSHLayout::Strict || HasPicture(c, r))
        return {};
    const std::string problem = SlotProblem(c, r);
    if (problem.empty())
        return {};
    return SlotImageError(c.path, std::nullopt, "slot " + std::to_string(r) + ": " + problem)
        .what();
}
} // namespace

namespace {
// Runs one step per slot with the progress and the stop of the exports.
template <typename Step>
ExportResult ForEachSlot(const std::vector<std::int32_t>& slotNumbers, ProgressSink* progress,
                         Step step) {
    ExportResult result;
    if (progress)
        progress->setMaximum(ProgressBar::Slots, static_cast<int>(slotNumbers.size()));
    for (std::int32_t r : slotNumbers) {
        if (progress && progress->cancelled()) {
            result.cancelled = true;
            break;
        }
        step(r, result);
        ++result.slotsDone;
        if (progress)
            progress->setValue(ProgressBar::Slots, result.slotsDone);
    }
    return result;
}
} // namespace

ExportResult ExportSlotsRaw(const SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers, ProgressSink* progress) {
    const std::vector<std::string> paths = SlotOutputPaths(container, folder, ".raw", true);
    const bool strict = container.layout == SSHLayout::Strict;
    return ForEachSlot(slotNumbers, progress, [&](std::int32_t r, ExportResult& result) {
        if (std::string why = BrokenChain(container, r); !why.empty()) {
            result.failures.push_back(std::move(why));
            return;
        }
        const std::string stem = StemOf(paths, r);
        const auto image = SlotImageBytes(container, r);
        const auto palette = SlotPaletteBytes(container, r);
        // Each file replaces whatever had its name, so that neither keeps an old tail.
        try {
            if (strict || HasPicture(container, r))
                WriteWhole(stem + ".raw", image, result);
            if (strict || container.chains.at(static_cast<std::size_t>(r - 1))->palette >= 0)
                WriteWhole(stem + ".pal", palette, result);
        } catch (const std::exception& e) {
            // Memory for the file's name or a failure of the platform: this slot's alone.
            result.failures.push_back(SlotImageError(container.path, std::nullopt,
                                                     "slot " + std::to_string(r) + ": " +
                                                         stem + ".raw not written: " + e.what())
                                          .what());
        }
    });
}

ExportResult ExportSlotsImage(const SSHContainer& container, const std::string& folder,
                              const std::vector<std::int32_t>& slotNumbers, ImageFormat format,
                              ProgressSink* progress) {
    const std::vector<std::string> paths =
        SlotOutputPaths(container, folder, FormatExtension(format), true);
    // Only a BMP file needs the header template.
    const BmpTemplate bmpTemplate = format == ImageFormat::Bmp ? LoadBmpTemplate() : BmpTemplate{};
    return ForEachSlot(slotNumbers, progress, [&](std::int32_t r, ExportResult& result) {
        if (std::string why = BrokenChain(container, r); !why.empty()) {
            result.failures.push_back(std::move(why));
            return;
        }
        if (!HasPicture(container, r))
            return;
        // Every failure of the slot is its own (SaveSlotImage catches them).
        const WriteOutcome outcome = SaveSlotImage(
            container, r, paths.at(static_cast<std::size_t>(r - 1)), format, bmpTemplate);
        if (!outcome.written) {
            result.failures.push_back(outcome.error);
            return;
        }
        ++result.filesWritten;
        if (!outcome.note.empty())
            result.notes.push_back(outcome.note);
    });
}

ExportResult ExportSlotsBMP(const SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers, ProgressSink* progress) {
    return ExportSlotsImage(container, folder, slotNumbers, ImageFormat::Bmp, progress);
}

namespace {
// A part of a run shown on the whole run's progress: its slot values follow those done before.
class PartProgress final : public ProgressSink {
  public:
    PartProgress(ProgressSink& whole, int before) : whole_(whole), before_(before) {}
    void setMaximum(ProgressBar, int) override {}
    void setValue(ProgressBar bar, int value) override { whole_.setValue(bar, before_ + value); }
    void setLabel(ProgressBar bar, const std::string& text) override { whole_.setLabel(bar, text); }
    void show() override {}
    bool cancelled() const override { return whole_.cancelled(); }

  private:
    ProgressSink& whole_;
    int before_;
};
} // namespace

ExportResult ExportLoadingSlots(SSHContainer& container, const std::string& folder,
                                const std::vector<std::int32_t>& slotNumbers,
                                const SlotExporter& exporter, ProgressSink* progress,
                                ExportKind kind) {
    constexpr std::int64_t kPartBytes = std::int64_t{8} << 20;
    ExportResult all;
    if (progress)
        progress->setMaximum(ProgressBar::Slots, static_cast<int>(slotNumbers.size()));
    // The slots past the output bound are the last ones chosen; the others are written first.
    const std::vector<bool> past =
        PastOutputBound(container, slotNumbers,
                        kind == ExportKind::Png ? ImageFormat::Png : ImageFormat::Bmp,
                        kind == ExportKind::Raw);
    const std::size_t within =
        static_cast<std::size_t>(std::find(past.begin(), past.end(), true) - past.begin());
    std::size_t next = 0;
    while (next < within) {
        // A part holds at least one slot, and then as many as fit in a few MB.
        std::vector<std::int32_t> part;
        std::int64_t bytes = 0;
        while (next < within) {
            const std::int64_t b = SlotDataBytes(container, slotNumbers[next]);
            if (!part.empty() && bytes + b > kPartBytes)
                break;
            bytes += b;
            part.push_back(slotNumbers[next++]);
        }
        ExportResult r;
        {
            const LoadedSlots held(container, part);
            if (progress) {
                PartProgress shown(*progress, all.slotsDone);
                r = exporter(container, folder, part, &shown);
            } else {
                r = exporter(container, folder, part, nullptr);
            }
        }
        all.filesWritten += r.filesWritten;
        all.slotsDone += r.slotsDone;
        all.failures.insert(all.failures.end(), std::make_move_iterator(r.failures.begin()),
                            std::make_move_iterator(r.failures.end()));
        all.notes.insert(all.notes.end(), std::make_move_iterator(r.notes.begin()),
                         std::make_move_iterator(r.notes.end()));
        if (r.cancelled) {
            all.cancelled = true;
            return all;
        }
    }
    if (within < slotNumbers.size()) {
        const char* extension = kind == ExportKind::Raw ? ".raw" : kind == ExportKind::Png ? ".png" : ".bmp";
        const std::vector<std::string> paths =
            SlotOutputPaths(container, folder, extension, true);
        for (std::size_t i = within; i < slotNumbers.size(); ++i) {
            const std::int32_t r = slotNumbers[i];
            all.failures.push_back(
                OutputBoundText(container, r, paths.at(static_cast<std::size_t>(r - 1))));
            ++all.slotsDone;
        }
        if (progress)
            progress->setValue(ProgressBar::Slots, all.slotsDone);
    }
    return all;
}

} // namespace morvane
