// libFuzzer target for the manifest reader (ParseManifest): any text is either refused with a
// ManifestError that names a field, or read into a manifest that, written out again and read
// back, gives the same text: nothing the reader takes is lost or changed on the way through.

#include "FuzzCheck.h"
#include "ssh/Manifest.h"

#include <cstdint>
#include <string>

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Manifest m;
    try {
        m = ParseManifest(text, "fuzz/m.json");
    } catch (const ManifestError& e) {
        FUZZ_CHECK(!e.pointer().empty() || std::string(e.what()).find(": /: ") != std::string::npos,
                   "a refusal names the field");
        return 0;
    }
    const std::string once = ManifestJson(m);
    Manifest again;
    try {
        again = ParseManifest(once, "fuzz/m.json");
    } catch (const ManifestError&) {
        FUZZ_CHECK(false, "a manifest written by ManifestJson is read back");
    }
    FUZZ_CHECK(ManifestJson(again) == once, "writing and reading a manifest keeps it");
    return 0;
}
