#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Folder part of a path, without a trailing separator: the text before the last "\", or,
// when there is no backslash at all, before the last "/". A lone name without a dot counts
// as a folder and comes back unchanged; a lone name with a dot has no folder part.
std::string GetFolderPart(std::string_view path);

// File-name part of a path: trailing blanks and one trailing NUL removed, then everything
// after the last "\" (or, when there is none, the last "/").
std::string GetFilePart(std::string_view path);

// Short form of an existing path. Systems without short names give an existing path back
// unchanged; a path that does not exist gives the empty text.
std::string GetShortName(const std::string& path);

// Splits a command line into words (blanks separate, double quotes group and are dropped),
// starts the program named by the first word and waits until it has ended. A program whose
// name ends in ".bat" (any case) is run by the batch runner. Returns false when the program
// cannot be started.
bool ShellAndWait(const std::string& commandLine);

// Words of a command line: blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The folder that holds the running program, without a trailing separator. Tests may point
// it elsewhere with SetProgramFolder.
std::string ProgramFolder();
void SetProgramFolder(std::string folder);

// folder + native separator + name.
std::string JoinPath(std::string_view folder, std::string_view name);

// A file name made from outside text (slot names): every character that a file name on this
// platform cannot hold, and every path separator, becomes "_".
std::string SafeFileName(std::string_view name);

} // namespace morvane
