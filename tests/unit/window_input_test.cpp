// What the window procedure does with input and application messages, driven through
// the same handlers the window backends call.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/animation.h"
#include "core/jobs.h"
#include "core/startup.h"
#include "core/state.h"
#include "core/window.h"
#include "install/self_update.h"
#include "install/version_file.h"
#include "platform/clock.h"
#include "render/main_screen.h"
#include "test_util.h"

namespace {

class WindowInput : public testutil::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        setStartupGeometry();
    }
};

Manifest loadedManifest(int32_t version, const std::u16string& name) {
    Manifest m;
    m.loaded = true;
    m.version = version;
    m.name = name;
    m.sha256 = std::string(64, 'a');
    m.parts.push_back({"teil1.bin", std::string(64, 'b'), 10});
    m.totalSize = 10;
    m.notes = {u"Neue Haltestellen"};
    return m;
}

TEST_F(WindowInput, HitTestOnTheStartupRects) {
    struct Case {
        float x, y;
        int32_t item;
    };
    const Case cases[] = {
        {48, 428, PrimaryButton},        // left and top edges belong to the item
        {243.9f, 473.9f, PrimaryButton},
        {244, 450, -1},                  // right edge does not
        {100, 474, -1},                  // nor the bottom edge
        {47.9f, 450, -1},
        {256, 428, LogButton},
        {391.9f, 473.9f, LogButton},
        {392, 450, -1},
        {48, 534, ShortcutCheckbox},
        {277.9f, 555.9f, ShortcutCheckbox},
        {1030, 16, MinimizeButton},
        {1062, 16, -1},
        {1070, 16, CloseButton},
        {1101.9f, 47.9f, CloseButton},
        {1102, 30, -1},
        {600, 300, -1},
        {0, 0, -1},                      // the links have zero rects at start-up
    };
    for (const Case& c : cases) EXPECT_EQ(hitTest(c.x, c.y), c.item) << c.x << ", " << c.y;
}

TEST_F(WindowInput, HitTestSkipsAndOrders) {
    LauncherState& s = launcherState;
    // Overlapping rects: the higher index wins.
    s.hitItems[ChangeFolderLink].rect = {100, 500, 60, 22};
    s.hitItems[OpenFolderLink].rect = {140, 500, 60, 22};
    EXPECT_EQ(hitTest(150, 510), OpenFolderLink);
    EXPECT_EQ(hitTest(120, 510), ChangeFolderLink);
    s.hitItems[OpenFolderLink].enabled = false;
    EXPECT_EQ(hitTest(150, 510), ChangeFolderLink) << "a disabled item is invisible";
    s.hitItems[ChangeFolderLink].rect.width = 0;
    EXPECT_EQ(hitTest(120, 510), -1) << "so is one without width";
    s.hitItems[ChangeFolderLink].rect.width = -5;
    EXPECT_EQ(hitTest(99, 510), -1);

    // During a job the primary button does not count, the log button does.
    s.jobKind = JobKind::InstallOrUpdate;
    EXPECT_EQ(hitTest(100, 450), -1);
    EXPECT_EQ(hitTest(300, 450), LogButton);
    s.jobKind = JobKind::Uninstall;
    windowMouseMove(100, 450);
    EXPECT_EQ(s.hoverItem, -1);
    EXPECT_FALSE(windowWantsHandCursor()) << "the arrow over the button during a job";
    s.jobKind = JobKind::None;
    windowMouseMove(100, 450);
    EXPECT_EQ(s.hoverItem, PrimaryButton);
    EXPECT_TRUE(windowWantsHandCursor());
}

TEST_F(WindowInput, PointerPositionsAreDividedByTheScale) {
    launcherState.uiScale = 1.5f;
    windowMouseMove(1070 * 1.5f, 16 * 1.5f);
    EXPECT_EQ(launcherState.hoverItem, CloseButton);
    windowMouseMove(1069 * 1.5f, 16 * 1.5f);
    EXPECT_EQ(launcherState.hoverItem, -1);
    windowMouseMove(1070, 16);  // logical 713: nothing there
    EXPECT_EQ(launcherState.hoverItem, -1);
    windowMouseMove(1070 * 1.5f, 16 * 1.5f);
    windowMouseLeave();
    EXPECT_EQ(launcherState.hoverItem, -1);
}

