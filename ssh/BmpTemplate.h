#pragma once

// The 54-byte header that every 8-bit BMP file of this program starts from, read from a
// template file shipped beside the program, and the fields a writer patches into it.

#include <array>
#include <cstdint>
#include <string>

namespace morvane {

// Bytes before the pixels of an 8-bit BMP: the 54-byte header and 256 palette entries.
inline constexpr std::size_t kBmpDataOffset = 54 + 1024;

// The 54 bytes of a BMP file and information header that every written BMP starts from.
struct BmpTemplate {
    std::array<std::uint8_t, 54> bytes{};
};

// Path of the header template: beside the program, else in the installed data folder.
std::string BmpTemplatePath();
// Reads the template; throws TemplateError when it is missing, unreadable or short.
BmpTemplate LoadBmpTemplate(const std::string& path = BmpTemplatePath());

// The template with the fields of an 8-bit file patched: file size (54 + 1024 palette bytes +
// pixelBytes), width, height stored negated (rows top to bottom) and image size (pixelBytes).
std::array<std::uint8_t, 54> PatchBmpHeader(const BmpTemplate& bmpTemplate, std::int32_t width,
                                            std::int32_t height, std::int64_t pixelBytes);

} // namespace morvane
