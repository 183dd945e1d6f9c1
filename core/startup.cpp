#include "core/startup.h"

#include <iterator>
#include <new>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "core/options.h"
#include "core/shot.h"
#include "core/silent.h"
#include "core/state.h"
#include "core/window.h"
#include "install/self_update.h"
#include "install/shortcuts.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/startup.h"
#include "platform/surface.h"
#include "render/frame.h"
#include "update/server_address.h"

bool applyCommandLineOptions(const std::vector<std::u16string>& args) {
    LauncherState& s = launcherState;
    if (hasOption(args, u"--noreg")) s.noRegistry = true;
    if (const std::u16string* url = optionValue(args, u"--url")) setUpdateServerOverride(*url);
    if (const std::u16string* dir = optionValue(args, u"--dir")) {
        s.installDir = *dir;
        return true;
    }
    return false;
}

std::u16string installDirFromRegistry() {
    return platform::readRegistryString(kRegistryKey, u"InstallDir").value_or(std::u16string());
}

std::u16string defaultInstallDir() {
    const std::u16string data = knownFolderPath(platform::KnownFolder::LocalAppData);
    // Without a data folder there is no default folder where the path would start at the
    // root of the file system (Linux: no home folder); Windows keeps its drive-relative one.
    if (data.empty() && !platform::kDriveRelativeDefaultFolder) return {};
    return data + platform::kPathSep + u"Programs" + platform::kPathSep + kProductName;
}

void resolveInstallDir() {
    // --noreg does not stop this read: it only keeps the jobs from writing.
    launcherState.installDir = installDirFromRegistry();
    if (launcherState.installDir.empty()) launcherState.installDir = defaultInstallDir();
}

namespace {

// Where each hit item starts; the links are placed while painting. One row per item,
// checked while compiling, so that a new item cannot be left out unnoticed.
struct StartRect {
    HitItem item;
    RectF rect;
};
constexpr StartRect kStartRects[] = {
    {PrimaryButton, {48, 428, 196, 46}},
    {LogButton, {256, 428, 136, 46}},
    {ChangeFolderLink, {0, 0, 0, 0}},
    {OpenFolderLink, {0, 0, 0, 0}},
    {UninstallLink, {0, 0, 0, 0}},
    {ShortcutCheckbox, {48, 534, 230, 22}},
    {MinimizeButton, {1030, 16, 32, 32}},
    {CloseButton, {1070, 16, 32, 32}},
};

constexpr bool everyItemOnce() {
    for (int item = 0; item < kHitItemCount; ++item) {
        int rows = 0;
        for (const StartRect& r : kStartRects) rows += r.item == item ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(std::size(kStartRects) == kHitItemCount && everyItemOnce(),
              "every hit item needs exactly one start-up rectangle");

}  // namespace

void setStartupGeometry() {
    LauncherState& s = launcherState;
    for (const StartRect& r : kStartRects) s.hitItems[r.item].rect = r.rect;
    s.logPanelRect = {498, 66, 594, 566};
}

LauncherMode chooseMode(const std::vector<std::u16string>& args, std::u16string& shotPath) {
    if (hasOption(args, u"--silent-install")) return LauncherMode::SilentInstall;
    if (const std::u16string* path = optionValue(args, u"--shot")) {
        shotPath = *path;
        return LauncherMode::Shot;
    }
    return LauncherMode::Window;
}

namespace {

int runMode(const std::vector<std::u16string>& args) {
    if (applyCommandLineOptions(args))
        launcherState.installDir = platform::absoluteInstallFolder(launcherState.installDir);
    else
        resolveInstallDir();
    setStartupGeometry();
    refreshStatus();
    std::u16string shotPath;
    const LauncherMode mode = chooseMode(args, shotPath);
    // A picture for the screen shot is no install: it leaves no trace in the user's
    // folders but the picture itself.
    if (mode != LauncherMode::Shot) openDiagnosticLog(diagnosticLogPath());
    logEvent([&] {
        const char* name = mode == LauncherMode::SilentInstall ? "silent-install"
                           : mode == LauncherMode::Shot        ? "shot"
                                                               : "window";
        return std::string("start: launcher ") + launcherVersion() + " (" + launcherPlatform() + ")" +
               (builtInVersion() ? " with its package of version " + loggable(kBuiltInVersionLabel)
                                 : std::string(" without a package")) +
               ", mode " + name + ", folder " + loggable(launcherState.installDir) + ", installed version " +
               std::to_string(launcherState.installedVersion);
    });
    // What an earlier update of the launcher itself left, and what the launcher it
    // replaced told it; a picture is no start of that kind.
    if (mode != LauncherMode::Shot) startSelfUpdates(args);
    switch (mode) {
        case LauncherMode::SilentInstall:
            return runSilentInstall();
        case LauncherMode::Shot:
            return runShot(shotPath, args);
        case LauncherMode::Window:
            break;
    }
    return runWindowMode();
}

}  // namespace

int launcherMain(const std::vector<std::u16string>& args) {
    platform::declareDpiAwareness();
    int result = 1;
    {
        platform::ShellThreadScope shell;  // left after the graphics shutdown below
        platform::startGraphics();
        try {
            // The fonts and the picture (in window mode also the background) are made
            // while the window is.
            startGraphicsSetUp();
            result = runMode(args);
        } catch (const std::bad_alloc&) {
            result = 1;  // out of memory before any job could report it
        }
        finishGraphicsSetUp();
        platform::stopGraphics();
    }
    logEvent([&] { return "exit: code " + std::to_string(result); });
    return result;
}
