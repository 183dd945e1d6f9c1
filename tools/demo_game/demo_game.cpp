// A stand-in for the game: shows that it was started, and where, then ends.
//
//   WENDLORF_DEMO_MARKER=FILE  append "started", the working folder and the arguments
//                              to FILE (how tests and the window see the start)
//   WENDLORF_DEMO_SLEEP=S      keep running for S seconds, as a game would
//
// Without a marker it greets on standard output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';

    if (const char* marker = std::getenv("WENDLORF_DEMO_MARKER"); marker && *marker) {
        if (std::FILE* f = std::fopen(marker, "a")) {
            std::fprintf(f, "started\ncwd=%s\n", cwd);
            for (int i = 0; i < argc; ++i) std::fprintf(f, "arg%d=%s\n", i, argv[i]);
            std::fclose(f);
        }
    } else {
        std::printf("Wendlorf-Simulator (Demo) läuft in %s – gute Fahrt!\n", cwd);
    }

    if (const char* sleep = std::getenv("WENDLORF_DEMO_SLEEP"); sleep && *sleep) {
        const double seconds = std::strtod(sleep, nullptr);
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    }
    return 0;
}
