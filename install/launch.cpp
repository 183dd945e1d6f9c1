/*
 * Asks the platform to start the game, logs the result and records the folders the start made; a
 * failed status maps to one of two lines for the window.
 */
#include "install/launch.h"

#include "base/diagnostic_log.h"
#include "install/made_folders.h"
#include "platform/process.h"

platform::Status startGame(const std::u16string& exe, const std::u16string& folder) {
    const platform::Status started = platform::startProgram(exe, folder);
    logEvent([&] { return "start the game " + loggable(exe); }, started);
    recordMadeFolders();  // Linux: the Wine prefix's folder
    return started;
}

const char16_t* gameStartFailureText(const platform::Status& failed) {
    return failed.kind() == platform::FailureKind::NoWine ? kNoWine : kLaunchFailed;
}
