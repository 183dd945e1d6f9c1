// Starting the installed game.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// Starts the program file exe with no arguments, in workingDir, with the launcher's
// environment and no inherited handles; does not wait for it. A failure when it could
// not be started. On Linux a Windows program file is started through Wine, in a Wine prefix
// of the launcher's own (see platform/linux/game_runner.h).
Status startProgram(const std::u16string& exe, const std::u16string& workingDir);

// Removes what the launcher set up beside the game to start it, when nothing runs from
// it and it holds nothing of the player's: on Linux the Wine prefix the launcher made.
// Windows starts the game itself and nothing is set up. Best effort, never reported.
void removeUnusedGameRuntime();

}  // namespace platform
