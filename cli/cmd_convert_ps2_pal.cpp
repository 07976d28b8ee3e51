// mrvn convert-ps2-pal: a console-order palette to linear order.

#include "Commands.h"
#include "Terminal.h"

#include "palette/PaletteTools.h"

#include <memory>

namespace morvane::cli {

Run AddConvertPS2Pal(CLI::App& program) {
    struct Options {
        std::string source, target;
        bool keepRB = false;
    };
    auto o = std::make_shared<Options>();
    auto* convert = program.add_subcommand(
        "convert-ps2-pal",
        "Convert a PS2 EA palette to linear order (1024 bytes), red and blue exchanged");
    convert->add_option("SRC", o->source, "Source RGBA palette")->required();
    convert->add_option("DST", o->target, "Target file")->required();
    convert->add_flag("--keep-rb", o->keepRB, "Keep red and blue where they are");
    convert->footer("Example: mrvn convert-ps2-pal clut.pal linear.pal");
    return [o] {
        InstallStopHandler();
        return OutcomeStatus(ConvertPal(o->source, o->target, o->keepRB ? 0 : -1));
    };
}

} // namespace morvane::cli
