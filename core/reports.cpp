#include "core/reports.h"

#include "core/state.h"
#include "platform/window.h"

// The text is written before the flag is raised: the window thread reads it only after
// it has seen the flag. In the silent install there is no window and the post goes nowhere.
void reportJobFailure(const std::u16string& text) {
    launcherState.workerMessage = text;
    launcherState.workerDone.exchange(true);
    platform::postAppMessage(launcherState.mainWindow, platform::kAppWorkerStatus, 0, 0);
}

void reportJobSuccess() {
    launcherState.job.fraction.exchange(1.0f);
    launcherState.workerMessage.clear();
    launcherState.workerDone.exchange(true);
    platform::postAppMessage(launcherState.mainWindow, platform::kAppWorkerStatus, 1, 0);
}

void reportJobOutcome(const JobOutcome& outcome) {
    if (outcome.succeeded())
        reportJobSuccess();
    else
        reportJobFailure(outcome.failureText);
}
