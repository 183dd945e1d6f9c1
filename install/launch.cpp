#include "install/launch.h"

#include "core/state.h"
#include "platform/process.h"
#include "platform/window.h"

void launchGame() {
    LauncherState& s = launcherState;
    if (platform::startProgram(gameExePath(s.installDir), s.installDir)) {
        // The launcher neither waits for the game nor watches it.
        platform::destroyWindow(s.mainWindow);
        return;
    }
    s.statusText = kLaunchFailed;
    s.resultBanner = ResultBanner::Error;
}
