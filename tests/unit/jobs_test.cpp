// Background jobs end to end on real threads: the window-thread side (startJob, the
// frame step, completeJob) against the real workers in real temporary folders. The
// same file runs under ThreadSanitizer (cmake/core.cmake).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef WL_HAS_POSIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/animation.h"
#include "core/jobs.h"
#include "core/startup.h"
#include "core/state.h"
#include "core/window.h"
#include "install/version_file.h"
#include "retry_waits.h"
#include "test_server.h"
#include "test_util.h"
#include "update/download.h"
#include "update/retry.h"
#include "update/server_address.h"
#include "update/url_slot.h"
#include "user_folders.h"

#ifdef WL_HAVE_PACKER
#include "tools/publish/packer.h"
#include "tools/publish/release.h"
#elif defined(_WIN32)
// No publisher tool: a stored package, which the stand-in cabinet.dll decodes under Wine.
#include "compression_api.h"
#include "stored_release.h"
#define WL_STORED_RELEASES 1
#endif

namespace {

using namespace std::chrono_literals;

class Jobs : public testutil::StateTest {
protected:
    testutil::UserFolders user;  // the part cache, too, is never the developer's own
    testutil::TempDir dir;
    testutil::NotedRetryWaits waits;  // a failing part's, noted on the job's thread, not slept
    int64_t counter = 1000;
    uint32_t tick = 0;

    void SetUp() override {
        StateTest::SetUp();
        LauncherState& s = launcherState;
        s.installDir = dir.wide();
        s.noRegistry = true;  // never the developer's own registry file or shortcuts
        // No server unless a test names one: a closed loopback port fails at once.
        setUpdateServerOverride(u"http://127.0.0.1:1");
        s.qpcFrequency = 1000;
        s.lastFrameCounter = counter;
    }
    void TearDown() override {
        // A detached thread may still be unwinding; the state is reset only after it.
        waitForThreads();
        StateTest::TearDown();
    }
    static void waitForThreads() {
        for (int i = 0; i < 3000 && backgroundThreadsRunning() > 0; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(backgroundThreadsRunning(), 0) << "a background thread did not end";
    }
    void installGame(int32_t version) {
        testutil::writeFile(dir.path() / "VantorSim.exe", "game");
        testutil::writeFile(dir.path() / "version.txt", versionFileText(version, u"18.0"));
        launcherState.installedVersion = version;
    }
    // The window's frame timer, 15 ms of simulated time per tick, while the worker runs
    // in real time; gives up after 30 s of real time.
    void tickUntilCompleted() {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (launcherState.jobKind != JobKind::None && std::chrono::steady_clock::now() < deadline) {
            counter += 15;
            tick = launcherState.jobStartTick + static_cast<uint32_t>(counter - 1000);
            advanceFrame(counter, tick);
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(launcherState.jobKind, JobKind::None) << "the job never completed";
    }
    static bool waitFor(bool (*condition)(), std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return condition();
    }
};

TEST_F(Jobs, UninstallRunsOnItsThreadAndCompletes) {
    installGame(18);
    testutil::writeFile(dir.path() / "vantor_log.txt", "log");
    LauncherState& s = launcherState;
    s.readyToPlay = true;
    s.shownProgress = 1;
    s.busPosition = 1;
    s.resultBanner = ResultBanner::Success;
    s.statusText = u"Bereit zur Abfahrt";
    startJob(JobKind::Uninstall);
    // The window thread's resets happen before the worker exists.
    EXPECT_EQ(s.jobKind, JobKind::Uninstall);
    EXPECT_FALSE(s.jobIsUpdate);
    EXPECT_FALSE(s.readyToPlay);
    EXPECT_EQ(s.shownProgress, 0.0f);
    EXPECT_EQ(s.busPosition, 0.0f);
    EXPECT_EQ(s.resultBanner, ResultBanner::None);
    EXPECT_EQ(s.statusText, u"Bereit zur Abfahrt") << "startJob leaves the status line";
    EXPECT_EQ(s.job.phase.load(), JobPhase::Preparing);
    tickUntilCompleted();
    EXPECT_EQ(s.statusText, u"Das Spiel wurde entfernt");
    EXPECT_EQ(s.resultBanner, ResultBanner::None);
    EXPECT_EQ(s.installedVersion, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "VantorSim.exe"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "version.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantor_log.txt"));
}

TEST_F(Jobs, AFailingJobCompletesWithoutWaitingForTheTimeLine) {
    // Nothing embedded in a test program and no manifest: the install job fails at once.
    LauncherState& s = launcherState;
    startJob(JobKind::InstallOrUpdate);
    ASSERT_TRUE(waitFor([] { return launcherState.workerDone.load(); }));
    advanceFrame(counter + 15, s.jobStartTick);  // the first tick: no time has passed
    EXPECT_EQ(s.jobKind, JobKind::None);
    EXPECT_EQ(s.statusText, u"Keine Verbindung zum Server – bitte Internet prüfen.");
    EXPECT_EQ(s.resultBanner, ResultBanner::Error);
    EXPECT_EQ(s.job.phase.load(), JobPhase::Preparing);
    EXPECT_EQ(s.shownProgress, 0.0f);
    EXPECT_EQ(s.busPosition, 0.0f);
}

TEST_F(Jobs, OneJobAtATime) {
    installGame(18);
    startJob(JobKind::Uninstall);
    startJob(JobKind::InstallOrUpdate);  // refused: a job runs
    EXPECT_EQ(launcherState.jobKind, JobKind::Uninstall);
    EXPECT_FALSE(launcherState.jobIsUpdate);
    tickUntilCompleted();
    EXPECT_EQ(launcherState.statusText, u"Das Spiel wurde entfernt");
}

TEST_F(Jobs, TheWorkerWorksOnCopies) {
    installGame(18);
    testutil::TempDir other;
    testutil::writeFile(other.path() / "VantorSim.exe", "other game");
    startJob(JobKind::Uninstall);
    launcherState.installDir = other.wide();  // too late for the running job
    tickUntilCompleted();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "VantorSim.exe"));
    EXPECT_TRUE(std::filesystem::exists(other.path() / "VantorSim.exe"));
}