TEST_F(WindowInput, DragRegion) {
    struct Case {
        float x, y;  // logical
        bool logOpen;
        bool drag;
    };
    const Case cases[] = {
        {600, 300, false, true},   // the picture moves the window
        {600, 300, true, false},   // unless the update log covers it
        {100, 55.9f, false, true}, // the top strip
        {100, 55.9f, true, true},
        {100, 56, false, false},
        {470, 300, false, true},
        {469.9f, 300, false, false},
        {1080, 30, false, false},  // the close button is client area
        {1080, 30, true, false},
        {1065, 30, false, true},   // between the two title-bar buttons
        {300, 450, false, false},  // the log button
        {700, 100, true, false},
    };
    for (const Case& c : cases) {
        launcherState.logOpen = c.logOpen;
        for (float scale : {1.0f, 1.5f, 2.0f}) {
            launcherState.uiScale = scale;
            EXPECT_EQ(windowIsDragPoint(c.x * scale, c.y * scale), c.drag)
                << c.x << ", " << c.y << " log " << c.logOpen << " scale " << scale;
        }
    }
}

TEST_F(WindowInput, WheelScrollsTheOpenLogWithinItsRange) {
    struct Case {
        bool logOpen;
        float scroll, scrollMax;
        int32_t delta;
        float expect;
    };
    const Case cases[] = {
        {true, 10, 100, 120, 0},      // one notch up, clamped at the top
        {true, 0, 30, -120, 30},      // one notch down, clamped at the end
        {true, 0, 100, -120, 48},
        {true, 100, 200, 120, 52},
        {true, 0, 200, -240, 96},     // two notches at once
        {true, 0, 200, -60, 24},      // half a notch (fine-grained wheels)
        {true, 50, 0, -120, 0},       // nothing to scroll
        {false, 10, 100, -120, 10},   // closed: the wheel changes nothing
        {false, 10, 100, 120, 10},
    };
    for (const Case& c : cases) {
        launcherState.logOpen = c.logOpen;
        launcherState.logScroll = c.scroll;
        launcherState.logScrollMax = c.scrollMax;
        windowMouseWheel(c.delta);
        EXPECT_FLOAT_EQ(launcherState.logScroll, c.expect)
            << "scroll " << c.scroll << " max " << c.scrollMax << " delta " << c.delta;
    }
}

TEST_F(WindowInput, EscapeClosesTheLogFirst) {
    launcherState.logOpen = true;
    windowKeyDown(platform::Key::Other);
    EXPECT_TRUE(launcherState.logOpen);
    windowKeyDown(platform::Key::Escape);
    EXPECT_FALSE(launcherState.logOpen);
    // The second Escape destroys the window; with none (no display here) nothing breaks.
    windowKeyDown(platform::Key::Escape);
    EXPECT_FALSE(launcherState.logOpen);
}

