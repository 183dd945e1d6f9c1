// Linux entry point: the arguments arrive as UTF-8 and are handed on as UTF-16.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(utf8ToWide(argv[i]));
    // Leave without running static destructors: a detached worker may still be writing
    // to the launcher state when the window closes during a job.
    std::_Exit(launcherMain(args));
}
