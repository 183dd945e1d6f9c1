// The uninstall job: the game file first (a running game stops everything here), then
// best effort for the rest.
#include <new>

#include "core/diagnostic_log.h"
#include "core/reports.h"
#include "core/state.h"
#include "install/jobs.h"
#include "install/shortcuts.h"
#include "install/version_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "update/part_cache.h"

namespace {

// Best effort: what could not be deleted is only logged; what was not there, not even that.
void deleteLogged(const std::u16string& path) {
    if (path.empty()) return;
    const platform::Status deleted = platform::deleteFile(path);
    if (deleted.kind() != platform::FailureKind::NotFound)
        logEvent([&] { return "delete " + loggable(path); }, deleted);
}

void uninstallJob(const std::u16string& installDir, bool noRegistry, bool& gameRemoved) {
    // An empty folder would make every path below one in the root of the drive: there
    // is no installation there to remove, and nothing is touched.
    if (installDir.empty()) {
        logEvent("uninstall: no folder, nothing to remove");
        reportJobSuccess();
        return;
    }
    const std::u16string exe = gameExePath(installDir);
    if (platform::pathKind(exe) == platform::PathKind::File) {
        const platform::Status deleted = platform::deleteFile(exe);
        logEvent([&] { return "uninstall: delete " + loggable(exe); }, deleted);
        if (!deleted) {
            logEvent("uninstall failed");
            reportJobFailure(u"Das Spiel läuft gerade – bitte erst beenden.");
            return;
        }
    }
    gameRemoved = true;
    launcherState.workerProgress.exchange(0.6f);

    deleteLogged(versionFilePath(installDir));
    deleteLogged(installDir + platform::kPathSep + u"vantor_log.txt");
    platform::removeEmptyFolder(installDir);
    // With the game gone, so is what was set up to start it (Linux: the Wine prefix,
    // into the trash, saves and all). It is neither a shortcut nor the registry, so
    // --noreg does not keep it.
    if (const std::string runtime = platform::removeUnusedGameRuntime(); !runtime.empty())
        logEvent([&] { return "uninstall: " + runtime; });
    // Parts of an unfinished download go with the game.
    removePartCache(partCacheFolder());

    if (!noRegistry) {
        deleteLogged(desktopShortcutPath());
        deleteLogged(startMenuShortcutPath());
        logEvent("registry: delete the key", platform::deleteRegistryTree(kRegistryKey));
    }
    logEvent("uninstall: done");
    reportJobSuccess();
}

}  // namespace

void runUninstallJob(std::u16string installDir, bool noRegistry) {
    bool gameRemoved = false;
    try {
        uninstallJob(installDir, noRegistry, gameRemoved);
    } catch (const std::bad_alloc&) {
        // Only path texts are allocated. Once the game is gone the rest is best effort.
        if (gameRemoved)
            reportJobSuccess();
        else
            reportJobFailure(u"Das Spiel läuft gerade – bitte erst beenden.");
    }
}
