// The one process-wide state record of the launcher. The window thread owns it; a job
// worker writes only its progress (job) and, through reportJob*, workerMessage and
// workerDone.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "install/changelog.h"
#include "install/job.h"
#include "platform/handles.h"
#include "platform/status.h"
#include "platform/surface.h"
#include "update/manifest_types.h"

struct LauncherState {
    float uiScale = 1.0f;
    bool wantDesktopShortcut = true;
    std::u16string installDir;
    std::u16string workerMessage;
    std::u16string statusText;
    Manifest remoteManifest;
    Palette palette;
    int32_t hoverItem = -1;
    int32_t pressedItem = -1;
    std::array<HitTarget, kHitItemCount> hitItems{};
    platform::WindowHandle mainWindow = nullptr;
    platform::ImageHandle backgroundImage;
    platform::CachedImageHandle backgroundCache;
    SizeI backgroundCacheSize;
    int32_t installedVersion = 0;
    bool noRegistry = false;
    bool logOpen = false;
    bool jobIsUpdate = false;
    std::atomic<bool> workerDone{false};
    float logAnim = 0;
    float logScroll = 0;
    float logScrollMax = 0;
    JobKind jobKind = JobKind::None;
    float shownProgress = 0;
    uint32_t jobStartTick = 0;
    ResultBanner resultBanner = ResultBanner::None;
    float animClock = 0;
    float busWheelAngle = 0;
    float busPosition = 0;
    float successFlash = 0;
    bool readyToPlay = false;
    ConnectionState connectionState = ConnectionState::NotChecked;
    uint32_t checkStartTick = 0;  // when the running update check began
    // The set-up before a game start (Linux: Wine filling its prefix) runs on a thread:
    // it writes gameSetUpResult, then gameSetUpDone.
    bool gameSetUpRunning = false;
    std::atomic<bool> gameSetUpDone{false};
    platform::Status gameSetUpResult;
    // The update check fetches a newer launcher, which replaces this one once it is
    // there (install/self_update.h): the status line says so meanwhile.
    bool launcherUpdating = false;
    // A check's answer that came sooner than kShortestCheckMs after its start, kept
    // until then (core/window.h).
    std::unique_ptr<Manifest> heldManifest;
    // The running or last job's progress, which its worker writes.
    JobProgress job;
    std::array<platform::Font*, kFontCount> fonts{};
    RectF logPanelRect;
    platform::BackBufferDC backBufferDC;  // released before the bitmap it holds selected
    platform::BackBufferBitmap backBufferBitmap;
    SizeI backBufferSize;
    int64_t qpcFrequency = 0;
    int64_t lastFrameCounter = 0;

    // Update log: the built-in history, the list shown, and the label of the server's
    // entry (which the front entry refers to).
    std::vector<ChangelogEntry> builtinChangelog = makeBuiltinChangelog();
    std::vector<ChangelogEntry> changelog = builtinChangelog;
    std::u16string remoteVersionLabel;
};

extern LauncherState launcherState;

// The status line while a newer launcher is fetched to replace this one.
inline constexpr const char16_t* kLauncherUpdatingText = u"Launcher wird aktualisiert …";

// Puts the state back to its start values (tests). Fonts survive: they belong to the
// graphics library's lifetime, not to one state.
void resetLauncherState();

// Version rules.
int32_t builtInVersion();
bool manifestWins();
int32_t availableVersion();
std::u16string availableVersionLabel();
bool isUpToDate();
// With an update key, what is offered does not replace the installed game: it is older,
// or the installed version cannot be read and the offer is the built-in package. The
// built-in package is what an attacker gets by breaking the signature or the connection.
bool keyKeepsInstalledGame();
void refreshStatus();

// Window thread. Stores a fetched manifest in the state and sets connectionState
// Online/Offline.
void applyManifest(Manifest m);
// Window thread. The update log's list from the built-in history and the applied
// manifest.
void rebuildChangelog();
