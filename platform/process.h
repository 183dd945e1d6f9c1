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

// Takes away what the launcher set up beside the game to start it, when nothing runs
// from it: on Linux the Wine prefix the launcher made goes to the player's trash, with
// whatever the player kept in it. Windows starts the game itself and nothing is set up.
// Best effort, never a failure of the job: what became of it, in the diagnostic log's
// words, or empty when there was nothing.
std::string removeUnusedGameRuntime();

}  // namespace platform