TEST_F(Jobs, InstallFromALoopbackServerReportsABrokenDownload) {
    testutil::TestServer& server = testutil::TestServer::shared();
    WL_REQUIRE_TEST_SERVER(server);
    LauncherState& s = launcherState;
    setUpdateServerOverride(testutil::u16(server.base()));
    // A part that arrives intact (size and digest match) but is no game package.
    std::vector<uint8_t> bytes = testutil::generatedBytes(4096);
    Manifest m;
    m.loaded = true;
    m.version = 20;
    m.name = u"20.0";
    m.sha256 = std::string(64, 'c');
    m.parts.push_back({"_gen-4096", sha256Hex(bytes.data(), bytes.size()), 4096});
    m.totalSize = 4096;
    s.remoteManifest = m;
    s.connectionState = ConnectionState::Online;
    setStartupGeometry();
    // The user's click on "Installieren".
    windowMouseMove(100, 450);
    windowLeftButtonDown();
    windowLeftButtonUp(100, 450);
    ASSERT_EQ(s.jobKind, JobKind::InstallOrUpdate);
    EXPECT_FALSE(s.jobIsUpdate);
    tickUntilCompleted();
    EXPECT_EQ(s.statusText, u"Der Download ist beschädigt – bitte erneut versuchen.");
    EXPECT_EQ(s.resultBanner, ResultBanner::Error);
    EXPECT_EQ(s.job.phase.load(), JobPhase::Unpacking);
    EXPECT_EQ(s.job.bytesDone.load(), 4096u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "VantorSim.exe"));
}

TEST_F(Jobs, PrimaryButtonRetriesTheCheckWhenNothingCanBeInstalled) {
    LauncherState& s = launcherState;
    setStartupGeometry();
    s.connectionState = ConnectionState::Offline;
    s.resultBanner = ResultBanner::Error;
    s.statusText = u"Keine Verbindung zum Server – bitte Internet prüfen.";
    runItemAction(PrimaryButton);
    EXPECT_EQ(s.connectionState, ConnectionState::Connecting);
    EXPECT_EQ(s.resultBanner, ResultBanner::None) << "a new check clears the error first";
    EXPECT_EQ(s.statusText, u"Verbindung zum Server …");
    EXPECT_EQ(s.jobKind, JobKind::None);
    // While connecting a second click starts nothing.
    runItemAction(PrimaryButton);
    EXPECT_EQ(s.connectionState, ConnectionState::Connecting);
    // Without a window the check thread keeps its manifest and simply ends.
    waitForThreads();
    EXPECT_EQ(s.connectionState, ConnectionState::Connecting);
}

TEST_F(Jobs, NoServerAddressMeansNoCheck) {
    LauncherState& s = launcherState;
    // A program whose slot was patched empty, and no --url.
    unsigned char saved[kUrlSlotSize];
    std::memcpy(saved, updateUrlSlot, kUrlSlotSize);
    std::memset(updateUrlSlot + kUrlSlotAddressOffset, 0, kUrlSlotSize - kUrlSlotAddressOffset);
    setUpdateServerOverride({});
    s.statusText = u"unverändert";
    startUpdateCheck();
    std::memcpy(updateUrlSlot, saved, kUrlSlotSize);
    EXPECT_EQ(s.connectionState, ConnectionState::NotChecked);
    EXPECT_EQ(s.statusText, u"unverändert");
    EXPECT_EQ(backgroundThreadsRunning(), 0);
}

