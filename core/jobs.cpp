#include "core/jobs.h"

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/diagnostic_log.h"
#include "core/reports.h"
#include "core/state.h"
#include "install/changelog.h"
#include "install/job.h"
#include "install/self_update.h"
#include "install/version_file.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"
#include "update/server_address.h"

namespace {

std::atomic<int32_t> gThreadsRunning{0};

// Starts body on a detached thread. False when the thread cannot be created (the
// system is out of threads or memory); body has then not run.
template <typename Body>
bool startDetached(Body&& body) {
    gThreadsRunning.fetch_add(1);
    try {
        std::thread([run = std::forward<Body>(body)]() mutable {
            run();
            gThreadsRunning.fetch_sub(1);  // the thread's last touch of shared memory
        }).detach();
        return true;
    } catch (...) {  // std::system_error from the thread, std::bad_alloc from its state
        gThreadsRunning.fetch_sub(1);
        return false;
    }
}

// A worker must report exactly once; one that throws instead would leave the window
// waiting for ever, so its failure is reported for it.
template <typename Work>
void runWorker(Work&& work) {
    try {
        work();
    } catch (...) {
        try {
            if (!launcherState.workerDone.load()) reportJobFailure(kJobAborted);
        } catch (...) {
        }
    }
}

}  // namespace

int32_t backgroundThreadsRunning() { return gThreadsRunning.load(); }

void startUpdateCheck() {
    LauncherState& s = launcherState;
    if (updateServerUrl().empty() || s.connectionState == ConnectionState::Connecting) return;
    s.connectionState = ConnectionState::Connecting;
    s.checkStartTick = platform::tickCount();
    if (s.resultBanner == ResultBanner::Error) s.resultBanner = ResultBanner::None;
    refreshStatus();
    if (!startDetached([] { updateCheckThread(); })) {
        // No manifest will ever be posted, so nothing else would leave Connecting.
        s.connectionState = ConnectionState::Offline;
        refreshStatus();
    }
}

void updateCheckThread() {
    Manifest* manifest = nullptr;
    try {
        // The manifest, its signature and a newer launcher over the same connections.
        platform::HttpSession connections;
        manifest = new Manifest(fetchManifest(connections));
        // A newer launcher goes to the window before the manifest: the window puts it in
        // place and hands over to it, or drops it while a job runs.
        std::unique_ptr<PreparedLauncher> prepared = prepareLauncherUpdate(*manifest, connections, [] {
            platform::postAppMessage(launcherState.mainWindow, platform::kAppLauncherUpdating, 0, 0);
        });
        if (prepared && platform::postAppMessage(launcherState.mainWindow, platform::kAppLauncherReady, 0,
                                                 reinterpret_cast<intptr_t>(prepared.get())))
            prepared.release();  // the window's now
    } catch (...) {
        // An empty manifest still tells the window that the check is over.
        if (!manifest) manifest = new (std::nothrow) Manifest();
    }
    if (!manifest) return;
    if (!platform::postAppMessage(launcherState.mainWindow, platform::kAppManifestReady, 0,
                                  reinterpret_cast<intptr_t>(manifest)))
        delete manifest;  // not handed over: still ours
}

bool startGameSetUp(const std::u16string& exe) {
    LauncherState& s = launcherState;
    s.gameSetUpDone.store(false);
    s.gameSetUpRunning = true;
    bool started = false;
    try {
        started = startDetached([exe] {
            platform::Status result;
            try {
                result = platform::setUpGameStart(exe);
            } catch (...) {
                result = platform::Status::failure(platform::FailureKind::OutOfMemory);
            }
            launcherState.gameSetUpResult = result;
            launcherState.gameSetUpDone.store(true);  // after the result: the window reads it then
        });
    } catch (...) {  // the copy of the path could not be made
    }
    if (!started) s.gameSetUpRunning = false;
    return started;
}

