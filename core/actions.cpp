#include "core/actions.h"

#include <string>
#include <utility>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "core/jobs.h"
#include "core/state.h"
#include "install/folder_picker.h"
#include "install/launch.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/window.h"

void chooseInstallFolder() {
    LauncherState& s = launcherState;
    std::u16string chosen;
    if (!platform::pickFolder(s.mainWindow, kFolderPickerTitle, pickerStartFolder(s.installDir), chosen)) return;
    s.installDir = installFolderFor(std::move(chosen));
    s.resultBanner = ResultBanner::None;
    refreshStatus();
}

namespace {

void startNow(const std::u16string& exe) {
    LauncherState& s = launcherState;
    const platform::Status started = startGame(exe, s.installDir);
    if (started) {
        platform::destroyWindow(s.mainWindow);
        return;
    }
    s.statusText = gameStartFailureText(started);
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
