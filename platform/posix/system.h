// What the POSIX part of a backend asks of the system folder beside it (platform/linux/
// for Linux): the few answers POSIX itself does not give. A new POSIX platform is a
// folder that defines these, and the rest of the backend's files.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace platform::posix {

// Whether a process runs the regular file path right now, as its program or mapped
// into it. The game file must not be replaced or deleted while it runs, as Windows
// refuses too. Linux: looked up in /proc.
bool isRunningProgram(const std::string& path);

// How the game file exe (an absolute path) is started here: the argument vector and the
// variables to set in the environment ("NAME=value"), everything they need prepared.
// Empty argv when it cannot be started here (Linux: a Windows program with no Wine, or
// a Wine prefix that cannot be made). forShortcut: the command a desktop shortcut
// holds, whose programs are looked up when the shortcut is started; nothing prepared.
// setUp: a command run to its end, with the same environment, before the first start
// (Linux: Wine filling a new prefix); empty when there is nothing to set up, and always
// for a shortcut.
struct GameCommand {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::vector<std::string> setUp;
    Status failure;  // why argv is empty
};
GameCommand gameCommand(const std::string& exe, bool forShortcut);

}  // namespace platform::posix
