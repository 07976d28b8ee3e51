#include "BmpTemplate.h"

#include "support/Bytes.h"
#include "support/Errors.h"
#include "support/FileOps.h"
#include "support/Platform.h"

namespace morvane {

std::string BmpTemplatePath() {
    return FindDataFile("bmp_header.bin");
}

BmpTemplate LoadBmpTemplate(const std::string& path) {
    BmpTemplate t;
    try {
        platform::InputFile file(path);
        std::size_t n = file.readAt(0, t.bytes.data(), t.bytes.size());
        if (n < t.bytes.size())
            throw TemplateError(path, std::nullopt,
                                "BMP header template holds " + std::to_string(n) +
                                    " bytes; 54 are needed");
    } catch (const FileAccessError& e) {
        throw TemplateError(path, std::nullopt, "BMP header template: " + e.reason());
    }
    return t;
}

std::array<std::uint8_t, 54> PatchBmpHeader(const BmpTemplate& bmpTemplate, std::int32_t width,
                                            std::int32_t height, std::int64_t pixelBytes) {
    std::array<std::uint8_t, 54> head = bmpTemplate.bytes;
    WriteU32LE(head.data() + 2, static_cast<std::uint32_t>(kBmpDataOffset + pixelBytes));
    WriteU32LE(head.data() + 18, static_cast<std::uint32_t>(width));
    WriteU32LE(head.data() + 22, static_cast<std::uint32_t>(-height));
    WriteU32LE(head.data() + 34, static_cast<std::uint32_t>(pixelBytes));
    return head;
}

} // namespace morvane
