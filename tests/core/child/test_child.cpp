// A small program that the tests start as a child process, the same on every system:
//   test_child echo WORD...   prints the words, one blank between them, and a line end ("\n"
//                             on every system: standard output is not in text mode)
//   test_child touch FILE     creates FILE (empty) when it is missing
//   test_child exit N         ends with exit code N
//   test_child sleep N        waits N seconds, then ends with exit code 0
// Anything else ends with exit code 2.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "echo") == 0) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        for (int i = 2; i < argc; ++i)
            std::printf(i > 2 ? " %s" : "%s", argv[i]);
        std::printf("\n");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0) {
        std::FILE* f = std::fopen(argv[2], "ab");
        if (!f)
            return 1;
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
    return 2;
}
