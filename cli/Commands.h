#pragma once
// The table of mrvn's commands. A command is one file, cmd_NAME.cpp, with one function that
// adds its subcommand (options, help, example) to the program and returns what runs it; main
// walks this table in the order of the help text.

#include "Common.h"

namespace morvane::cli {

using AddCommand = Run (*)(CLI::App& program);

Run AddList(CLI::App& program);
Run AddInfo(CLI::App& program);
Run AddUnpack(CLI::App& program);
Run AddUnpackAll(CLI::App& program);
Run AddUnpackBig(CLI::App& program);
Run AddPack(CLI::App& program);
Run AddPackBig(CLI::App& program);
Run AddListBig(CLI::App& program);
Run AddExport(CLI::App& program);
Run AddFlipRB(CLI::App& program);
Run AddConvertPS2Pal(CLI::App& program);
Run AddTestPalette(CLI::App& program);

inline constexpr AddCommand kCommands[] = {
    AddList,    AddInfo,    AddUnpack, AddUnpackAll, AddUnpackBig,     AddPack,
    AddPackBig, AddListBig, AddExport, AddFlipRB,    AddConvertPS2Pal, AddTestPalette,
};

} // namespace morvane::cli
