// The install and update job, called directly as the job thread would: real packages
// (made by the publisher's library) served by the loopback test server, a real folder,
// real registry values and shortcuts. Each row checks the user's text, the phase the
// job stopped in, how far the progress got and what is left on the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "core/jobs.h"
#include "core/silent.h"
#include "core/state.h"
#include "install/changelog.h"
#include "install/job.h"
#include "install/job_progress_sink.h"
#include "install/shortcuts.h"
#include "install/version_file.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "read_only_folder.h"
#include "retry_waits.h"
#include "running_game.h"
#include "test_server.h"
#include "test_util.h"
#include "update/manifest.h"
#include "update/part_cache.h"
#include "update/retry.h"
#include "user_folders.h"

#ifdef WL_HAS_LINUX_KERNEL
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <iostream>
#endif

#ifdef WL_HAVE_PACKER
#include "tools/publish/packer.h"
#include "tools/publish/release.h"
#elif defined(_WIN32)
// No publisher tool: stored packages, which the stand-in cabinet.dll decodes under Wine.
#include "compression_api.h"
#include "stored_release.h"
#define WL_STORED_RELEASES 1
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kNoServer = u"Keine Verbindung zum Server – bitte Internet prüfen.";

// The downloads' progress as the job shows it.
class ProgressSinkTest : public testutil::StateTest {};

TEST_F(ProgressSinkTest, WritesBytesAndTheFirstEightyPercent) {
    struct Case {
        uint64_t totalSize;
        uint64_t n;
        float progress;
    } cases[] = {
        {4000, 0, 0.0f}, {4000, 1000, 0.2f}, {4000, 4000, 0.8f},
        {0, 5, 4.0f},  // no total: divided by 1
        {31457280ull * 99, 31457280ull * 99, 0.8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.totalSize) + " " + std::to_string(c.n));
        Manifest m;
        m.totalSize = c.totalSize;
        ProgressCallback sink = jobProgressSink(launcherState.job, m);
        sink(c.n);
        EXPECT_EQ(launcherState.job.bytesDone.load(), c.n);
        EXPECT_FLOAT_EQ(launcherState.job.fraction.load(), c.progress);
    }
}

TEST_F(ProgressSinkTest, ReadsTheManifestItRefersTo) {
    Manifest m;
    m.totalSize = 1000;
    ProgressCallback sink = jobProgressSink(launcherState.job, m);
    m.totalSize = 2000;  // the sink holds a reference, not a copy
    sink(1000);
    EXPECT_FLOAT_EQ(launcherState.job.fraction.load(), 0.4f);
}

// A failing part's waits between its tries are noted, not slept.
class InstallJob : public testutil::StateTest {
protected:
    testutil::UserFolders user;
    testutil::TempDir dir;
    testutil::NotedRetryWaits waits;
    fs::path folder() const { return dir.path() / "Spiele" / "Wendlorf-Simulator"; }
    std::u16string wideFolder() const { return testutil::u16(folder().string()); }
};

// Without a manifest the embedded package is the source; a test program carries none.
TEST_F(InstallJob, NoManifestAndNothingEmbedded) {
    testutil::installNow(wideFolder(), true, false, Manifest{});
    EXPECT_TRUE(launcherState.workerDone.load());
    EXPECT_EQ(launcherState.workerMessage, kNoServer);
    EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Preparing);
    EXPECT_EQ(launcherState.job.fraction.load(), 0.0f);
    EXPECT_FALSE(fs::exists(dir.path() / "Spiele"));
    EXPECT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::Missing);
}

#if defined(WL_HAVE_PACKER) || defined(WL_STORED_RELEASES)

std::vector<uint8_t> gameBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>((i % 64 < 48) ? i % 7 : x >> 24);  // half compressible
    }
    return v;
}

// A release of a game on the test server: its base address and parsed manifest.
struct Release {
    std::vector<uint8_t> game;
    std::string folder;  // below the server's root
    std::u16string url;
    Manifest manifest;
};

