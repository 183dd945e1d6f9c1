#include "install/launch.h"

#include "core/diagnostic_log.h"
#include "core/state.h"
#include "platform/process.h"
#include "platform/window.h"

void launchGame() {
    LauncherState& s = launcherState;
    const std::u16string exe = gameExePath(s.installDir);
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
