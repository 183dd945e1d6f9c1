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

// Whether starting exe first sets up what runs it, which takes a while: Linux, a
// Windows program whose Wine prefix Wine has not filled yet (some 10 s on the first
// start). Windows: never, the game runs by itself there.
bool gameStartNeedsSetUp(const std::u16string& exe);

// That set-up, for a thread of its own: returns once it is done (Linux: Wine has filled
// the launcher's prefix) or has run for kGameSetUpLimitMs; startProgram follows. A
// failure only says what went wrong, for the log: the start is tried all the same.
inline constexpr uint32_t kGameSetUpLimitMs = 120000;
Status setUpGameStart(const std::u16string& exe);

// Takes away what the launcher set up beside the game to start it, when nothing runs
// from it: on Linux the Wine prefix the launcher made goes to the player's trash, with
// whatever the player kept in it. Windows starts the game itself and nothing is set up.
// Best effort, never a failure of the job: what became of it, in the diagnostic log's
// words (empty when there was nothing), and whether it went or stayed.
struct GameRuntimeRemoval {
    std::string logged;
    bool removed = false;
};
GameRuntimeRemoval removeUnusedGameRuntime();

}  // namespace platform
