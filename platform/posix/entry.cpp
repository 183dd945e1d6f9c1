// POSIX entry point: the arguments arrive as bytes, usually UTF-8, and are handed on as
// UTF-16 without loss, so that a folder named in another encoding is the folder used.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/os_text.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(platform::posix::osToWide(argv[i]));
    // --help and --version answer on the terminal and need neither a display nor the
    // player's folders.
    if (const std::string text = commandLineInformation(args); !text.empty()) {
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        std::_Exit(written && std::fflush(stdout) == 0 ? 0 : 1);
    }
    // Leave without running static destructors: a detached worker may still be writing
    // to the launcher state when the window closes during a job.
    std::_Exit(launcherMain(args));
}