Release publishRelease(int32_t version, const std::string& name, size_t gameSize, size_t parts = 3) {
    testutil::TestServer& server = testutil::TestServer::shared();
    Release r;
    r.game = gameBytes(gameSize, static_cast<uint32_t>(version));
    const std::string folderName = testutil::TestServer::uniqueKey("release");
    const std::vector<std::string> notes = {"Neue Linie 19", "Haltestellen angesagt"};
#ifdef WL_HAVE_PACKER
    std::vector<uint8_t> package;
    std::string error;
    publish::PackOptions options;
    options.blockSize = 262144;
    EXPECT_TRUE(publish::makePackage(r.game.data(), r.game.size(), options, package, error)) << error;
    publish::ReleaseInfo info;
    info.version = version;
    info.name = name;
    info.date = "03.01.2027";
    info.notes = notes;
    info.partSize = package.size() / parts + 1;
    EXPECT_TRUE(publish::makeRelease(package, server.root() / folderName, info, error)) << error;
#else
    const std::vector<uint8_t> package = testutil::storedPackage(r.game, 262144);
    testutil::writeStoredRelease(server.root() / folderName, version, name, r.game, package,
                                 package.size() / parts + 1, notes);
#endif
    r.manifest = parseManifest(testutil::readFile(server.root() / folderName / "manifest.txt"));
    EXPECT_TRUE(r.manifest.loaded);
    EXPECT_EQ(r.manifest.parts.size(), parts);
    r.folder = folderName;
    r.url = server.url("/" + folderName);
    return r;
}

// The loopback server, and under Wine the stand-in cabinet.dll for the stored packages.
#ifdef WL_STORED_RELEASES
#define WL_REQUIRE_RELEASES()                            \
    WL_REQUIRE_TEST_SERVER(testutil::TestServer::shared()); \
    WL_SKIP_WITHOUT_DECODER()
#else
#define WL_REQUIRE_RELEASES() WL_REQUIRE_TEST_SERVER(testutil::TestServer::shared())
#endif

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }


TEST_F(InstallJob, FirstInstallFromTheServer) {
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 1200000);
    for (bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "with the desktop shortcut" : "start menu only");
        resetLauncherState();
        setUpdateServerOverride(r.url);
        fs::remove_all(dir.path() / "Spiele");

        testutil::installNow(wideFolder(), desktop, false, r.manifest);

        EXPECT_TRUE(launcherState.workerDone.load());
        EXPECT_EQ(launcherState.workerMessage, u"");
        EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Writing);
        EXPECT_EQ(launcherState.job.fraction.load(), 1.0f);
        EXPECT_EQ(launcherState.job.bytesDone.load(), r.manifest.totalSize);
        EXPECT_EQ(launcherState.job.bytesTotal.load(), r.manifest.totalSize);
        EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), bytesOf(r.game));
        EXPECT_EQ(testutil::readFile(folder() / "version.txt"), "19\r\n19.0\r\n");
        EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe.neu"));
        EXPECT_EQ(readInstalledVersion(wideFolder()), 19);
        EXPECT_EQ(platform::readRegistryString(kRegistryKey, u"InstallDir"), wideFolder());
        EXPECT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::File);
        EXPECT_EQ(platform::pathKind(desktopShortcutPath()) == platform::PathKind::File, desktop);
        // An existing desktop shortcut is not touched by an install without the box.
        if (!desktop) continue;
        testutil::writeFile(fs::path(desktopShortcutPath()), "earlier");
        resetLauncherState();
        setUpdateServerOverride(r.url);
        testutil::installNow(wideFolder(), false, false, r.manifest);
        EXPECT_EQ(launcherState.workerMessage, u"");
        EXPECT_EQ(testutil::readFile(fs::path(desktopShortcutPath())), "earlier");
    }
}

