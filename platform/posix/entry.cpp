// Linux entry point: the arguments arrive as UTF-8 and are handed on as UTF-16.
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(utf8ToWide(argv[i]));
    return launcherMain(args);
}
