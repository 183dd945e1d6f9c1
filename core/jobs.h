// The two kinds of work that leave the window thread: the update check and a job
// (install/update or uninstall), each on a detached thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/types.h"
#include "install/self_update.h"
#include "update/manifest_types.h"

// Status lines for a job whose thread could not be created; they end the job as a
// failure, in the jobs' own words, so that nothing stays "running".
inline constexpr const char16_t* kInstallStartFailed =
    u"Die Installation konnte nicht gestartet werden – bitte erneut versuchen.";
inline constexpr const char16_t* kUpdateStartFailed =
    u"Das Update konnte nicht gestartet werden – bitte erneut versuchen.";
inline constexpr const char16_t* kUninstallStartFailed =
    u"Die Deinstallation konnte nicht gestartet werden – bitte erneut versuchen.";
// A worker that ended without reporting (an exception escaped it).
inline constexpr const char16_t* kJobAborted =
    u"Der Vorgang wurde unerwartet abgebrochen – bitte erneut versuchen.";

// Window thread. Starts the check unless there is no server address or one is running.
// If no thread can be made, the check ends at once as Offline.
void startUpdateCheck();

// The check thread's body: fetches the manifest and posts it to mainWindow, which then
// owns it. Writes no field of the state.
void updateCheckThread();

// "Verbinden …" stays at least this long: a server that refuses at once would
// otherwise leave no trace of the click on "Erneut versuchen".
inline constexpr uint32_t kShortestCheckMs = 500;

// Window thread, when the check's answer arrives: applied (manifest, update log, status
// line) unless a job runs; held back while the check has run shorter than
// kShortestCheckMs.
void updateCheckAnswered(std::unique_ptr<Manifest> manifest);

// The frame animation, at tick count tickNow: an answer held back is taken now, when its
// time is up.
void takeHeldManifest(uint32_t tickNow);

// Window thread. Resets the job fields and starts the worker on copies of its
// arguments, unless a job runs.
void startJob(JobKind kind);

// Window thread. Runs platform::setUpGameStart(exe) on a thread of its own
// (gameSetUpRunning until finishGameStart); false when no thread could be made.
bool startGameSetUp(const std::u16string& exe);

// Window thread, called by the frame animation once the worker is done: turns the
// outcome into status line, banner and flags.
void completeJob();

// Window thread: the update check fetches a newer launcher (the status line says so),
// and it is there, checked and written beside the program file: it is put in place and
// started where this window is, and this window closes; while a job or a game start
// runs, it is dropped. Either way the check's manifest follows.
void launcherUpdateFetching();
void launcherUpdateReady(std::unique_ptr<PreparedLauncher> prepared);

// Background threads (checks and jobs) started and not yet at their last instruction.
// The launcher never waits for them; tests do, before they reset the state.
int32_t backgroundThreadsRunning();