TEST_F(InstallJob, NoRegistryWritesNeitherValuesNorShortcuts) {
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 300000);
    setUpdateServerOverride(r.url);
    testutil::installNow(wideFolder(), true, true, r.manifest);
    EXPECT_EQ(launcherState.workerMessage, u"");
    EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), bytesOf(r.game));
    EXPECT_EQ(platform::readRegistryString(kRegistryKey, u"InstallDir"), std::nullopt);
    EXPECT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::Missing);
    EXPECT_EQ(platform::pathKind(desktopShortcutPath()), platform::PathKind::Missing);
#ifdef WL_HAS_XDG
    EXPECT_FALSE(fs::exists(user.registryFile()));
#endif
}

TEST_F(InstallJob, Failures) {
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 900000);
    const std::string oldGame = "old game 14";
    enum class Setup { Nothing, Installed14, FolderBelowFile, NeuIsFolder, NeuHeld, GameRunning };
    struct Case {
        const char* what;
        Setup setup;
        bool badUrl;        // the parts are not on the server
        bool badDigest;     // the manifest names another game
        bool emptyFolder;
        const char16_t* text;
        JobPhase phase;
        float progress;
        const char* cause;  // in the diagnostic log: the step's own line and its failure
    };
    const Case cases[] = {
        {"download fails", Setup::Installed14, true, false, false,
         u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.", JobPhase::Downloading, 0.0f,
         "download: status 404"},
        {"downloaded package is not the announced game", Setup::Installed14, false, true, false,
         u"Der Download ist beschädigt – bitte erneut versuchen.", JobPhase::Unpacking, 0.8f,
         "bytes: digest mismatch"},
        {"folder below a file", Setup::FolderBelowFile, false, false, false,
         u"Der Installationsordner konnte nicht angelegt werden.", JobPhase::Writing, 0.0f, "folder "},
        {"empty folder never means the root", Setup::Nothing, false, false, true,
         u"Der Installationsordner konnte nicht angelegt werden.", JobPhase::Writing, 0.0f, "folder: none given"},
        {"no way to create the .neu file", Setup::NeuIsFolder, false, false, false,
         u"Keine Schreibrechte im Installationsordner.", JobPhase::Writing, 0.0f, "VantorSim.exe.neu: "},
        {"another launcher is writing the .neu file", Setup::NeuHeld, false, false, false,
         u"Keine Schreibrechte im Installationsordner.", JobPhase::Writing, 0.0f, "VantorSim.exe.neu: "},
        // Noticed before the download: not one part is asked for.
        {"update while the game runs", Setup::GameRunning, false, false, false,
         u"Das Spiel läuft gerade – bitte erst beenden und dann erneut versuchen.", JobPhase::Preparing, 0.0f, "VantorSim.exe is running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        fs::remove_all(dir.path() / "Spiele");
        // Each case downloads afresh, not from the parts an earlier one kept.
        fs::remove_all(testutil::UserFolders::cacheFolder());
        std::u16string installDir = wideFolder();
        std::string gameBefore;
        std::unique_ptr<testutil::RunningGame> running;
        platform::OutputFile otherLauncher;
        switch (c.setup) {
            case Setup::Nothing:
                break;
            case Setup::Installed14:
            case Setup::NeuIsFolder:
            case Setup::NeuHeld:
            case Setup::GameRunning:
                fs::create_directories(folder());
                testutil::writeFile(folder() / "VantorSim.exe", oldGame);
                testutil::writeFile(folder() / "version.txt", "14\r\n14.0\r\n");
                if (c.setup == Setup::NeuIsFolder) fs::create_directories(folder() / "VantorSim.exe.neu");
                if (c.setup == Setup::NeuHeld) {
                    ASSERT_TRUE(otherLauncher.create((folder() / "VantorSim.exe.neu").u16string(), true));
                    ASSERT_TRUE(otherLauncher.write(reinterpret_cast<const uint8_t*>("half"), 4));
                }
                if (c.setup == Setup::GameRunning) {
                    fs::remove(folder() / "VantorSim.exe");
                    fs::copy_file(testutil::kGameProgram, folder() / "VantorSim.exe");
                    running = std::make_unique<testutil::RunningGame>(folder() / "VantorSim.exe", false);
                    ASSERT_TRUE(running->started()) << running->problem();
                }
                gameBefore = testutil::readFile(folder() / "VantorSim.exe");
                break;
            case Setup::FolderBelowFile:
                fs::create_directories(dir.path());
                testutil::writeFile(dir.path() / "Spiele", "a file");
                break;
        }
        if (c.emptyFolder) installDir.clear();
        Manifest m = r.manifest;
        if (c.badDigest) m.sha256 = std::string(64, 'e');
        // Every request for a part is counted under the case's key.
        const std::string key = testutil::TestServer::uniqueKey("failure");
        setUpdateServerOverride(
            testutil::TestServer::shared().url("/_tag-" + key + "/" + (c.badUrl ? std::string("fehlt") : r.folder)));

        const fs::path log = dir.path() / "launcher.log";
        fs::remove(log);
        openDiagnosticLog(log.u16string());
        testutil::installNow(installDir, true, false, m);
        openDiagnosticLog(u"");

        running.reset();
        const std::string logged = testutil::readFile(log);
        EXPECT_NE(logged.find(c.cause), std::string::npos) << logged;
        EXPECT_NE(logged.find("install failed: "), std::string::npos) << logged;
        EXPECT_TRUE(launcherState.workerDone.load());
        EXPECT_EQ(launcherState.workerMessage, c.text);
        const int partRequests = testutil::TestServer::shared().count(key);
        // The folder and the game file's temporary name come before the download, since
        // the game file is written while the parts arrive: a failure there, or a running
        // game, costs no request.
        if (c.phase == JobPhase::Preparing || (c.phase == JobPhase::Writing && c.progress == 0.0f))
            EXPECT_EQ(partRequests, 0);
        else
            EXPECT_GE(partRequests, 1);
        if (c.badDigest) {
            // Parts that passed their digests but make no good package are not kept:
            // every later try would fail with them at once.
            EXPECT_EQ(entriesOf(testutil::UserFolders::cacheFolder()), std::vector<std::string>{});
        }
        EXPECT_EQ(launcherState.job.phase.load(), c.phase);
        EXPECT_FLOAT_EQ(launcherState.job.fraction.load(), c.progress);
        // A failed job leaves the previous installation as it was, and no .neu file.
        if (!gameBefore.empty()) {
            EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), gameBefore);
            EXPECT_EQ(testutil::readFile(folder() / "version.txt"), "14\r\n14.0\r\n");
        }
        if (c.setup == Setup::NeuHeld) {
            // The other launcher's file is left to it. (Windows: it holds the file without
            // sharing, so only once it lets go can anyone read it.)
            otherLauncher.close();
            EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe.neu"), "half");
        } else if (c.setup != Setup::NeuIsFolder) {
            EXPECT_FALSE(fs::is_symlink(folder() / "VantorSim.exe.neu") ||
                         fs::exists(folder() / "VantorSim.exe.neu"));
        }
        if (c.emptyFolder) {
            EXPECT_FALSE(fs::exists(fs::path("/") / "VantorSim.exe.neu"));
            EXPECT_FALSE(fs::exists(fs::path("/") / "version.txt"));
        }
        if (c.emptyFolder) {
            EXPECT_FALSE(fs::exists(dir.path() / "Spiele"));
        }
        if (c.setup == Setup::FolderBelowFile) {
            EXPECT_EQ(testutil::readFile(dir.path() / "Spiele"), "a file");
        }
        EXPECT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::Missing);
        EXPECT_EQ(platform::readRegistryString(kRegistryKey, u"InstallDir"), std::nullopt);
    }
}

