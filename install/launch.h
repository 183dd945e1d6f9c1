// Starting the installed game, which ends the launcher.
#pragma once

inline constexpr const char16_t* kLaunchFailed = u"Das Spiel konnte nicht gestartet werden.";
// Linux: a Windows game and no Wine to start it with.
inline constexpr const char16_t* kNoWine = u"Wine fehlt – bitte das Paket wine installieren.";
// Linux: the first start of a Windows game, while Wine fills its prefix.
inline constexpr const char16_t* kSettingUpWine = u"Wine wird für den ersten Start eingerichtet …";

// Starts the game file in installDir with installDir as its working folder and destroys
// the window; if it cannot be started, the error line says so and the launcher stays.
// A start that first sets up what runs the game (Linux: Wine filling a new prefix) does
// that on a thread of its own while the status line says so; the frame animation then
// calls finishGameStart.
void launchGame();

// Window thread, once the set-up thread is done: starts the game as launchGame does.
void finishGameStart();
