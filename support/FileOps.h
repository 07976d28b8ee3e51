#pragma once

#include "CommandWords.h" // SplitCommandLine, which ShellAndWait splits its line with

#include <functional>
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

// The folder that holds the running program, without a trailing separator. Tests may point
// it elsewhere with SetProgramFolder.
std::string ProgramFolder();
void SetProgramFolder(std::string folder);

// Where an installed program keeps what it ships. The program folder comes first (a build
// tree, a portable folder that holds everything side by side); then the places relative to
// the parent of the program folder (the installation prefix), so that an installed tree
// stays relocatable. The program folder is the executable's real folder, links resolved.
//
// A data file (bmp_header.bin): programFolder, then PREFIX/share/morvane.
// The path of the first place that holds the file; when none does, the path in
// programFolder, so that a message about the missing file names the usual place.
std::string FindDataFile(std::string_view name, const std::string& programFolder = ProgramFolder());
// A helper program (impbig.exe): programFolder, then PREFIX/libexec/morvane, then
// PREFIX/lib/morvane. FindToolFolder gives the folder that holds it (programFolder when none
// does), FindToolProgram the program's path in that folder.
std::string FindToolFolder(std::string_view name,
                           const std::string& programFolder = ProgramFolder());
std::string FindToolProgram(std::string_view name,
                            const std::string& programFolder = ProgramFolder());

// The folder for the files a run writes for itself (the preview picture, batch files).
// The program folder while it can be written, as on the original platform. An installed
// program folder cannot, and then a per-user folder stands in for it: $XDG_CACHE_HOME/morvane
// (an absolute XDG_CACHE_HOME only), else $HOME/.cache/morvane; %LOCALAPPDATA%\Morvane on
// Windows. That folder is created (owner only) when it is missing. Without any of those
// variables the program folder is given back, and writes there fail as they would anyway.
std::string WorkFolder(const std::string& programFolder = ProgramFolder());

// folder + native separator + name.
std::string JoinPath(std::string_view folder, std::string_view name);

// A file name made from outside text (slot names): every character that a file name on this
// platform cannot hold, and every path separator, becomes "_".
std::string SafeFileName(std::string_view name);

} // namespace morvane