#ifdef WL_HAS_LINUX_KERNEL
// A full disk: the install folder on a tmpfs of 100 kB, mounted in a mount namespace of
// this test's own. The test runs itself again under unshare for that; the mount goes
// with that process.
TEST_F(InstallJob, AFullDiskFailsTheWriteAndLeavesTheOldGame) {
    WL_REQUIRE_RELEASES();
    if (!std::getenv("WL_IN_PRIVATE_MOUNTS")) {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const fs::path output = dir.path() / "output.txt";
        const std::string cmd = "unshare --mount --propagation private env WL_IN_PRIVATE_MOUNTS=1 '" + self +
                                "' --gtest_filter=InstallJob.AFullDiskFailsTheWriteAndLeavesTheOldGame >'" +
                                output.string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        const std::string said = testutil::readFile(output);
        if (said.find("unshare failed") != std::string::npos) GTEST_SKIP() << "no private mount namespace: " << said;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
        return;
    }
    const Release r = publishRelease(19, "19.0", 900000);
    const fs::path games = dir.path() / "Spiele";
    fs::create_directories(games);
    ASSERT_EQ(::mount("tmpfs", games.c_str(), "tmpfs", 0, "size=100k"), 0) << std::strerror(errno);
    fs::create_directories(folder());
    testutil::writeFile(folder() / "VantorSim.exe", "old game 14");
    testutil::writeFile(folder() / "version.txt", "14\r\n14.0\r\n");
    setUpdateServerOverride(r.url);
    const fs::path log = dir.path() / "launcher.log";
    openDiagnosticLog(log.u16string());

    testutil::installNow(wideFolder(), true, false, r.manifest);

    openDiagnosticLog(u"");
    // Found out before the game file is written: the log names the bytes needed and free.
    const std::string logged = testutil::readFile(log);
    EXPECT_NE(logged.find("free space: the game file need "), std::string::npos) << logged;
    EXPECT_NE(logged.find(" free on the volume of " + folder().string()), std::string::npos) << logged;
    EXPECT_TRUE(launcherState.workerDone.load());
    EXPECT_EQ(launcherState.workerMessage, u"Schreibfehler – ist genug Speicherplatz frei?");
    EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Writing);
    EXPECT_LE(launcherState.job.fraction.load(), 0.8f);
    EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), "old game 14");
    EXPECT_EQ(testutil::readFile(folder() / "version.txt"), "14\r\n14.0\r\n");
    EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe.neu"));
    EXPECT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::Missing);
    ::umount(games.c_str());
}

