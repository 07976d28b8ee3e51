// libFuzzer target: any bytes as an SSH file must give a container or a clean error, and
// every slot of a container must encode as a BMP.
#include "ssh/SHPMod.h"
#include "support/Errors.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/morvane-fuzz-" + std::to_string(::getpid()) + ".ssh";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    morvane::SSHContainer c;
    try {
        morvane::ReadSSH(path, c);
    } catch (const morvane::MorvaneError&) {
        return 0;
    }
    morvane::BmpTemplate t;
    for (std::int32_t i = 1; i <= c.count; ++i)
        (void)morvane::EncodeSlotBMP(c, i, t);
    return 0;
}
