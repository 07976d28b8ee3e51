#pragma once

// Splitting a command line or a batch line into words, as the batch runner and ShellAndWait
// both do. Below FileOps and the batch runner: it needs neither.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Words of a command line: blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The word scanner under SplitCommandLine and the batch lines: blanks (space, tab, CR, LF)
// separate words, double quotes group and are dropped, and "" is an empty word. Outside quotes
// each character of `breaks` ends the word before it as a blank does, and is then handed to
// onBreak. A command line has no breaks; a batch line breaks at ">" for its output file.
void ScanWords(std::string_view line, std::string_view breaks,
               const std::function<void(std::string&& word)>& onWord,
               const std::function<void(char)>& onBreak = {});

} // namespace morvane