// A folder or a game file that another user can change, or a folder above it: what
// they put there would be started as the game. Refused before anything is downloaded;
// the sticky bit (as /tmp has it) is enough, since then only a file's owner may replace
// it. A group other than the player's private one counts as others.
TEST_F(InstallJob, NeverIntoAFolderSomeoneElseControls) {
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 200000);
    constexpr uid_t kOtherUser = 65534;
    constexpr gid_t kOthersGroup = 65534;                // not the test's own group
    constexpr gid_t kOwnGroup = static_cast<gid_t>(-1);  // left as made
    struct Case {
        const char* what;
        fs::perms folderMode;
        bool otherOwnsFolder;
        bool otherOwnsGame;
        fs::perms gameMode;
        bool installs;
        gid_t folderGroup = kOwnGroup, gameGroup = kOwnGroup;
        fs::perms parentMode = fs::perms::unknown;  // of the folder above, when set
        bool otherOwnsParent = false;
    };
    const fs::perms own = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const fs::perms gameOwn = own;
    const fs::perms groupToo = own | fs::perms::group_write;
    const Case cases[] = {
        {"the player's folder", own, false, false, gameOwn, true},
        {"writable by everyone", fs::perms::all, false, false, gameOwn, false},
        {"writable by everyone, with the sticky bit", fs::perms::all | fs::perms::sticky_bit, false, false, gameOwn,
         true},
        {"a game file writable by everyone", own, false, false, fs::perms::all, false},
        {"another user's folder", own, true, false, gameOwn, false},
        {"another user's game file", own, false, true, gameOwn, false},
        {"a folder writable by another group", groupToo, false, false, gameOwn, false, kOthersGroup},
        {"a game file writable by another group", own, false, false, groupToo, false, kOwnGroup, kOthersGroup},
        {"a folder writable by another group, with the sticky bit", groupToo | fs::perms::sticky_bit, false, false,
         gameOwn, true, kOthersGroup},
        {"a folder above it writable by everyone", own, false, false, gameOwn, false, kOwnGroup, kOwnGroup,
         fs::perms::all},
        {"a folder above it writable by everyone, with the sticky bit", own, false, false, gameOwn, true, kOwnGroup,
         kOwnGroup, fs::perms::all | fs::perms::sticky_bit},
        {"a folder above it of another user", own, false, false, gameOwn, false, kOwnGroup, kOwnGroup,
         fs::perms::unknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.otherOwnsFolder || c.otherOwnsGame || c.otherOwnsParent || c.folderGroup != kOwnGroup ||
             c.gameGroup != kOwnGroup) &&
            ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": only root can give a file to another user or group\n";
            continue;
        }
        resetLauncherState();
        fs::remove_all(dir.path() / "Spiele");
        fs::create_directories(folder());
        testutil::writeFile(folder() / "VantorSim.exe", "old game 14");
        testutil::writeFile(folder() / "version.txt", "14\r\n14.0\r\n");
        fs::permissions(folder() / "VantorSim.exe", c.gameMode);
        fs::permissions(folder(), c.folderMode);
        if (c.parentMode != fs::perms::unknown) fs::permissions(folder().parent_path(), c.parentMode);
        if (c.otherOwnsFolder) {
            ASSERT_EQ(::chown(folder().c_str(), kOtherUser, kOtherUser), 0);
        }
        if (c.otherOwnsGame) {
            ASSERT_EQ(::chown((folder() / "VantorSim.exe").c_str(), kOtherUser, kOtherUser), 0);
        }
        if (c.otherOwnsParent) {
            ASSERT_EQ(::chown(folder().parent_path().c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(::chown(folder().c_str(), static_cast<uid_t>(-1), c.folderGroup), 0);
        ASSERT_EQ(::chown((folder() / "VantorSim.exe").c_str(), static_cast<uid_t>(-1), c.gameGroup), 0);
        setUpdateServerOverride(r.url);

        testutil::installNow(wideFolder(), false, true, r.manifest);

        EXPECT_TRUE(launcherState.workerDone.load());
        if (c.installs) {
            EXPECT_EQ(launcherState.workerMessage, u"");
            EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), bytesOf(r.game));
            continue;
        }
        EXPECT_EQ(launcherState.workerMessage, u"Keine Schreibrechte im Installationsordner.");
        EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Preparing) << "refused before the download";
        EXPECT_EQ(launcherState.job.bytesDone.load(), 0u);
        EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), "old game 14");
        EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe.neu"));
    }
    fs::permissions(folder(), own);
}
#endif

