// Process start-up that must happen before any window or thread exists, and the
// launcher itself as the program's entry point sees it.
#pragma once

#include <string>
#include <vector>

// The launcher as the entry point sees it, defined by the core: the platform layer calls
// up into nothing else.

// core/startup.cpp: the entry point hands it the arguments, converted without loss, and
// ends the process with its result.
int launcherMain(const std::vector<std::u16string>& args);

// core/options.cpp: for --help or --version the text to print instead of running (the
// usage in German, or the name and version), ending in a line break; empty for any
// other command line. An entry point with a terminal (POSIX) prints it and ends.
std::string commandLineInformation(const std::vector<std::u16string>& args);

namespace platform {

// Tells the system that the launcher scales itself to the monitor's DPI (uiScale), so
// that the system does not stretch its window. Failures are ignored.
void declareDpiAwareness();

// What the system's shell (shortcuts, dialogs) needs set up on the current thread, for
// as long as this object lives; made before the thread uses them and gone after.
// Windows: the system's component runtime for this thread. Linux: nothing is needed.
class ShellThreadScope {
public:
    ShellThreadScope();
    ShellThreadScope(const ShellThreadScope&) = delete;
    ShellThreadScope& operator=(const ShellThreadScope&) = delete;
    ~ShellThreadScope();

private:
    bool entered_ = false;
};

}  // namespace platform
