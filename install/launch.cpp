#include "install/launch.h"

#include "core/diagnostic_log.h"
#include "core/jobs.h"
#include "core/state.h"
#include "install/made_folders.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

void startNow(const std::u16string& exe) {
    LauncherState& s = launcherState;
    const platform::Status started = platform::startProgram(exe, s.installDir);
    logEvent([&] { return "start the game " + loggable(exe); }, started);
    recordMadeFolders();  // Linux: the Wine prefix's folder
    if (started) {
        // The launcher neither waits for the game nor watches it.
        platform::destroyWindow(s.mainWindow);
        return;
    }
    s.statusText = started.kind() == platform::FailureKind::NoWine ? kNoWine : kLaunchFailed;
    s.resultBanner = ResultBanner::Error;
}

}  // namespace

void launchGame() {
    LauncherState& s = launcherState;
    if (s.gameSetUpRunning) return;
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
    // Wine takes some seconds to fill a new prefix: the window says so meanwhile, rather
    // than vanishing long before the game shows.
    if (platform::gameStartNeedsSetUp(exe) && startGameSetUp(exe)) {
        logEvent("start the game: Wine sets up the prefix first");
        s.statusText = kSettingUpWine;
        s.resultBanner = ResultBanner::None;
        return;
    }
    startNow(exe);
}

void finishGameStart() {
    LauncherState& s = launcherState;
    s.gameSetUpRunning = false;
    logEvent("start the game: set-up", s.gameSetUpResult);
    startNow(gameExePath(s.installDir));
}
