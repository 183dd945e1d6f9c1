// Starting the installed game, which ends the launcher.
#pragma once

inline constexpr const char16_t* kLaunchFailed = u"Das Spiel konnte nicht gestartet werden.";

// Starts the game file in installDir with installDir as its working folder and destroys
// the window; if it cannot be started, the error line says so and the launcher stays.
void launchGame();
