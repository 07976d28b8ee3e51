// mrvn convert-ps2-pal: a console-order palette to linear order.

#include "Commands.h"
#include "Terminal.h"

#include "palette/PaletteTools.h"

#include <memory>

namespace morvane::cli {

// The options sit behind a shared_ptr because CLI11 fills them while parsing, after this function
// has returned, and the returned Run reads them later still.
Run AddConvertPS2Pal(CLI::App& program) {
    struct Options {
        std::string source, target;
        bool keepRB = false;
    };
    auto o = std::make_shared<Options>();
    auto* convert = program.add_subcommand(
        "convert-ps2-pal", "Convert a PS2 EA palette (256 colours) to linear order, red and blue "
                           "exchanged; the target is always 1024 bytes");
    convert->add_option("SRC", o->source, "Source RGBA palette")->required();
    convert->add_option("DST", o->target, "Target file")->required();
    convert->add_flag("--keep-rb", o->keepRB, "Keep red and blue where they are");
    convert->footer("Example: mrvn convert-ps2-pal clut.pal linear.pal");
    return [o] {
        InstallStopHandler();
        // With --keep-rb the last argument is 0; otherwise -1 asks for the exchange of red and
        // blue that the help names.
        const int status = OutcomeStatus(ConvertPal(o->source, o->target, o->keepRB ? 0 : -1));
        if (status != kOk)
            return status;
        // The source is judged only once the conversion has worked, and a warning leaves the
        // status at kOk.
        if (const std::string warning = PaletteSourceWarning(o->source, PaletteTool::ConvertPS2);
            !warning.empty())
            Report(warning);
        Summary("256 colours in linear order written to " + o->target);
        return status;
    };
}

} // namespace morvane::cli
