// mrvn flip-rb: red and blue exchanged in every 4-byte entry of a palette file.

#include "Commands.h"
#include "Terminal.h"

#include "palette/PaletteTools.h"
#include "support/Platform.h"

#include <memory>

namespace morvane::cli {

// The parser's options and the returned Run share one Options object, which has to outlive this
// function.
Run AddFlipRB(CLI::App& program) {
    struct Options {
        std::string source, target;
    };
    auto o = std::make_shared<Options>();
    auto* flip = program.add_subcommand(
        "flip-rb", "Exchange red and blue of every 4-byte entry of a palette file");
    flip->add_option("SRC", o->source, "Source RGBA file")->required();
    flip->add_option("DST", o->target, "Target file")->required();
    flip->footer("Example: mrvn flip-rb car.pal car_bgr.pal");
    return [o] {
        InstallStopHandler();
        // A failed exchange returns before the warning and the count, so both speak only of a
        // finished target.
        const int status = OutcomeStatus(SortPal(o->source, o->target));
        if (status != kOk)
            return status;
        if (const std::string warning = PaletteSourceWarning(o->source, PaletteTool::FlipRB);
            !warning.empty())
            Report(warning);
        // The count comes from the size of the target as it is on disk: 1024 bytes make 256
        // entries, and a rest of fewer than 4 bytes is not counted.
        const auto entries = static_cast<int>(platform::FileSize(o->target) / 4);
        Summary(Counted(entries, "entry", "entries") + " written to " + o->target);
        return status;
    };
}

} // namespace morvane::cli
