#include "core/animation.h"

#include <algorithm>

#include "core/actions.h"
#include "core/jobs.h"
#include "core/state.h"
#include "platform/clock.h"

void animateFrame() { advanceFrame(platform::performanceCounter(), platform::tickCount()); }

void advanceFrame(int64_t counterNow, uint32_t tickNow) {
    LauncherState& s = launcherState;

    // 1. Frame delta, clamped so that a long pause moves everything by one short step.
    // Without a counter base (no window yet) there is no elapsed time, not a NaN.
    double elapsedCounts = static_cast<double>(counterNow - s.lastFrameCounter);
    float dt = s.qpcFrequency > 0
                   ? static_cast<float>(elapsedCounts / static_cast<double>(s.qpcFrequency))
                   : 0.0f;
    s.lastFrameCounter = counterNow;
    dt = std::min(dt, kFrameDeltaClamp);

    // 2.
    s.animClock += dt;

    // 3. Hover highlights.
    for (int i = 0; i < kHitItemCount; ++i) {
        HitTarget& item = s.hitItems[static_cast<size_t>(i)];
        item.hover = easeToward(item.hover, s.hoverItem == i ? 1.0f : 0.0f, dt, kHoverRate);
    }

    // 4. Update-log panel.
    s.logAnim = easeToward(s.logAnim, s.logOpen ? 1.0f : 0.0f, dt, kLogPanelRate);

    // 5. Success flash.
    s.successFlash = std::max(s.successFlash - dt * kSuccessFlashDecay, 0.0f);

    // 6. The running job. workerMessage is looked at only after a load of workerDone
    // returned true: the worker writes it before that flag.
    if (s.jobKind != JobKind::None) {
        uint32_t elapsedMs = tickNow - s.jobStartTick;  // unsigned: a wrap does no harm
        float timeCap = static_cast<float>(elapsedMs) / 1000.0f / kMinimumJobSeconds;

        float p = s.job.fraction.load();
        bool done = s.workerDone.load();
        float target = std::min(timeCap, p);
        if (done && s.workerMessage.empty()) target = std::min(timeCap, 1.0f);

        if (s.workerDone.load() && !s.workerMessage.empty()) {
            completeJob();  // failed: at once, whatever the bar shows
        } else {
            bool done2 = s.workerDone.load();
            s.shownProgress = easeToward(s.shownProgress, target, dt, kShownProgressRate);
            if (done2 && s.shownProgress > kCompletionThreshold) {
                s.shownProgress = 1.0f;
                completeJob();
            }
        }
    }

    // 7. The answer of an update check that came too soon to be seen, and the set-up
    // before a game start once it is done.
    takeHeldManifest(tickNow);
    if (s.gameSetUpRunning && s.gameSetUpDone.load()) finishGameStart();

    // 8. The bus follows the job (completeJob may just have ended it).
    float m = s.busPosition;
    if (s.jobKind == JobKind::Uninstall)
        m = 1.0f - s.shownProgress;
    else if (s.jobKind == JobKind::InstallOrUpdate)
        m = s.shownProgress;
    else if (s.readyToPlay)
        m = 1.0f;
    else if (s.resultBanner == ResultBanner::Error)
        m = 0.0f;
    float old = s.busPosition;
    s.busPosition = easeToward(s.busPosition, m, dt, kBusRate);
    s.busWheelAngle += (s.busPosition - old) * kBusTravel / kBusWheelRadius;
}