TEST_F(InstallJob, LeftOverNeuFileIsOverwrittenAndOtherFilesStay) {
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 500000);
    fs::create_directories(folder());
    testutil::writeFile(folder() / "VantorSim.exe.neu", std::string(2000000, 'x'));  // longer than the game
    testutil::writeFile(folder() / "spielstand.dat", "save");
    setUpdateServerOverride(r.url);
    testutil::installNow(wideFolder(), false, true, r.manifest);
    EXPECT_EQ(launcherState.workerMessage, u"");
    EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), bytesOf(r.game));
    EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe.neu"));
    EXPECT_EQ(testutil::readFile(folder() / "spielstand.dat"), "save");
}

// The parts of r as requested from the server's root with directives in front: each
// part counted under its own key, and the fourth failing its first `failures` requests.
Manifest withDirectives(const Release& r, std::vector<std::string>& keys, int failures) {
    Manifest m = r.manifest;
    keys.clear();
    for (size_t i = 0; i < m.parts.size(); ++i) {
        keys.push_back(testutil::TestServer::uniqueKey("part" + std::to_string(i + 1) + "-"));
        const std::string directive =
            i == 3 ? "_fail-" + keys[i] + "-" + std::to_string(failures) : "_tag-" + keys[i];
        m.parts[i].path = directive + "/" + r.folder + "/" + m.parts[i].path;
    }
    return m;
}

