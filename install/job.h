// The two background jobs, install/update and uninstall, and what they share: the phase,
// the progress they write while they run and the outcome they return. Both take copies
// of their arguments; the core hands the outcome to the window (core/reports.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "update/manifest_types.h"

namespace platform {
class HttpSession;
}

// How far the running or last install job got; never reset when a job fails, so the
// silent install can tell where it stopped.
enum class JobPhase : int32_t { Preparing = 0, Downloading = 1, Unpacking = 2, Writing = 3 };

// Written by the job's thread while it runs and read by the window thread on its timer:
// atomics only.
struct JobProgress {
    std::atomic<float> fraction{0.0f};  // of the whole job, 0..1
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> bytesTotal{0};
    std::atomic<JobPhase> phase{JobPhase::Preparing};
};

// A job's end: no text when it succeeded, else the line the window shows. The texts are
// the jobs' own literals, so handing one over never allocates.
struct JobOutcome {
    const char16_t* failureText = nullptr;
    [[nodiscard]] bool succeeded() const { return failureText == nullptr; }
};

// The download goes over session's connections when one is given (the ones the
// manifest came over, say), else over the job's own.
[[nodiscard]] JobOutcome runInstallJob(JobProgress& progress, std::u16string installDir, bool wantDesktopShortcut,
                                       bool noRegistry, Manifest manifest, platform::HttpSession* session = nullptr);
[[nodiscard]] JobOutcome runUninstallJob(JobProgress& progress, std::u16string installDir, bool noRegistry);
