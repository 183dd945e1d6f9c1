#include "core/window.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/product.h"
#include "core/actions.h"
#include "core/animation.h"
#include "core/jobs.h"
#include "core/state.h"
#include "install/self_update.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "render/frame.h"

SizeI launcherWindowSize(float scale) {
    return {static_cast<int32_t>(scale * kLayoutWidth), static_cast<int32_t>(scale * kLayoutHeight)};
}

void centreOnWorkArea(const platform::ScreenRect& area, SizeI size, int32_t& x, int32_t& y) {
    x = area.left + (area.right - size.width - area.left) / 2;
    y = area.top + (area.bottom - size.height - area.top) / 2;
}

int runWindowMode() {
    LauncherState& s = launcherState;
    if (!platform::initWindowing()) return 1;

    platform::ScreenRect area = platform::workArea();
    s.uiScale = static_cast<float>(platform::systemDpi() / 96.0);
    SizeI size = launcherWindowSize(s.uiScale);
    prepareBackground(size.width, size.height);  // drawn while the window is made
    int32_t x = 0;
    int32_t y = 0;
    // The launcher this one replaced had its window here: the player sees it stay.
    if (!predecessorWindowPlace(x, y)) centreOnWorkArea(area, size, x, y);
    s.mainWindow = platform::createLauncherWindow(x, y, size.width, size.height);
    if (!s.mainWindow) return 1;

    // The monitor the window landed on may have another DPI than the system's; the
    // window keeps its top-left then.
    s.uiScale = static_cast<float>(platform::windowDpi(s.mainWindow) / 96.0);
    SizeI scaled = launcherWindowSize(s.uiScale);
    if (scaled.width != size.width) platform::resizeWindow(s.mainWindow, scaled.width, scaled.height);
    platform::setFrameAttributes(s.mainWindow);

    s.qpcFrequency = platform::performanceFrequency();
    s.lastFrameCounter = platform::performanceCounter();
    startUpdateCheck();
    platform::showWindow(s.mainWindow);
    platform::runMessageLoop();

    releaseFrameResources();
    return 0;
}

int32_t hitTest(float x, float y) {
    const LauncherState& s = launcherState;
    for (int32_t i = kHitItemCount - 1; i >= 0; --i) {
        const HitTarget& item = s.hitItems[static_cast<size_t>(i)];
        if (!item.enabled || item.rect.width <= 0.0f) continue;
        if (i == PrimaryButton && (s.jobKind != JobKind::None || s.gameSetUpRunning)) continue;
        const RectF& r = item.rect;
        if (r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height) return i;
    }
    return -1;
}

void windowTimerTick() {
    animateFrame();
    platform::invalidateWindow(launcherState.mainWindow);
}

void windowPaint(platform::NativeHandle target, int32_t width, int32_t height) {
    paintFrame(target, width, height);
}

bool windowIsDragPoint(float clientX, float clientY) {
    const LauncherState& s = launcherState;
    float x = clientX / s.uiScale;
    float y = clientY / s.uiScale;
    if (y < kDragStripHeight || (x >= kPictureLeft && !s.logOpen)) return hitTest(x, y) == -1;
    return false;
}

bool windowWantsHandCursor() { return launcherState.hoverItem >= 0; }

void windowMouseMove(float clientX, float clientY) {
    LauncherState& s = launcherState;
    s.hoverItem = hitTest(clientX / s.uiScale, clientY / s.uiScale);
}

void windowMouseLeave() { launcherState.hoverItem = -1; }

void windowLeftButtonDown() {
    // The press takes whatever the pointer was over; no new hit test.
    launcherState.pressedItem = launcherState.hoverItem;
}

void windowLeftButtonUp(float clientX, float clientY) {
    LauncherState& s = launcherState;
    int32_t item = hitTest(clientX / s.uiScale, clientY / s.uiScale);
    if (item >= 0 && item == s.pressedItem) runItemAction(item);
    s.pressedItem = -1;
}

void windowMouseWheel(int32_t delta) {
    LauncherState& s = launcherState;
    if (!s.logOpen) return;
    float next = s.logScroll - static_cast<float>(delta) / kWheelNotch * kWheelStep;
    s.logScroll = std::max(0.0f, std::min(next, s.logScrollMax));
}

void windowKeyDown(platform::Key key) {
    LauncherState& s = launcherState;
    if (key != platform::Key::Escape) return;
    if (s.logOpen)
        s.logOpen = false;
    else
        platform::destroyWindow(s.mainWindow);
}

void windowDpiChanged(uint32_t dpi) { launcherState.uiScale = static_cast<float>(dpi / 96.0); }

void windowAppMessage(uint32_t message, uintptr_t, intptr_t lParam) {
    // The worker's status message only wakes the loop: completion is found by the frame
    // animation.
    switch (message) {
        case platform::kAppManifestReady:
            if (lParam != 0) updateCheckAnswered(std::unique_ptr<Manifest>(reinterpret_cast<Manifest*>(lParam)));
            return;
        case platform::kAppLauncherUpdating:
            launcherUpdateFetching();
            return;
        case platform::kAppLauncherReady:
            if (lParam != 0)
                launcherUpdateReady(std::unique_ptr<PreparedLauncher>(reinterpret_cast<PreparedLauncher*>(lParam)));
            return;
        default:
            return;
    }
}

void runItemAction(int32_t item) {
    LauncherState& s = launcherState;
    switch (item) {
        case PrimaryButton:
            if (s.jobKind != JobKind::None || s.gameSetUpRunning) return;
            if (s.installedVersion > 0 && isUpToDate())
                launchGame();
            else if (availableVersion() != 0)
                startJob(JobKind::InstallOrUpdate);
            else
                startUpdateCheck();  // retry
            return;
        case LogButton:
            s.logOpen = !s.logOpen;
            return;
        case ChangeFolderLink:
            chooseInstallFolder();
            return;
        case OpenFolderLink:
            // Offered only while the folder holds the game (installedVersion > 0).
            platform::openFolder(s.mainWindow, s.installDir);
            return;
        case UninstallLink:
            if (platform::askYesNo(s.mainWindow, kProductName, kUninstallQuestion))
                startJob(JobKind::Uninstall);
            return;
        case ShortcutCheckbox:
            s.wantDesktopShortcut = !s.wantDesktopShortcut;
            return;
        case MinimizeButton:
            platform::minimizeWindow(s.mainWindow);
            return;
        case CloseButton:
            platform::destroyWindow(s.mainWindow);
            return;
        default:
            return;
    }
}