TEST_F(Jobs, ThePrimaryButtonStartsAnUpdateWhenOneIsOffered) {
    installGame(14);
    LauncherState& s = launcherState;
    Manifest m;
    m.loaded = true;
    m.version = 18;
    m.name = u"18.0";
    m.sha256 = std::string(64, 'a');
    m.parts.push_back({"teil.bin", std::string(64, 'b'), 10});
    m.totalSize = 10;
    s.remoteManifest = m;
    setUpdateServerOverride(u"http://127.0.0.1:1/nirgends");
    runItemAction(PrimaryButton);
    EXPECT_EQ(s.jobKind, JobKind::InstallOrUpdate);
    EXPECT_TRUE(s.jobIsUpdate);
    // Let the download fail (every attempt refused) and the job complete.
    tickUntilCompleted();
    EXPECT_EQ(waits.take(), testutil::retryWaitsOf(kPartRetry, kPartRetry.attempts));
    EXPECT_EQ(s.statusText, u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.");
    EXPECT_EQ(s.installedVersion, 14) << "the old version stays";
    EXPECT_FALSE(s.readyToPlay);
}

TEST_F(Jobs, AGameThatCannotStartLeavesTheLauncherOpen) {
    installGame(18);  // "game" is text, not a program
    LauncherState& s = launcherState;
    runItemAction(PrimaryButton);
    EXPECT_EQ(s.jobKind, JobKind::None);
    EXPECT_EQ(s.statusText, u"Das Spiel konnte nicht gestartet werden.");
    EXPECT_EQ(s.resultBanner, ResultBanner::Error);
}

#ifdef WL_HAS_LINUX_KERNEL
TEST_F(Jobs, TheGameStartsInItsFolderWithNothingInherited) {
    installGame(18);
    // A game that writes where it runs and which descriptors it got.
    testutil::writeFile(dir.path() / "VantorSim.exe",
                        "#!/bin/sh\nls /proc/$$/fd > fds.tmp\npwd -P > started.tmp\n"
                        "mv fds.tmp fds.txt\nmv started.tmp started.txt\n");
    ::chmod((dir.path() / "VantorSim.exe").c_str(), 0755);
    int leak = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
    ASSERT_GE(leak, 3);
    // Elsewhere than the game folder, so that the working folder is seen to change.
    runItemAction(PrimaryButton);
    ::close(leak);
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    auto marker = dir.path() / "started.txt";
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the game did not run";
    std::string cwd = testutil::readFile(marker);
    EXPECT_EQ(cwd, std::filesystem::canonical(dir.path()).string() + "\n");
    std::string fds = testutil::readFile(dir.path() / "fds.txt");
    EXPECT_EQ(fds.find(std::to_string(leak) + "\n"), std::string::npos) << fds;
}
#endif

#if defined(WL_HAVE_PACKER) || defined(WL_STORED_RELEASES)
// The road of one install: a release on the loopback server, its manifest fetched, the
// click on "Installieren", the worker downloading and writing while the frame timer
// ticks, and the success line once the bar is through.
TEST_F(Jobs, InstallFromALoopbackServerSucceeds) {
    testutil::TestServer& server = testutil::TestServer::shared();
    WL_REQUIRE_TEST_SERVER(server);
    std::vector<uint8_t> game(600000);
    for (size_t i = 0; i < game.size(); ++i) game[i] = static_cast<uint8_t>((i * 2654435761u) >> (i % 5 ? 3 : 24));
    std::string key = testutil::TestServer::uniqueKey("jobs");
#ifdef WL_HAVE_PACKER
    std::vector<uint8_t> package;
    std::string error;
    publish::PackOptions options;
    options.blockSize = 131072;
    ASSERT_TRUE(publish::makePackage(game.data(), game.size(), options, package, error)) << error;
    publish::ReleaseInfo info;
    info.version = 21;
    info.name = "21.0";
    info.partSize = 100000;  // several parts
    ASSERT_TRUE(publish::makeRelease(package, server.root() / key, info, error)) << error;
#else
    WL_SKIP_WITHOUT_DECODER();
    const std::vector<uint8_t> package = testutil::storedPackage(game, 131072);
    testutil::writeStoredRelease(server.root() / key, 21, "21.0", game, package, 100000);  // several parts
#endif

    LauncherState& s = launcherState;
    s.installDir = dir.wide(u"Wendlorf-Simulator");
    setUpdateServerOverride(testutil::u16(server.base() + "/" + key));
    applyManifest(fetchManifest());
    ASSERT_EQ(s.connectionState, ConnectionState::Online);
    setStartupGeometry();
    windowMouseMove(100, 450);
    windowLeftButtonDown();
    windowLeftButtonUp(100, 450);
    ASSERT_EQ(s.jobKind, JobKind::InstallOrUpdate);
    tickUntilCompleted();
    EXPECT_EQ(s.statusText, u"Installation abgeschlossen – gute Fahrt!");
    EXPECT_EQ(s.resultBanner, ResultBanner::Success);
    EXPECT_EQ(s.installedVersion, 21);
    EXPECT_TRUE(s.readyToPlay);
    EXPECT_EQ(s.job.phase.load(), JobPhase::Writing);
    EXPECT_EQ(s.job.bytesDone.load(), s.job.bytesTotal.load());
    EXPECT_EQ(s.job.bytesTotal.load(), package.size());
    std::string written = testutil::readFile(dir.path() / "Wendlorf-Simulator" / "VantorSim.exe");
    EXPECT_TRUE(written == std::string(game.begin(), game.end()));
}
#endif

}  // namespace
