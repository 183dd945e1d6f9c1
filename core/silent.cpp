#include "core/silent.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/diagnostic_log.h"
#include "core/reports.h"
#include "core/state.h"
#include "install/job.h"
#include "install/self_update.h"
#include "install/version_file.h"
#include "platform/http.h"
#include "update/download.h"
#include "update/http.h"
#include "update/server_address.h"

int32_t silentExitCode() {
    if (launcherState.workerMessage.empty()) return 0;
    switch (launcherState.job.phase.load()) {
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
    // The manifest, its signature and the parts over the same kept-alive connections.
    platform::HttpSession connections;
    // While the manifest comes: the installed game is hashed for a patch, and the parts'
    // other connections are set up.
    std::optional<InstalledGameDigest> installed;
    installed.emplace(s.installDir);
    std::unique_ptr<ConnectionsAhead> ahead;
    if (!updateServerUrl().empty())
        ahead = std::make_unique<ConnectionsAhead>(connections, updateServerUrl() + u"/manifest.txt", kPartsInFlight - 1);
    // A failed fetch is no error here: the job then runs with the empty manifest.
    if (!updateServerUrl().empty()) applyManifest(fetchManifest(connections));
    // A newer launcher first: it does the whole job, and its exit code is this one's, so
    // that a script sees the result of the whole install.
    if (std::unique_ptr<PreparedLauncher> prepared = prepareLauncherUpdate(s.remoteManifest, connections)) {
        // Nothing of this launcher's still reads the game file while the new one may
        // replace it (Windows refuses to move over a file another program reads).
        installed.reset();
        ahead.reset();
        platform::StartedProgram next;
        if (startPreparedLauncher(*prepared, {}, next)) {
            const int code = next.wait();
            logEvent([&] { return "launcher: the new launcher ended with code " + std::to_string(code); });
            return code < 0 ? 1 : code;
        }
    }
    // With a key, nothing older than the installed game is installed (a signed manifest
    // older than it is an old release served again), and a game of unknown version only
    // gets a release the server signed. There is nothing to do then.
    if (keyKeepsInstalledGame()) {
        logEvent([&] {
            const std::string offered = std::to_string(availableVersion());
            return s.installedVersion == kUnknownInstalledVersion
                       ? "install: the installed game's version cannot be read, the built-in version " + offered +
                             " is not put over it, left as it is"
                       : "install: version " + offered + " is older than the installed " +
                             std::to_string(s.installedVersion) + ", left as it is";
        });
        return 0;
    }
    Manifest manifest = manifestWins() ? s.remoteManifest : Manifest{};
    // On this thread, without startJob: no window, no desktop shortcut.
    reportJobOutcome(runInstallJob(s.job, s.installDir, false, s.noRegistry, std::move(manifest), &connections,
                                   installed ? &*installed : nullptr));
    return silentExitCode();
}
