// mrvn test-palette: the high-colour test palette.

#include "Commands.h"
#include "Terminal.h"

#include "palette/PaletteTools.h"

#include <memory>

namespace morvane::cli {

// Declares test-palette and returns the closure that builds the palette and writes it to DST once
// the parser has filled the shared string; at three bytes a colour, 2,097,152 colours make the
// 6,291,456 bytes named in the help.
Run AddTestPalette(CLI::App& program) {
    auto target = std::make_shared<std::string>();
    auto* testPal = program.add_subcommand("test-palette",
                                           "Write the high-colour test palette (6,291,456 bytes)");
    testPal->add_option("DST", *target, "Target file")->required();
    testPal->footer("Example: mrvn test-palette test.pal");
    return [target] {
        InstallStopHandler();
        const int status = OutcomeStatus(WriteTestPalette(*target, BuildTestPalette()));
        if (status == kOk)
            Summary("test palette of 2,097,152 colours written to " + *target);
        return status;
    };
}

} // namespace morvane::cli
