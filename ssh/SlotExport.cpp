#include "SlotExport.h"

#include "support/Platform.h"

namespace morvane {

std::string TrimmedSlotName(const SSHContainer& container, std::int32_t slotNumber) {
    std::string name =
        SlotNameText(container.entries.at(static_cast<std::size_t>(slotNumber - 1)).name);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

namespace {
void WriteWhole(const std::string& path, const ByteBuffer& data, ExportResult& result) {
    platform::OutputFile file(path);
    if (file.isOpen())
        file.write(data.data(), data.size());
    if (file.close())
        ++result.filesWritten;
    else
        result.failures.push_back(path + ": " + file.error());
}
} // namespace

ExportResult ExportSlotsRaw(const SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers) {
    ExportResult result;
    for (std::int32_t r : slotNumbers) {
        const std::string name = TrimmedSlotName(container, r);
        const auto& slot = container.slots.at(static_cast<std::size_t>(r - 1));
        const std::string raw = SlotOutputPath(folder, container.fileName, name, ".raw");
        const std::string pal = SlotOutputPath(folder, container.fileName, name, ".pal");
        // Each file is deleted before it is created, so that neither keeps an old tail.
        WriteWhole(raw, slot.image.data, result);
        WriteWhole(pal, slot.palette.data, result);
    }
    return result;
}

ExportResult ExportSlotsBMP(SSHContainer& container, const std::string& folder,
                            const std::vector<std::int32_t>& slotNumbers) {
    ExportResult result;
    for (std::int32_t r : slotNumbers) {
        const std::string path =
            SlotOutputPath(folder, container.fileName, TrimmedSlotName(container, r), ".bmp");
        WriteOutcome outcome = SaveSlotBMP(container, r, path);
        if (outcome.written)
            ++result.filesWritten;
        else
            result.failures.push_back(outcome.error);
    }
    return result;
}

} // namespace morvane
