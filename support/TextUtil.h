#pragma once

// Small text helpers that the core and the tools share; header-only, so that impbig.exe,
// which links no library of the core, can use them too.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// c with A to Z made a to z; every other byte, UTF-8 sequences included, is kept. File names
// and options are compared this way where case does not count.
inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// text with every byte put through AsciiLower.
inline std::string AsciiLower(std::string text) {
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

// The longest start of text that holds at most `bytes` bytes and does not end inside a UTF-8
// sequence.
inline std::string_view CutUtf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    text = text.substr(0, bytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.remove_suffix(1);
    if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0)
        text.remove_suffix(1);
    return text;
}

// Text for a terminal or a one-line message: control characters as \0, \t, \n, \r or \xhh,
// so that no name read from a file can break a line, a column or the terminal's state.
inline std::string ShowControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0) {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace morvane
