// The uninstall job: the game file first (a running game stops everything here), then
// best effort for the rest.
#include <new>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "install/job.h"
#include "install/shortcuts.h"
#include "install/made_folders.h"
#include "install/version_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "update/part_cache.h"

namespace {

// Best effort: what could not be deleted is only logged; what was not there, not even
// that. True when the file went.
bool deleteLogged(const std::u16string& path) {
    if (path.empty()) return false;
    const platform::Status deleted = platform::deleteFile(path);
    if (deleted.kind() != platform::FailureKind::NotFound)
        logEvent([&] { return "delete " + loggable(path); }, deleted);
    return static_cast<bool>(deleted);
}

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr const char16_t* kGameStillRunning = u"Das Spiel läuft gerade – bitte erst beenden.";

// Null when the job succeeded, else its failure text.
const char16_t* uninstallJob(JobProgress& progress, const std::u16string& installDir, bool noRegistry,
                             bool& gameRemoved) {
    // An empty folder would make every path below one in the root of the drive: there
    // is no installation there to remove, and nothing is touched.
    if (installDir.empty()) {
        logEvent("uninstall: no folder, nothing to remove");
        return nullptr;
    }
    // What went and what stayed, for the last line of the log.
    std::vector<std::string> removed, kept;
    const std::u16string exe = gameExePath(installDir);
    if (platform::pathKind(exe) == platform::PathKind::File) {
        const platform::Status deleted = platform::deleteFile(exe);
        logEvent([&] { return "uninstall: delete " + loggable(exe); }, deleted);
        if (!deleted) {
            logEvent("uninstall failed");
            return kGameStillRunning;
        }
        removed.push_back("the game");
    }
    gameRemoved = true;
    progress.fraction.exchange(0.6f);

    deleteLogged(versionFilePath(installDir));
    deleteLogged(installDir + platform::kPathSep + u"vantor_log.txt");
    platform::removeEmptyFolder(installDir);
    // With the game gone, so is what was set up to start it (Linux: the Wine prefix,
    // into the trash, saves and all). It is neither a shortcut nor the registry, so
    // --noreg does not keep it.
    if (const platform::GameRuntimeRemoval runtime = platform::removeUnusedGameRuntime(); !runtime.logged.empty()) {
        logEvent([&] { return "uninstall: " + runtime.logged; });
        (runtime.removed ? removed : kept).push_back("the prefix (see above)");
    }
    // Parts of an unfinished download go with the game.
    const std::u16string cache = partCacheFolder();
    if (const PartCacheRemoval parts = removePartCache(cache); parts.files > 0 || parts.folder) {
        logEvent([&] {
            return "uninstall: part cache " + loggable(cache) + ": " + counted(parts.files, "part", "parts") +
                   " deleted" + (parts.folder ? ", folder removed" : ", folder kept");
        });
        removed.push_back("the part cache (" + counted(parts.files, "part", "parts") + ")");
    }

    if (!noRegistry) {
        size_t shortcuts = 0;
        for (const std::u16string& link : {desktopShortcutPath(), startMenuShortcutPath()})
            if (deleteLogged(link)) ++shortcuts;
        if (shortcuts > 0) removed.push_back(counted(shortcuts, "shortcut", "shortcuts"));
        if (const std::string icons = platform::removeShortcutIcons(); !icons.empty()) {
            logEvent([&] { return "uninstall: delete " + icons; });
            removed.push_back("the shortcuts' icon");
        }
        logEvent("registry: delete the key", platform::deleteRegistryTree(kRegistryKey));
    }
    // Last: the folders the launcher made that all this has left empty.
    const std::vector<std::u16string> folders = removeEmptyMadeFolders(installDir);
    for (const std::u16string& folder : folders)
        logEvent([&] { return "uninstall: removed the empty folder " + loggable(folder); });
    if (!folders.empty()) removed.push_back(counted(folders.size(), "empty folder", "empty folders"));

    logEvent([&] {
        std::string line = "uninstall: done";
        for (size_t i = 0; i < removed.size(); ++i) line += (i == 0 ? ", removed " : ", ") + removed[i];
        for (size_t i = 0; i < kept.size(); ++i) line += (i == 0 ? "; kept " : ", ") + kept[i];
        return line;
    });
    return nullptr;
}

}  // namespace

JobOutcome runUninstallJob(JobProgress& progress, std::u16string installDir, bool noRegistry) {
    bool gameRemoved = false;
    try {
        return {uninstallJob(progress, installDir, noRegistry, gameRemoved)};
    } catch (const std::bad_alloc&) {
        // Only path texts are allocated. Once the game is gone the rest is best effort.
        return {gameRemoved ? nullptr : kGameStillRunning};
    }
}
