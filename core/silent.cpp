#include "core/silent.h"

#include <utility>

#include "core/state.h"
#include "install/jobs.h"
#include "update/key_slot.h"
#include "update/server_address.h"

int32_t silentExitCode() {
    if (launcherState.workerMessage.empty()) return 0;
    switch (launcherState.jobPhase.load()) {
        case JobPhase::Downloading:
            return 3;
        case JobPhase::Unpacking:
            return 4;
        default:
            return 1;
    }
}

int32_t runSilentInstall() {
    LauncherState& s = launcherState;
    // A failed fetch is no error here: the job then runs with the empty manifest.
    if (!updateServerUrl().empty()) applyManifest(fetchManifest());
    // A signed manifest older than the installed game is an old release served again:
    // it never replaces the newer game, and there is nothing to do.
    if (hasUpdateKey() && s.remoteManifest.loaded && s.remoteManifest.version < s.installedVersion) return 0;
    Manifest manifest = manifestWins() ? s.remoteManifest : Manifest{};
    // On this thread, without startJob: no window, no desktop shortcut.
    runInstallJob(s.installDir, false, s.noRegistry, std::move(manifest));
    return silentExitCode();
}
