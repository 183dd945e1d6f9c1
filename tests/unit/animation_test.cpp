// The frame step at simulated clock readings: a counter in milliseconds (frequency
// 1000) and a tick count that move together, so time lines are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/animation.h"
#include "core/state.h"
#include "install/version_file.h"
#include "test_util.h"

namespace {

class Animation : public testutil::StateTest {
protected:
    int64_t counter = 1000000;
    uint32_t tick = 5000;

    void SetUp() override {
        StateTest::SetUp();
        launcherState.qpcFrequency = 1000;
        launcherState.lastFrameCounter = counter;
    }
    void step(uint32_t ms) {
        counter += ms;
        tick += ms;
        advanceFrame(counter, tick);
    }
    // A job as startJob leaves it, without a thread: the test plays the worker.
    void beginJob(JobKind kind) {
        LauncherState& s = launcherState;
        s.jobKind = kind;
        s.jobStartTick = tick;
        s.job.fraction.store(0.0f);
        s.workerDone.store(false);
        s.workerMessage.clear();
        s.shownProgress = 0;
        s.busPosition = 0;
        s.readyToPlay = false;
    }
    void workerSucceeds() {
        launcherState.job.fraction.store(1.0f);
        launcherState.workerMessage.clear();
        launcherState.workerDone.store(true);
    }
    void workerFails(const std::u16string& text) {
        launcherState.workerMessage = text;
        launcherState.workerDone.store(true);
    }
    // Ticks of 15 ms until the job is completed; the elapsed ms since the job started.
    uint32_t runUntilCompleted(uint32_t limitMs = 20000) {
        uint32_t start = launcherState.jobStartTick;
        while (launcherState.jobKind != JobKind::None && tick - start < limitMs) step(15);
        return tick - start;
    }
};

TEST_F(Animation, SuccessIsShownOnlyAfterTheTimeLine) {
    struct Case {
        uint32_t tickMs;  // frame interval
        uint32_t workerEndsAfterMs;
    };
    // Tick rates between 20 and 66 per second, workers that finish at once or late.
    const Case cases[] = {{15, 0}, {15, 3000}, {50, 0}, {15, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tickMs << " ms, worker " << c.workerEndsAfterMs << " ms");
        resetLauncherState();
        SetUp();
        beginJob(JobKind::InstallOrUpdate);
        const uint32_t start = tick;
        bool reported = false;
        float lastShown = 0;
        while (launcherState.jobKind != JobKind::None && tick - start < 20000) {
            if (!reported && tick - start >= c.workerEndsAfterMs) {
                workerSucceeds();
                reported = true;
            }
            step(c.tickMs);
            if (launcherState.jobKind != JobKind::None) {
                float elapsedShare = static_cast<float>(tick - start) / 1000.0f / 3.4f;
                ASSERT_LE(launcherState.shownProgress, elapsedShare + 1e-6f) << "ran ahead of the time line";
                ASSERT_GE(launcherState.shownProgress, lastShown);
                lastShown = launcherState.shownProgress;
            }
        }
        uint32_t elapsed = tick - start;
        ASSERT_EQ(launcherState.jobKind, JobKind::None);
        EXPECT_GE(elapsed, 3400u);
        EXPECT_LE(elapsed, std::max<uint32_t>(5000u, c.workerEndsAfterMs + 1500u));
        EXPECT_EQ(launcherState.shownProgress, 1.0f);
        EXPECT_EQ(launcherState.statusText, u"Installation abgeschlossen – gute Fahrt!");
        EXPECT_EQ(launcherState.resultBanner, ResultBanner::Success);
        EXPECT_TRUE(launcherState.readyToPlay);
    }
}

TEST_F(Animation, WorkerProgressIsHeldBackByTheTimeLine) {
    beginJob(JobKind::InstallOrUpdate);
    launcherState.job.fraction.store(0.9f);
    // One second of ticks: the bar heads for 1/3.4 = 0.294, not for 0.9.
    for (int i = 0; i < 66; ++i) step(15);
    EXPECT_LT(launcherState.shownProgress, 0.2941f);
    EXPECT_GT(launcherState.shownProgress, 0.2f);
    EXPECT_EQ(launcherState.jobKind, JobKind::InstallOrUpdate);
    // A worker behind the time line is followed, not the time line.
    launcherState.job.fraction.store(0.1f);
    for (int i = 0; i < 200; ++i) step(15);
    EXPECT_NEAR(launcherState.shownProgress, 0.1f, 0.001f);
    EXPECT_EQ(launcherState.jobKind, JobKind::InstallOrUpdate) << "not done, not completed";
}

TEST_F(Animation, FailureCompletesOnTheNextTick) {
    beginJob(JobKind::InstallOrUpdate);
    launcherState.job.fraction.store(0.5f);
    for (int i = 0; i < 33; ++i) step(15);  // half a second
    ASSERT_GT(launcherState.shownProgress, 0.0f);
    ASSERT_GT(launcherState.busPosition, 0.0f);
    workerFails(u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.");
    step(15);
    EXPECT_EQ(launcherState.jobKind, JobKind::None);
    EXPECT_EQ(launcherState.statusText, u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.");
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
    EXPECT_EQ(launcherState.shownProgress, 0.0f);
    EXPECT_FALSE(launcherState.readyToPlay);
    // The bus was set back and the error keeps it at the start.
    for (int i = 0; i < 20; ++i) step(15);
    EXPECT_EQ(launcherState.busPosition, 0.0f);
}

TEST_F(Animation, FailureAtOnceNeedsNoTimeAtAll) {
    beginJob(JobKind::Uninstall);
    workerFails(u"Das Spiel läuft gerade – bitte erst beenden.");
    step(0);  // the first tick, zero time after the start
    EXPECT_EQ(launcherState.jobKind, JobKind::None);
    EXPECT_EQ(launcherState.statusText, u"Das Spiel läuft gerade – bitte erst beenden.");
}

TEST_F(Animation, StalledTimerAdvancesOneClampedStep) {
    launcherState.hoverItem = LogButton;
    step(2000);
    EXPECT_FLOAT_EQ(launcherState.animClock, 0.05f);
    EXPECT_FLOAT_EQ(launcherState.hitItems[LogButton].hover, 0.6f);  // min(0.05 * 12, 1)
    // The job's time line uses the real elapsed time all the same.
    beginJob(JobKind::InstallOrUpdate);
    launcherState.job.fraction.store(1.0f);
    tick += 1700;  // half the time line passed without a frame
    advanceFrame(counter + 1700, tick);
    EXPECT_FLOAT_EQ(launcherState.shownProgress, 0.5f * 0.25f);  // target 0.5, step 0.05 * 5
}

TEST_F(Animation, HoverEasesAndSettles) {
    launcherState.hoverItem = CloseButton;
    step(15);
    EXPECT_NEAR(launcherState.hitItems[CloseButton].hover, 0.18f, 1e-6f);
    EXPECT_EQ(launcherState.hitItems[MinimizeButton].hover, 0.0f);
    for (int i = 0; i < 30; ++i) step(15);  // under half a second
    EXPECT_GT(launcherState.hitItems[CloseButton].hover, 0.99f);
    launcherState.hoverItem = -1;
    for (int i = 0; i < 30; ++i) step(15);
    EXPECT_LT(launcherState.hitItems[CloseButton].hover, 0.01f);
}

TEST_F(Animation, LogPanelFollowsLogOpen) {
    launcherState.logOpen = true;
    step(15);
    EXPECT_NEAR(launcherState.logAnim, 0.135f, 1e-6f);  // 0.015 * 9
    for (int i = 0; i < 60; ++i) step(15);
    EXPECT_GT(launcherState.logAnim, 0.999f);
    launcherState.logOpen = false;
    for (int i = 0; i < 60; ++i) step(15);
    EXPECT_LT(launcherState.logAnim, 0.001f);
}

TEST_F(Animation, SuccessFlashFadesInEightyFourTicks) {
    launcherState.successFlash = 1.0f;
    for (int i = 0; i < 83; ++i) step(15);
    EXPECT_GT(launcherState.successFlash, 0.0f);
    step(15);
    EXPECT_EQ(launcherState.successFlash, 0.0f);
}

TEST_F(Animation, TickCountWrapDoesNoHarm) {
    tick = 0xFFFFFF00u;
    beginJob(JobKind::InstallOrUpdate);
    workerSucceeds();
    uint32_t elapsed = runUntilCompleted();
    EXPECT_EQ(launcherState.jobKind, JobKind::None);
    EXPECT_GE(elapsed, 3400u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(Animation, BusTargets) {
    struct Case {
        const char* name;
        JobKind job;
        bool ready;
        ResultBanner banner;
        float shown;
        float bus;
        float expectBus;  // after two seconds of ticks
    };
    const Case cases[] = {
        {"uninstall drives back", JobKind::Uninstall, false, ResultBanner::None, 0.0f, 0.0f, 1.0f},
        {"install follows the bar", JobKind::InstallOrUpdate, false, ResultBanner::None, 0.0f, 0.5f, 0.0f},
        {"ready parks at the stop", JobKind::None, true, ResultBanner::None, 1.0f, 0.2f, 1.0f},
        {"error returns to the start", JobKind::None, false, ResultBanner::Error, 0.0f, 0.7f, 0.0f},
        {"otherwise the bus stays", JobKind::None, false, ResultBanner::None, 0.0f, 0.42f, 0.42f},
        {"also after a success line", JobKind::None, false, ResultBanner::Success, 0.0f, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLauncherState();
        SetUp();
        if (c.job != JobKind::None) beginJob(c.job);
        LauncherState& s = launcherState;
        s.readyToPlay = c.ready;
        s.resultBanner = c.banner;
        s.shownProgress = c.shown;
        s.busPosition = c.bus;
        float angle0 = s.busWheelAngle;
        float bus0 = s.busPosition;
        // The worker makes no progress, so the bar stays where it is.
        for (int i = 0; i < 133; ++i) step(15);
        EXPECT_NEAR(s.busPosition, c.expectBus, 1e-3f);
        // The wheels turn by the distance driven: 264.4 px of track per 5.4 of radius.
        EXPECT_NEAR(s.busWheelAngle - angle0, (s.busPosition - bus0) * 264.4f / 5.4f, 1e-3f);
    }
}

TEST_F(Animation, BusEasesHomeAfterASuccessfulInstall) {
    beginJob(JobKind::InstallOrUpdate);
    workerSucceeds();
    runUntilCompleted();
    ASSERT_TRUE(launcherState.readyToPlay);
    float trailing = launcherState.busPosition;
    EXPECT_LT(trailing, 1.0f) << "the bus trails the bar";
    float angle = launcherState.busWheelAngle;
    for (int i = 0; i < 100; ++i) step(15);
    EXPECT_NEAR(launcherState.busPosition, 1.0f, 1e-4f);
    EXPECT_NEAR(launcherState.busWheelAngle - angle, (1.0f - trailing) * 264.4f / 5.4f, 1e-3f);
}

TEST_F(Animation, UninstallSuccessRereadsTheFolder) {
    testutil::TempDir dir;
    launcherState.installDir = dir.wide();
    launcherState.installedVersion = 18;
    beginJob(JobKind::Uninstall);
    workerSucceeds();
    runUntilCompleted();
    EXPECT_EQ(launcherState.statusText, u"Das Spiel wurde entfernt");
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    EXPECT_EQ(launcherState.installedVersion, 0);
    EXPECT_EQ(launcherState.shownProgress, 0.0f);
    EXPECT_EQ(launcherState.busPosition, 0.0f);
    EXPECT_FALSE(launcherState.readyToPlay);
}

TEST_F(Animation, UpdateSuccessNamesTheOfferedVersion) {
    testutil::TempDir dir;
    testutil::writeFile(dir.path() / "VantorSim.exe", "game");
    testutil::writeFile(dir.path() / "version.txt", versionFileText(19, u"19.0 Herbst"));
    launcherState.installDir = dir.wide();
    Manifest m;
    m.loaded = true;
    m.version = 19;
    m.name = u"19.0 Herbst";
    launcherState.remoteManifest = m;
    beginJob(JobKind::InstallOrUpdate);
    launcherState.jobIsUpdate = true;
    workerSucceeds();
    runUntilCompleted();
    EXPECT_EQ(launcherState.statusText, u"Update auf Version 19.0 Herbst abgeschlossen");
    EXPECT_EQ(launcherState.installedVersion, 19);
    EXPECT_EQ(launcherState.successFlash, 1.0f) << "set by the completing tick";
}

TEST_F(Animation, NoCounterBaseGivesNoTime) {
    launcherState.qpcFrequency = 0;
    launcherState.hoverItem = CloseButton;
    advanceFrame(123456, 1);
    EXPECT_EQ(launcherState.animClock, 0.0f);
    EXPECT_EQ(launcherState.hitItems[CloseButton].hover, 0.0f);
}

}  // namespace