void startJob(JobKind kind) {
    LauncherState& s = launcherState;
    if (s.jobKind != JobKind::None) return;
    s.job.phase.store(JobPhase::Preparing);
    s.jobKind = kind;
    s.jobIsUpdate = kind == JobKind::InstallOrUpdate && s.installedVersion > 0;
    s.job.fraction.store(0.0f);
    s.workerDone.store(false);
    s.workerMessage.clear();
    s.shownProgress = 0.0f;
    s.busPosition = 0.0f;
    s.readyToPlay = false;
    s.resultBanner = ResultBanner::None;
    s.jobStartTick = platform::tickCount();

    bool started = false;
    try {
        if (kind == JobKind::InstallOrUpdate) {
            Manifest manifest = manifestWins() ? s.remoteManifest : Manifest{};
            started = startDetached([dir = s.installDir, shortcut = s.wantDesktopShortcut,
                                     noRegistry = s.noRegistry,
                                     manifest = std::move(manifest)]() mutable {
                runWorker([&] {
                    reportJobOutcome(runInstallJob(launcherState.job, std::move(dir), shortcut, noRegistry,
                                                   std::move(manifest)));
                });
            });
        } else {
            started = startDetached([dir = s.installDir, noRegistry = s.noRegistry]() mutable {
                runWorker([&] { reportJobOutcome(runUninstallJob(launcherState.job, std::move(dir), noRegistry)); });
            });
        }
    } catch (...) {  // the copies of the arguments could not be made
    }
    if (!started) {
        // No worker exists, so this thread writes the report; the next frame completes
        // the job as a failure.
        try {
            s.workerMessage = kind == JobKind::Uninstall ? kUninstallStartFailed
                              : s.jobIsUpdate            ? kUpdateStartFailed
                                                         : kInstallStartFailed;
        } catch (...) {
        }
        s.workerDone.store(true);
    }
}

void completeJob() {
    LauncherState& s = launcherState;
    JobKind kind = s.jobKind;
    s.jobKind = JobKind::None;

    if (!s.workerMessage.empty()) {
        s.statusText = s.workerMessage;
        s.resultBanner = ResultBanner::Error;
        s.shownProgress = 0.0f;
        s.busPosition = 0.0f;
        return;
    }

    s.installedVersion = readInstalledVersion(s.installDir);
    if (kind == JobKind::InstallOrUpdate) {
        s.statusText = s.jobIsUpdate
                           ? u"Update auf Version " + availableVersionLabel() + u" abgeschlossen"
                           : std::u16string(u"Installation abgeschlossen – gute Fahrt!");
        s.resultBanner = ResultBanner::Success;
        s.readyToPlay = true;
        s.successFlash = 1.0f;
        return;
    }

    s.statusText = u"Das Spiel wurde entfernt";
    s.resultBanner = ResultBanner::None;
    s.readyToPlay = false;
    s.shownProgress = 0.0f;
    s.busPosition = 0.0f;
}

namespace {

void manifestArrived(Manifest* heapManifest) {
    LauncherState& s = launcherState;
    std::unique_ptr<Manifest> owned(heapManifest);  // freed on every path
    // The check is over, and with it a launcher update that did not take over.
    s.launcherUpdating = false;
    if (s.jobKind != JobKind::None) {
        // A running job keeps the manifest it started with; a retry fetches anew.
        s.connectionState = ConnectionState::Offline;
        return;
    }
    applyManifest(std::move(*owned));
    rebuildChangelog();
    // A result line (success, error) outlives the arrival, and so does the line of a
    // game start under way; the rest is recomputed.
    ResultBanner banner = s.resultBanner;
    std::u16string text = s.statusText;
    refreshStatus();
    if (banner != ResultBanner::None || s.gameSetUpRunning) {
        s.statusText = std::move(text);
        s.resultBanner = banner;
    }
}

}  // namespace

void updateCheckAnswered(std::unique_ptr<Manifest> manifest) {
    LauncherState& s = launcherState;
    // Unsigned: a wrap of the tick count does no harm.
    if (platform::tickCount() - s.checkStartTick < kShortestCheckMs) {
        s.heldManifest = std::move(manifest);
        return;
    }
    manifestArrived(manifest.release());
}

void takeHeldManifest(uint32_t tickNow) {
    LauncherState& s = launcherState;
    if (s.heldManifest && tickNow - s.checkStartTick >= kShortestCheckMs) manifestArrived(s.heldManifest.release());
}

void launcherUpdateFetching() {
    LauncherState& s = launcherState;
    if (s.jobKind != JobKind::None) return;  // the job's own lines stay
    s.launcherUpdating = true;
    refreshStatus();
}

void launcherUpdateReady(std::unique_ptr<PreparedLauncher> prepared) {
    LauncherState& s = launcherState;
    // A job or a game start under way is not broken off: the new launcher waits for the
    // next start (its file goes with prepared).
    if (s.jobKind != JobKind::None || s.gameSetUpRunning) {
        logEvent("launcher: not replaced now: a job or a game start runs");
        return;
    }
    std::vector<std::pair<std::u16string, std::u16string>> settings;
    int32_t x = 0, y = 0;
    if (platform::windowPosition(s.mainWindow, x, y))
        settings.emplace_back(kWindowPlaceVariable, utf8ToWide(std::to_string(x) + "," + std::to_string(y)));
    platform::StartedProgram next;
    if (startPreparedLauncher(*prepared, std::move(settings), next)) {
        // The new launcher opens its window where this one is; this one leaves.
        platform::destroyWindow(s.mainWindow);
        return;
    }
    s.launcherUpdating = false;
    refreshStatus();
}
