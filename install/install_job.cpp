// The install and update job: get the package (downloaded or embedded), unpack and
// verify it, write the game file under a temporary name, move it over the old one in
// one step, then the version file, the registry values and the shortcuts.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/reports.h"
#include "core/state.h"
#include "install/jobs.h"
#include "install/made_folders.h"
#include "install/package.h"
#include "install/patch_update.h"
#include "install/shortcuts.h"
#include "install/version_file.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/startup.h"
#include "update/download.h"
#include "update/part_cache.h"

namespace {

constexpr size_t kWriteChunk = 262144;  // 256 KiB

constexpr const char16_t* kDownloadFailed =
    u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.";
constexpr const char16_t* kDownloadDamaged = u"Der Download ist beschädigt – bitte erneut versuchen.";
constexpr const char16_t* kNoServer = u"Keine Verbindung zum Server – bitte Internet prüfen.";
constexpr const char16_t* kEmbeddedDamaged = u"Die Spieldaten in diesem Launcher sind beschädigt.";
constexpr const char16_t* kFolderFailed = u"Der Installationsordner konnte nicht angelegt werden.";
constexpr const char16_t* kNoWriteAccess = u"Keine Schreibrechte im Installationsordner.";
constexpr const char16_t* kWriteFailed = u"Schreibfehler – ist genug Speicherplatz frei?";
constexpr const char16_t* kGameRunning =
    u"Das Spiel läuft gerade – bitte erst beenden und dann erneut versuchen.";

void setProgress(float p) { launcherState.workerProgress.exchange(p); }
void setPhase(JobPhase p) { launcherState.jobPhase.exchange(p); }

// The job's end as the player sees it, and in the log.
void fail(const char16_t* text) {
    logEvent([&] { return "install failed: " + loggable(text); });  // never throws
    reportJobFailure(text);
}

// version.txt, the registry values and the shortcuts; none of their failures counts.
void finishInstall(const std::u16string& installDir, const std::u16string& exe, int32_t versionNumber,
                   const std::u16string& versionLabel, bool wantDesktopShortcut, bool noRegistry) {
    const std::u16string versionFile = versionFilePath(installDir);
    logEvent([&] { return "write " + loggable(versionFile); },
             platform::replaceFileContents(versionFile, versionFileText(versionNumber, versionLabel)));
    setProgress(0.94f);
    if (noRegistry) {
        logEvent("registry and shortcuts: left alone (--noreg)");
        return;
    }
    {
        platform::RegistryKey key(kRegistryKey);
        if (key.isOpen()) {
            logEvent("registry InstallDir", key.setString(u"InstallDir", installDir));
            logEvent("registry Version", key.setDword(u"Version", static_cast<uint32_t>(versionNumber)));
        } else {
            logEvent("registry", key.openStatus());
        }
    }
    platform::ShellThreadScope shell;  // for the shortcuts
    createShortcut(startMenuShortcutPath(), exe, installDir);
    if (wantDesktopShortcut) createShortcut(desktopShortcutPath(), exe, installDir);
}

// The job proper. failureText always names the message of the step under way, so that
// an allocation failure can be reported as that step's failure.
// A folder, or a game file in it, that someone else can change is no place to install
// into: what they put there would be started as the game.
bool othersControl(const std::u16string& installDir) {
    for (const std::u16string& path : {installDir, gameExePath(installDir)}) {
        const std::string why = platform::controlledByOthers(path);
        if (!why.empty()) {
            logEvent([&] { return "install: " + loggable(path) + " " + why; });
            return true;
        }
    }
    return false;
}

void installJob(const std::u16string& installDir, bool wantDesktopShortcut, bool noRegistry,
                const Manifest& manifest, platform::HttpSession* session, const char16_t*& failureText) {
    LauncherState& s = launcherState;
    int32_t versionNumber = kBuiltInVersion;
    std::u16string versionLabel = kBuiltInVersionLabel;
    GameBytes game;

    // Before anything is downloaded.
    failureText = kNoWriteAccess;
    if (!installDir.empty() && othersControl(installDir)) {
        fail(kNoWriteAccess);
        return;
    }
    // A running game would refuse the move at the end, after the whole download; the
    // move still checks again, since the game may be started meanwhile.
    failureText = kGameRunning;
    if (!installDir.empty() && platform::isRunningProgram(gameExePath(installDir))) {
        logEvent([&] { return "install: " + loggable(gameExePath(installDir)) + " is running"; });
        fail(kGameRunning);
        return;
    }

    if (manifest.loaded && patchInstalledGame(installDir, manifest, game)) {
        // A patch made the new game file from the installed one, and it is checked: the
        // package is not needed. Any failure on that way left the job as it was before.
        versionNumber = manifest.version;
        versionLabel = manifest.name;
        setProgress(0.86f);
    } else if (manifest.loaded) {
        s.bytesDone.exchange(0);
        s.bytesTotal.exchange(manifest.totalSize);
        setPhase(JobPhase::Downloading);
        versionNumber = manifest.version;
        versionLabel = manifest.name;
        failureText = kDownloadFailed;
        logEvent([&] { return "install: version " + std::to_string(manifest.version) + " (" + loggable(manifest.name) +
                 ") from the server, " + std::to_string(manifest.totalSize) + " bytes in " +
                 std::to_string(manifest.parts.size()) + " parts"; });
        std::vector<uint8_t> packed;
        PartCache cache(partCacheFolder(), manifest);
        if (const platform::Status got = downloadParts(manifest, packed, jobProgressSink(manifest), &cache, session);
            !got) {
            logEvent("download", got);
            fail(kDownloadFailed);
            return;
        }
        setPhase(JobPhase::Unpacking);
        failureText = kDownloadDamaged;
        const platform::Status unpacked = unpackPackage(packed.data(), packed.size(), game, manifest.sha256);
        logEvent([&] { return "unpack " + std::to_string(packed.size()) + " bytes"; }, unpacked);
        if (!unpacked) {
            // Every part passed its digest, yet together they are no good package: kept,
            // they would make every later try fail the same way without a download.
            emptyPartCache(partCacheFolder());
            logEvent("cache: emptied, its parts make no good package");
            fail(kDownloadDamaged);
            return;
        }
        setProgress(0.86f);
        // packed goes here: only the game stays in memory while it is written.
    } else {
        failureText = kNoServer;
        const platform::ResourceBytes embedded = platform::embeddedPackage();
        if (!embedded) {
            logEvent("install: no manifest from the server and no package in the program file");
            fail(kNoServer);
            return;
        }
        logEvent([&] { return "install: version " + std::to_string(kBuiltInVersion) + " from the program file"; });
        setPhase(JobPhase::Unpacking);
        setProgress(0.04f);
        failureText = kEmbeddedDamaged;
        const platform::Status unpacked = unpackPackage(embedded.data, embedded.size, game, std::string());
        logEvent([&] { return "unpack " + std::to_string(embedded.size) + " bytes"; }, unpacked);
        if (!unpacked) {
            fail(kEmbeddedDamaged);
            return;
        }
        setProgress(0.6f);
    }

    setPhase(JobPhase::Writing);
    const size_t n = game.size();
    const float p0 = s.workerProgress.load();

    // An empty folder would put the game into the root of the drive: refused as a
    // folder that cannot be made.
    failureText = kFolderFailed;
    if (installDir.empty()) {
        logEvent("folder: none given");
        fail(kFolderFailed);
        return;
    }
    if (const platform::Status made = platform::createFolderWithParents(installDir); !made) {
        logEvent([&] { return "folder " + loggable(installDir); }, made);
        fail(kFolderFailed);
        return;
    }
    // Once more: the folder may have been made by someone else meanwhile.
    failureText = kNoWriteAccess;
    if (othersControl(installDir)) {
        fail(kNoWriteAccess);
        return;
    }

    const std::u16string exe = gameExePath(installDir);
    const std::u16string temp = exe + u".neu";
    failureText = kWriteFailed;
    {
        // Held open (on Linux: locked) until the move, so that a second launcher on the
        // same folder fails here instead of writing the same file.
        platform::OutputFile out;
        if (const platform::Status created = out.create(temp, true); !created) {
            logEvent([&] { return "write " + loggable(temp); }, created);
            fail(kNoWriteAccess);
            return;
        }
        size_t written = 0;
        while (written < n) {
            const size_t chunk = std::min(kWriteChunk, n - written);
            if (const platform::Status wrote = out.write(game.data() + written, chunk); !wrote) {
                logEvent([&] { return "write " + loggable(temp) + " at byte " + std::to_string(written); }, wrote);
                out.discard();
                fail(kWriteFailed);
                return;
            }
            written += chunk;
            setProgress(p0 + (0.92f - p0) * static_cast<float>(written) / static_cast<float>(n));
        }
        // Some file systems report a failed write only here.
        const platform::Status finished = out.finish();
        logEvent([&] { return "write " + loggable(temp) + ", " + std::to_string(n) + " bytes"; }, finished);
        if (!finished) {
            out.discard();
            fail(kWriteFailed);
            return;
        }
        GameBytes().swap(game);

        // Until here the old executable is untouched. A running game refuses the move.
        failureText = kGameRunning;
        const platform::Status moved = out.moveOver(exe);
        logEvent([&] { return "move " + loggable(temp) + " over " + loggable(exe); }, moved);
        if (!moved) {
            out.discard();
            fail(kGameRunning);
            return;
        }
    }

    // From here on every step is best effort: the game is in place and the job succeeds.
    try {
        emptyPartCache(partCacheFolder());  // its parts are installed now
        finishInstall(installDir, exe, versionNumber, versionLabel, wantDesktopShortcut, noRegistry);
    } catch (const std::bad_alloc&) {
    }
    logEvent("install: done");
    reportJobSuccess();
}

}  // namespace

void runInstallJob(std::u16string installDir, bool wantDesktopShortcut, bool noRegistry,
                   Manifest manifest, platform::HttpSession* session) {
    const char16_t* failureText = kNoServer;
    try {
        installJob(installDir, wantDesktopShortcut, noRegistry, manifest, session, failureText);
    } catch (const std::bad_alloc&) {
        // The step's buffers are gone by now, so the report has room again.
        logEvent("install: out of memory");
        fail(failureText);
    }
    // Also after a failure: a folder made on the way is the launcher's all the same.
    recordMadeFolders();
}