// What the player reads of one job, in the window and in the update log.
struct PlayerView {
    std::u16string workerMessage;
    std::u16string statusText;
    std::vector<std::u16string> log;
    bool operator==(const PlayerView&) const = default;
};

PlayerView runAsTheWindowWould(const std::u16string& installDir, const Manifest& offered, const Manifest& job) {
    LauncherState& s = launcherState;
    const std::u16string url = updateServerOverride();
    resetLauncherState();
    setUpdateServerOverride(url);
    s.installDir = installDir;
    s.builtinChangelog = makeBuiltinChangelog();
    applyManifest(offered);
    rebuildChangelog();
    s.installedVersion = readInstalledVersion(installDir);
    s.jobKind = JobKind::InstallOrUpdate;
    s.jobIsUpdate = s.installedVersion > 0;
    testutil::installNow(installDir, false, true, job);
    PlayerView v;
    v.workerMessage = s.workerMessage;
    completeJob();
    v.statusText = s.statusText;
    for (const ChangelogEntry& e : s.changelog) {
        v.log.push_back(std::u16string(e.label) + u" | " + e.date);
        for (const std::u16string& item : e.items) v.log.push_back(item);
    }
    return v;
}

// A release of six parts whose fourth fails as often as it is tried: the job fails as a
// download (exit code 3); the next run asks only for the parts from the fourth on, installs, and
// leaves the cache empty. Without a usable cache the next run fetches everything again,
// as it always did, and in every case the player reads the same.
TEST_F(InstallJob, AFailedDownloadGoesOnFromTheCache) {
    testutil::TestServer& server = testutil::TestServer::shared();
    WL_REQUIRE_RELEASES();
    const Release r = publishRelease(19, "19.0", 1500000, 6);
    const fs::path cache = testutil::UserFolders::cacheFolder();
    const std::string stale = std::string(64, 'd') + ".bin";  // a part of an earlier release
    enum class Mode { Cache, FileInTheWay, ReadOnly, Link };
    constexpr int kTries = kPartRetry.attempts;
    struct Case {
        const char* what;
        Mode mode;
        std::vector<int> secondRun;  // requests per part, both runs together
    };
    std::vector<Case> cases = {
        {"a cache", Mode::Cache, {1, 1, 1, kTries + 1, 1, 1}},
        {"a file where the cache folder would be", Mode::FileInTheWay, {2, 2, 2, kTries + 1, 2, 2}},
    };
#ifdef WL_HAS_LINUX_KERNEL
    cases.push_back({"a read-only cache folder", Mode::ReadOnly, {2, 2, 2, kTries + 1, 2, 2}});
#endif
#ifdef WL_HAS_POSIX
    // Pointing at the player's documents, whose files named like parts must stay; the
    // parts wait in the install folder, a link too, which the player chose.
    cases.push_back({"a link in the cache folder's place", Mode::Link, {2, 2, 2, kTries + 1, 2, 2}});
#endif
    const fs::path documents = dir.path() / "Dokumente", realFolder = dir.path() / "Echt";
    std::vector<std::pair<PlayerView, PlayerView>> views;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "Spiele");
        fs::remove_all(cache);
#ifdef WL_HAS_LINUX_KERNEL
        std::unique_ptr<testutil::ReadOnlyFolder> readOnly;
