// When no thread can be created, a job ends as a failure and a check as Offline:
// nothing stays "running". The failure is real: the address space is capped so that
// the new thread's stack cannot be mapped. Each case runs in a child process (a death
// test), so that no earlier thread left a stack behind for reuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef WL_HAS_LINUX_KERNEL
#include <sys/resource.h>
#endif

#include "core/animation.h"
#include "core/jobs.h"
#include "core/state.h"
#include "test_util.h"

namespace {

#ifdef WL_HAS_LINUX_KERNEL
// Runs f with the address space capped just above what the process uses now.
template <typename F>
void withoutRoomForAThread(F&& f) {
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit capped = old;
    capped.rlim_cur = pages * 4096 + (1u << 20);  // 1 MiB spare; a thread stack needs 8
    setrlimit(RLIMIT_AS, &capped);
    f();
    setrlimit(RLIMIT_AS, &old);
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

void jobStartFails(JobKind kind, int32_t installed, const char16_t* expected) {
    resetLauncherState();
    LauncherState& s = launcherState;
    testutil::TempDir dir;
    s.installDir = dir.wide();
    s.noRegistry = true;
    s.installedVersion = installed;
    s.qpcFrequency = 1000;
    withoutRoomForAThread([&] { startJob(kind); });
    if (backgroundThreadsRunning() != 0) fail("a thread was counted");
    if (!s.workerDone.load()) fail("the job is not done");
    if (s.workerMessage != expected) fail("wrong failure text");
    advanceFrame(15, s.jobStartTick);  // the next frame, no time passed
    if (s.jobKind != JobKind::None) fail("the job is still running");
    if (s.statusText != expected) fail("the status line is not the failure");
    if (s.resultBanner != ResultBanner::Error) fail("no error banner");
    std::_Exit(0);
}
#endif

TEST(JobStartFailure, AJobWithoutAThreadFails) {
#ifndef WL_HAS_LINUX_KERNEL
    GTEST_SKIP() << "no address-space cap here to make thread creation fail";
#else
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        JobKind kind;
        int32_t installed;
        const char16_t* text;
    };
    const Case cases[] = {
        {JobKind::InstallOrUpdate, 0, kInstallStartFailed},
        {JobKind::InstallOrUpdate, 14, kUpdateStartFailed},
        {JobKind::Uninstall, 18, kUninstallStartFailed},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(jobStartFails(c.kind, c.installed, c.text), testing::ExitedWithCode(0), "")
            << static_cast<int>(c.kind) << " installed " << c.installed;
#endif
}

TEST(JobStartFailure, ACheckWithoutAThreadEndsOffline) {
#ifndef WL_HAS_LINUX_KERNEL
    GTEST_SKIP() << "no address-space cap here to make thread creation fail";
#else
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            resetLauncherState();
            LauncherState& s = launcherState;
            testutil::TempDir dir;
            s.installDir = dir.wide();
            setUpdateServerOverride(u"http://127.0.0.1:1");
            s.resultBanner = ResultBanner::Error;
            withoutRoomForAThread([] { startUpdateCheck(); });
            if (backgroundThreadsRunning() != 0) fail("a thread was counted");
            if (s.connectionState != ConnectionState::Offline) fail("still connecting");
            if (s.statusText != u"Keine Verbindung zum Server") fail("wrong status line");
            if (s.resultBanner != ResultBanner::None) fail("the old error is back");
            // A later retry may try again.
            startUpdateCheck();
            if (s.connectionState != ConnectionState::Connecting) fail("no retry possible");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
