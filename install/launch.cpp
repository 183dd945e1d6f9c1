#include "install/launch.h"

#include "core/diagnostic_log.h"
#include "core/state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window.h"

void launchGame() {
    LauncherState& s = launcherState;
    const std::u16string exe = gameExePath(s.installDir);
    // What another user could have put there is not started as the player's game.
    for (const std::u16string& path : {s.installDir, exe}) {
        const std::string why = platform::controlledByOthers(path);
        if (!why.empty()) {
            logEvent([&] { return "start the game: " + loggable(path) + " " + why + ", not started"; });
            s.statusText = kLaunchFailed;
            s.resultBanner = ResultBanner::Error;
            return;
        }
    }
    const platform::Status started = platform::startProgram(exe, s.installDir);
    logEvent([&] { return "start the game " + loggable(exe); }, started);
    if (started) {
        // The launcher neither waits for the game nor watches it.
        platform::destroyWindow(s.mainWindow);
        return;
    }
    s.statusText = kLaunchFailed;
    s.resultBanner = ResultBanner::Error;
}
