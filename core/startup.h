// The program's body: common start-up, the command line, and one of the three modes.
#pragma once

#include <string>
#include <vector>

// args[0] is the program path and is never examined. Returns the exit code.
int launcherMain(const std::vector<std::u16string>& args);