TEST_F(WindowInput, AnActionNeedsPressAndReleaseOnTheSameItem) {
    LauncherState& s = launcherState;
    struct Case {
        const char* name;
        float pressX, pressY, releaseX, releaseY;
        bool logToggled;
    };
    const Case cases[] = {
        {"press and release on the log button", 300, 450, 310, 460, true},
        {"press on it, release beside it", 300, 450, 600, 300, false},
        {"press on it, release on the checkbox", 300, 450, 100, 540, false},
        {"press beside it, release on it", 600, 300, 300, 450, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.logOpen = false;
        s.wantDesktopShortcut = true;
        windowMouseMove(c.pressX, c.pressY);
        windowLeftButtonDown();
        windowMouseMove(c.releaseX, c.releaseY);
        windowLeftButtonUp(c.releaseX, c.releaseY);
        EXPECT_EQ(s.logOpen, c.logToggled);
        EXPECT_TRUE(s.wantDesktopShortcut);
        EXPECT_EQ(s.pressedItem, -1);
    }
    // The press takes the hover item without a hit test of its own.
    windowMouseMove(100, 540);
    windowLeftButtonDown();
    EXPECT_EQ(s.pressedItem, ShortcutCheckbox);
    windowLeftButtonUp(100, 540);
    EXPECT_FALSE(s.wantDesktopShortcut);
    // Close button pressed, pointer moved off, released elsewhere: nothing, and the
    // window (none here) is not destroyed; the state goes on as before.
    windowMouseMove(1080, 30);
    windowLeftButtonDown();
    EXPECT_EQ(s.pressedItem, CloseButton);
    windowMouseMove(900, 300);
    windowLeftButtonUp(900, 300);
    EXPECT_EQ(s.pressedItem, -1);
}

TEST_F(WindowInput, ThePrimaryButtonIsDeadDuringAJob) {
    LauncherState& s = launcherState;
    s.jobKind = JobKind::InstallOrUpdate;
    s.statusText = u"unverändert";
    runItemAction(PrimaryButton);
    EXPECT_EQ(s.jobKind, JobKind::InstallOrUpdate);
    EXPECT_EQ(s.statusText, u"unverändert");
    EXPECT_EQ(s.connectionState, ConnectionState::NotChecked);
}

TEST_F(WindowInput, DpiChangeSetsTheScale) {
    struct Case {
        uint32_t dpi;
        float scale;
    };
    for (const Case& c : {Case{144, 1.5f}, Case{96, 1.0f}, Case{120, 1.25f}, Case{192, 2.0f}}) {
        windowDpiChanged(c.dpi);
        EXPECT_FLOAT_EQ(launcherState.uiScale, c.scale) << c.dpi;
    }
}

TEST_F(WindowInput, WindowGeometry) {
    struct Case {
        float scale;
        platform::ScreenRect area;
        int32_t w, h, x, y;
    };
    const Case cases[] = {
        {1.0f, {0, 0, 1920, 1040}, 1120, 660, 400, 190},
        {1.5f, {0, 0, 2560, 1400}, 1680, 990, 440, 205},
        {1.25f, {0, 0, 1366, 728}, 1400, 825, -17, -48},  // larger than the area: centred anyway
        {1.0f, {1920, 30, 3840, 1080}, 1120, 660, 2320, 225},  // a second monitor, a top bar
        {1.0f, {0, 0, 1121, 661}, 1120, 660, 0, 0},           // odd remainders round toward zero
    };
    for (const Case& c : cases) {
        SizeI size = launcherWindowSize(c.scale);
        int32_t x = 0, y = 0;
        centreOnWorkArea(c.area, size, x, y);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        EXPECT_EQ(x, c.x) << c.scale;
        EXPECT_EQ(y, c.y) << c.scale;
    }
}

class ManifestHandOver : public WindowInput {
protected:
    testutil::TempDir dir;
    void SetUp() override {
        WindowInput::SetUp();
        launcherState.installDir = dir.wide();
        launcherState.connectionState = ConnectionState::Connecting;
    }
    void arrive(const Manifest& m) {
        windowAppMessage(platform::kAppManifestReady, 0, reinterpret_cast<intptr_t>(new Manifest(m)));
    }
};

TEST_F(ManifestHandOver, Table) {
    struct Case {
        const char* name;
        bool installed18;
        JobKind job;
        ResultBanner banner;
        const char16_t* status;
        bool loaded;
        ConnectionState expectConnection;
        int32_t expectRemoteVersion;
        ResultBanner expectBanner;
        const char16_t* expectStatus;
        bool expectReady;
    };
    const Case cases[] = {
        {"applied", false, JobKind::None, ResultBanner::None, u"Verbindung zum Server …", true,
         ConnectionState::Online, 20, ResultBanner::None, u"Bereit zur Installation", false},
        {"failed check", false, JobKind::None, ResultBanner::None, u"Verbindung zum Server …", false,
         ConnectionState::Offline, 0, ResultBanner::None, u"Keine Verbindung zum Server", false},
        {"dropped during a job", false, JobKind::Uninstall, ResultBanner::None, u"x", true,
         ConnectionState::Offline, 0, ResultBanner::None, u"x", false},
        {"a success line survives", true, JobKind::None, ResultBanner::Success,
         u"Installation abgeschlossen – gute Fahrt!", true, ConnectionState::Online, 20,
         ResultBanner::Success, u"Installation abgeschlossen – gute Fahrt!", false},
        {"an error line survives", true, JobKind::None, ResultBanner::Error,
         u"Das Spiel konnte nicht gestartet werden.", false, ConnectionState::Offline, 0,
         ResultBanner::Error, u"Das Spiel konnte nicht gestartet werden.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLauncherState();
        SetUp();
        if (c.installed18) {
            testutil::writeFile(dir.path() / "VantorSim.exe", "game");
            testutil::writeFile(dir.path() / "version.txt", versionFileText(18, u"18.0"));
            launcherState.installedVersion = 18;
        }
        launcherState.jobKind = c.job;
        launcherState.resultBanner = c.banner;
        launcherState.statusText = c.status;
        Manifest m = c.loaded ? loadedManifest(20, u"20.0") : Manifest{};
        arrive(m);
        EXPECT_EQ(launcherState.connectionState, c.expectConnection);
        EXPECT_EQ(launcherState.remoteManifest.version, c.expectRemoteVersion);
        EXPECT_EQ(launcherState.resultBanner, c.expectBanner);
        EXPECT_EQ(launcherState.statusText, c.expectStatus);
        // Ready-state, progress and bus are recomputed even under a kept line.
        if (c.job == JobKind::None) {
            EXPECT_EQ(launcherState.readyToPlay, c.expectReady);
            EXPECT_EQ(launcherState.busPosition, c.expectReady ? 1.0f : 0.0f);
        }
        std::error_code ec;
        std::filesystem::remove(dir.path() / "VantorSim.exe", ec);
        std::filesystem::remove(dir.path() / "version.txt", ec);
    }
}

TEST_F(ManifestHandOver, RebuildsTheUpdateLog) {
    size_t builtIn = launcherState.changelog.size();
    arrive(loadedManifest(20, u"20.0"));
    ASSERT_EQ(launcherState.changelog.size(), builtIn + 1);
    EXPECT_EQ(std::u16string(launcherState.changelog.front().label), u"Version 20.0");
}

// A server that refuses at once answers in the same millisecond as the click: the
// answer waits until "Verbinden …" has been up for half a second, then counts as ever.
TEST_F(ManifestHandOver, AnAnswerSoonerThanHalfASecondIsHeldUntilThen) {
    struct Case {
        const char* name;
        bool loaded;
        const char16_t* labelAfter;
        ConnectionState connectionAfter;
    };
    const Case cases[] = {
        {"refused", false, u"Erneut versuchen", ConnectionState::Offline},
        {"a release", true, u"Installieren", ConnectionState::Online},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLauncherState();
        SetUp();
        const uint32_t start = platform::tickCount();
        launcherState.checkStartTick = start;
        arrive(c.loaded ? loadedManifest(20, u"20.0") : Manifest{});
        EXPECT_EQ(primaryButtonLook().label, u"Verbinden …");
        EXPECT_FALSE(primaryButtonLook().enabled);
        for (uint32_t ms : {1u, 250u, kShortestCheckMs - 1}) {
            advanceFrame(0, start + ms);
            EXPECT_EQ(launcherState.connectionState, ConnectionState::Connecting) << ms;
            EXPECT_FALSE(launcherState.remoteManifest.loaded) << ms;
        }
        advanceFrame(0, start + kShortestCheckMs);
        EXPECT_EQ(launcherState.connectionState, c.connectionAfter);
        EXPECT_EQ(primaryButtonLook().label, c.labelAfter);
        EXPECT_EQ(launcherState.remoteManifest.loaded, c.loaded);
        EXPECT_FALSE(launcherState.heldManifest);
    }
    // The answer of a check that took as long or longer is taken at once.
    for (uint32_t startedAgo : {kShortestCheckMs, 60000u}) {
        resetLauncherState();
        SetUp();
        launcherState.checkStartTick = platform::tickCount() - startedAgo;
        arrive(Manifest{});
        EXPECT_EQ(launcherState.connectionState, ConnectionState::Offline) << startedAgo;
    }
}

// A newer launcher on its way: the status line says so until it takes over or the
// check's manifest comes; one that is ready while a job runs is dropped with its file,
// and one that does not start leaves the old program file in place.
TEST_F(ManifestHandOver, ALauncherUpdateInTheWindow) {
    namespace fs = std::filesystem;
    LauncherState& s = launcherState;
    windowAppMessage(platform::kAppLauncherUpdating, 0, 0);
    EXPECT_EQ(s.statusText, kLauncherUpdatingText);
    refreshStatus();  // as a change of the folder does
    EXPECT_EQ(s.statusText, kLauncherUpdatingText);
    EXPECT_EQ(statusLine().text, u"Launcher wird aktualisiert …");

    const auto prepared = [&](const char* name) {
        auto p = std::make_unique<PreparedLauncher>();
        p->program = dir.wide(std::u16string(name, name + std::char_traits<char>::length(name)));
        p->version = "99.0";
        testutil::writeFile(fs::path(p->program), "old launcher");
        EXPECT_TRUE(p->file.create(p->program + u".neu", true));
        EXPECT_TRUE(p->file.write(reinterpret_cast<const uint8_t*>("new launcher"), 12));
        EXPECT_TRUE(p->file.finish());
        return p;
    };
    // A job runs: not now, and the new file goes.
    {
        auto p = prepared("busy-launcher");
        const std::u16string program = p->program;
        s.jobKind = JobKind::Uninstall;
        windowAppMessage(platform::kAppLauncherReady, 0, reinterpret_cast<intptr_t>(p.release()));
        EXPECT_FALSE(fs::exists(fs::path(program + u".neu")));
        EXPECT_EQ(testutil::readFile(fs::path(program)), "old launcher");
        s.jobKind = JobKind::None;
    }
    // No program to start (its bytes are no program): the old one goes back in place.
    {
        auto p = prepared("unstartable-launcher");
        const std::u16string program = p->program;
        windowAppMessage(platform::kAppLauncherReady, 0, reinterpret_cast<intptr_t>(p.release()));
        EXPECT_EQ(testutil::readFile(fs::path(program)), "old launcher");
        EXPECT_FALSE(fs::exists(fs::path(program + u".neu")));
        EXPECT_FALSE(fs::exists(fs::path(program + u".alt")));
        EXPECT_FALSE(s.launcherUpdating);
        EXPECT_NE(s.statusText, kLauncherUpdatingText);
    }
    windowAppMessage(platform::kAppLauncherUpdating, 0, 0);
    windowAppMessage(platform::kAppLauncherReady, 0, 0);  // none: nothing happens
    EXPECT_EQ(s.statusText, kLauncherUpdatingText);
    // The manifest ends the check, and with it the line.
    launcherState.checkStartTick = platform::tickCount() - kShortestCheckMs;
    arrive(Manifest{});
    EXPECT_FALSE(s.launcherUpdating);
    EXPECT_EQ(s.statusText, u"Keine Verbindung zum Server");
    // During a job the job's lines stay.
    s.jobKind = JobKind::Uninstall;
    windowAppMessage(platform::kAppLauncherUpdating, 0, 0);
    EXPECT_FALSE(s.launcherUpdating);
    s.jobKind = JobKind::None;
}

TEST_F(ManifestHandOver, IgnoresOtherMessagesAndNull) {
    windowAppMessage(platform::kAppManifestReady, 0, 0);
    windowAppMessage(platform::kAppWorkerStatus, 1, 0);
    EXPECT_EQ(launcherState.connectionState, ConnectionState::Connecting);
    EXPECT_FALSE(launcherState.remoteManifest.loaded);
}

}  // namespace
