// The two background jobs, install/update and uninstall, and what they share: the phase,
// the progress they write while they run and the outcome they return. Both take copies
// of their arguments; the core hands the outcome to the window (core/reports.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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

// The installed game file's SHA-256, worked out on a thread of its own from the moment
// it is made (while the manifest is fetched, say), for the patch path to take instead of
// hashing the file once more.
class InstalledGameDigest {
public:
    explicit InstalledGameDigest(const std::u16string& installDir);
    ~InstalledGameDigest();
    InstalledGameDigest(const InstalledGameDigest&) = delete;
    InstalledGameDigest& operator=(const InstalledGameDigest&) = delete;
    // Waits for it. Empty when there was no game file or it could not be read; size is the
    // file's size as it was hashed.
    const std::string& digest(uint64_t& size);

private:
    std::u16string exe_;
    std::string digest_;
    uint64_t size_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The download goes over session's connections when one is given (the ones the
// manifest came over, say), else over the job's own. installed: the installed game's
// digest, when worked out already.
[[nodiscard]] JobOutcome runInstallJob(JobProgress& progress, std::u16string installDir, bool wantDesktopShortcut,
                                       bool noRegistry, Manifest manifest, platform::HttpSession* session = nullptr,
                                       InstalledGameDigest* installed = nullptr);
[[nodiscard]] JobOutcome runUninstallJob(JobProgress& progress, std::u16string installDir, bool noRegistry);
