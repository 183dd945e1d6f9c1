// The install and update job: get the package (downloaded or embedded), unpack and
// verify it, write the game file under a temporary name, move it over the old one in
// one step, then the version file, the registry values and the shortcuts.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "install/job.h"
#include "install/job_progress_sink.h"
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

// The job's end as the player sees it, and in the log.
const char16_t* fail(const char16_t* text) {
    logEvent([&] { return "install failed: " + loggable(text); });  // never throws
    return text;
}

// version.txt, the registry values and the shortcuts; none of their failures counts.
void finishInstall(const std::u16string& installDir, const std::u16string& exe, int32_t versionNumber,
                   const std::u16string& versionLabel, bool wantDesktopShortcut, bool noRegistry,
                   JobProgress& progress) {
    const std::u16string versionFile = versionFilePath(installDir);
    logEvent([&] { return "write " + loggable(versionFile); },
             platform::replaceFileContents(versionFile, versionFileText(versionNumber, versionLabel)));
    progress.fraction.exchange(0.94f);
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

// Null when the job succeeded, else its failure text.
const char16_t* installJob(JobProgress& progress, const std::u16string& installDir, bool wantDesktopShortcut,
                           bool noRegistry, const Manifest& manifest, platform::HttpSession* session,
                           const char16_t*& failureText) {
    const auto setProgress = [&](float p) { progress.fraction.exchange(p); };
    const auto setPhase = [&](JobPhase p) { progress.phase.exchange(p); };
    int32_t versionNumber = kBuiltInVersion;
    std::u16string versionLabel = kBuiltInVersionLabel;
    GameBytes game;

    // Before anything is downloaded.
    failureText = kNoWriteAccess;
    if (!installDir.empty() && othersControl(installDir)) {
        return fail(kNoWriteAccess);
    }
    // A running game would refuse the move at the end, after the whole download; the
    // move still checks again, since the game may be started meanwhile.
    failureText = kGameRunning;
    if (!installDir.empty() && platform::isRunningProgram(gameExePath(installDir))) {
        logEvent([&] { return "install: " + loggable(gameExePath(installDir)) + " is running"; });
        return fail(kGameRunning);
    }

    if (manifest.loaded && patchInstalledGame(progress, installDir, manifest, game)) {
        // A patch made the new game file from the installed one, and it is checked: the
        // package is not needed. Any failure on that way left the job as it was before.
        versionNumber = manifest.version;
        versionLabel = manifest.name;
        setProgress(0.86f);
    } else if (manifest.loaded) {
        progress.bytesDone.exchange(0);
        progress.bytesTotal.exchange(manifest.totalSize);
        setPhase(JobPhase::Downloading);
        versionNumber = manifest.version;
        versionLabel = manifest.name;
        failureText = kDownloadFailed;
        logEvent([&] { return "install: version " + std::to_string(manifest.version) + " (" + loggable(manifest.name) +
                 ") from the server, " + std::to_string(manifest.totalSize) + " bytes in " +
                 std::to_string(manifest.parts.size()) + " parts"; });
        std::vector<uint8_t> packed;
        PartCache cache(partCacheFolder(), manifest);
        if (const platform::Status got = downloadParts(manifest, packed, jobProgressSink(progress, manifest), &cache, session);
            !got) {
            logEvent("download", got);
            return fail(kDownloadFailed);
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
            return fail(kDownloadDamaged);
        }
        setProgress(0.86f);
        // packed goes here: only the game stays in memory while it is written.
    } else {
        failureText = kNoServer;
        const platform::ResourceBytes embedded = platform::embeddedPackage();
        if (!embedded) {
            logEvent("install: no manifest from the server and no package in the program file");
            return fail(kNoServer);
        }
        logEvent([&] { return "install: version " + std::to_string(kBuiltInVersion) + " from the program file"; });
        setPhase(JobPhase::Unpacking);
        setProgress(0.04f);
        failureText = kEmbeddedDamaged;
        const platform::Status unpacked = unpackPackage(embedded.data, embedded.size, game, std::string());
        logEvent([&] { return "unpack " + std::to_string(embedded.size) + " bytes"; }, unpacked);
        if (!unpacked) {
            return fail(kEmbeddedDamaged);
        }
        setProgress(0.6f);
    }

    setPhase(JobPhase::Writing);
    const size_t n = game.size();
    const float p0 = progress.fraction.load();

    // An empty folder would put the game into the root of the drive: refused as a
    // folder that cannot be made.
    failureText = kFolderFailed;
    if (installDir.empty()) {
        logEvent("folder: none given");
        return fail(kFolderFailed);
    }
    if (const platform::Status made = platform::createFolderWithParents(installDir); !made) {
        logEvent([&] { return "folder " + loggable(installDir); }, made);
        return fail(kFolderFailed);
    }
    // Once more: the folder may have been made by someone else meanwhile.
    failureText = kNoWriteAccess;
    if (othersControl(installDir)) {
        return fail(kNoWriteAccess);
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
            return fail(kNoWriteAccess);
        }
        size_t written = 0;
        while (written < n) {
            const size_t chunk = std::min(kWriteChunk, n - written);
            if (const platform::Status wrote = out.write(game.data() + written, chunk); !wrote) {
                logEvent([&] { return "write " + loggable(temp) + " at byte " + std::to_string(written); }, wrote);
                out.discard();
                return fail(kWriteFailed);
            }
            written += chunk;
            setProgress(p0 + (0.92f - p0) * static_cast<float>(written) / static_cast<float>(n));
        }
        // Some file systems report a failed write only here.
        const platform::Status finished = out.finish();
        logEvent([&] { return "write " + loggable(temp) + ", " + std::to_string(n) + " bytes"; }, finished);
        if (!finished) {
            out.discard();
            return fail(kWriteFailed);
        }
        GameBytes().swap(game);

        // Until here the old executable is untouched. A running game refuses the move.
        failureText = kGameRunning;
        const platform::Status moved = out.moveOver(exe);
        logEvent([&] { return "move " + loggable(temp) + " over " + loggable(exe); }, moved);
        if (!moved) {
            out.discard();
            return fail(kGameRunning);
        }
    }

    // From here on every step is best effort: the game is in place and the job succeeds.
    try {
        emptyPartCache(partCacheFolder());  // its parts are installed now
        finishInstall(installDir, exe, versionNumber, versionLabel, wantDesktopShortcut, noRegistry, progress);
    } catch (const std::bad_alloc&) {
    }
    logEvent("install: done");
    return nullptr;
}

}  // namespace

JobOutcome runInstallJob(JobProgress& progress, std::u16string installDir, bool wantDesktopShortcut,
                         bool noRegistry, Manifest manifest, platform::HttpSession* session) {
    const char16_t* failureText = kNoServer;
    JobOutcome outcome;
    try {
        outcome.failureText =
            installJob(progress, installDir, wantDesktopShortcut, noRegistry, manifest, session, failureText);
    } catch (const std::bad_alloc&) {
        // The step's buffers are gone by now, so the log has room again.
        logEvent("install: out of memory");
        outcome.failureText = fail(failureText);
    }
    // Also after a failure: a folder made on the way is the launcher's all the same.
    recordMadeFolders();
    return outcome;
}