#endif
        switch (c.mode) {
            case Mode::Cache:
                fs::create_directories(cache);
                testutil::writeFile(cache / stale, "old");
                testutil::writeFile(cache / "notizen.txt", "mine");
                break;
            case Mode::FileInTheWay:
                fs::create_directories(cache.parent_path());
                testutil::writeFile(cache, "x");
                break;
            case Mode::ReadOnly:
#ifdef WL_HAS_LINUX_KERNEL
                fs::create_directories(cache);
                testutil::writeFile(cache / stale, "old");
                readOnly = std::make_unique<testutil::ReadOnlyFolder>(cache);
                if (!readOnly->ok()) GTEST_SKIP() << "no way to make a read-only folder here";
#endif
                break;
            case Mode::Link:
                fs::create_directories(documents);
                testutil::writeFile(documents / stale, "mine");
                testutil::writeFile(documents / (r.manifest.parts[0].sha256 + ".part"), "mine too");
                fs::create_directories(cache.parent_path());
                fs::create_directory_symlink(documents, cache);
                fs::create_directories(realFolder);
                fs::create_directories(folder().parent_path());
                fs::create_directory_symlink(realFolder, folder());
                break;
        }
        std::vector<std::string> keys;
        const Manifest m = withDirectives(r, keys, kTries);
        auto requests = [&] {
            std::vector<int> n;
            for (const std::string& k : keys) n.push_back(server.count(k));
            return n;
        };
        setUpdateServerOverride(testutil::u16(server.base()));

        const PlayerView failed = runAsTheWindowWould(wideFolder(), r.manifest, m);
        EXPECT_EQ(failed.workerMessage, u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.");
        EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Downloading);
        EXPECT_EQ(silentExitCode(), 3);
        // The fifth and sixth part arrive whole while the fourth is tried again.
        EXPECT_EQ(requests(), (std::vector<int>{1, 1, 1, kTries, 1, 1}));
        std::vector<std::string> kept;
        if (c.mode == Mode::Cache) {
            for (size_t i : {0, 1, 2, 4, 5}) kept.push_back(r.manifest.parts[i].sha256 + ".bin");
            kept.push_back("notizen.txt");  // not a cache file: left alone
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(entriesOf(cache), kept) << "every part that arrived whole, and the stale one gone";
        }

        const PlayerView installed = runAsTheWindowWould(wideFolder(), r.manifest, m);
        EXPECT_EQ(installed.workerMessage, u"");
        EXPECT_EQ(silentExitCode(), 0);
        EXPECT_EQ(requests(), c.secondRun);
        EXPECT_EQ(launcherState.job.bytesDone.load(), r.manifest.totalSize);
        EXPECT_EQ(testutil::readFile(folder() / "VantorSim.exe"), bytesOf(r.game));
        EXPECT_EQ(readInstalledVersion(wideFolder()), 19);
        if (c.mode == Mode::Cache) {
            EXPECT_EQ(entriesOf(cache), std::vector<std::string>{"notizen.txt"}) << "emptied after the install";
        }
        if (c.mode == Mode::FileInTheWay) {
            EXPECT_EQ(testutil::readFile(cache), "x");
        }
        if (c.mode == Mode::ReadOnly) {
            EXPECT_EQ(entriesOf(cache), std::vector<std::string>{stale});
        }
        if (c.mode == Mode::Link) {
            EXPECT_TRUE(fs::is_symlink(cache)) << "left as it is";
            std::vector<std::string> mine = {r.manifest.parts[0].sha256 + ".part", stale};
            std::sort(mine.begin(), mine.end());
            EXPECT_EQ(entriesOf(documents), mine) << "nothing deleted through the link";
            for (const std::string& name : entriesOf(realFolder)) {
                EXPECT_FALSE(isPartCacheFileName(testutil::u16(name))) << name << ": a staged part left behind";
            }
            fs::remove_all(documents);
            fs::remove_all(realFolder);
        }
        views.emplace_back(failed, installed);
#ifdef WL_HAS_LINUX_KERNEL
        readOnly.reset();
#endif
        fs::remove_all(cache);
    }
    for (size_t i = 1; i < views.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(views[i].first == views[0].first);
        EXPECT_TRUE(views[i].second == views[0].second);
    }
    EXPECT_EQ(views[0].second.statusText, u"Installation abgeschlossen – gute Fahrt!");
    ASSERT_FALSE(views[0].second.log.empty());
    EXPECT_EQ(views[0].second.log[0], u"Version 19.0 | 03.01.2027");
}

#endif

}  // namespace
