// The launcher's own program file and the program that replaces it: what the launcher
// needs to update itself (install/self_update.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

// The file the running launcher was started from, as an absolute path; empty when the
// system cannot tell. Linux: /proc/self/exe; Windows: the module's file name.
std::u16string ownProgramFile();

// Why the player may not replace the program file path, in the log's words; empty when
// they may. Linux: a file below /usr (but /usr/local), which the package manager keeps;
// one whose permission bits do not let the player write it (the bits count, not root's
// privilege); one in a folder the player cannot write. Windows: a file marked read-only
// (a folder the player cannot write shows when the new file is made beside it).
std::string programFileNotReplaceable(const std::u16string& path);

// A program the launcher started; it goes on by itself when this object goes.
class StartedProgram {
public:
    StartedProgram() = default;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    ~StartedProgram();

    // Waits until the program has ended: its exit code, or -1 when it cannot be told
    // (Linux: also when a signal ended it).
    int wait();

    intptr_t handle = -1;  // Windows: the process handle; Linux: the process id
};

// Starts program as the launcher itself was started: with its command line (Linux: args
// with program in the place of args[0]; Windows: the command line the process got, as
// it came), in its working folder, with its environment and settings (name, value) put
// in, and nothing of the launcher's inherited but the standard descriptors (Linux). A
// failure when it could not be started.
Status startAsThisLauncher(const std::u16string& program, const std::vector<std::u16string>& args,
                           const std::vector<std::pair<std::u16string, std::u16string>>& settings,
                           StartedProgram& started);

// The value of an environment variable, taken out of the launcher's environment so that
// nothing the launcher starts later (the game) sees it; none when it is not set. Only
// before other threads exist.
std::optional<std::u16string> takeEnvironmentValue(const char16_t* name);

}  // namespace platform
