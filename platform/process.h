// Starting the installed game.
#pragma once

#include <string>

namespace platform {

// Starts the program file exe with no arguments, in workingDir, with the launcher's
// environment and no inherited handles; does not wait for it. False when it could not
// be started.
bool startProgram(const std::u16string& exe, const std::u16string& workingDir);

}  // namespace platform
