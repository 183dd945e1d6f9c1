// The uninstall job, called directly as the job thread would, on a real folder with
// real shortcuts and registry values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/state.h"
#include "install/jobs.h"
#include "install/shortcuts.h"
#include "install/version_file.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/startup.h"
#include "running_game.h"
#include "test_util.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

class UninstallJob : public testutil::StateTest {
protected:
    testutil::UserFolders user;
    testutil::TempDir dir;
    fs::path folder() const { return dir.path() / "Wendlorf-Simulator"; }
    std::u16string wideFolder() const { return dir.wide(u"Wendlorf-Simulator"); }

    // What an install leaves: the game, its version file, its log, the key, the shortcuts.
    void install(bool withExe = true) {
        fs::create_directories(folder());
        if (withExe) testutil::writeFile(folder() / "VantorSim.exe", "game");
        testutil::writeFile(folder() / "version.txt", "19\r\n19.0\r\n");
        testutil::writeFile(folder() / "vantor_log.txt", "log");
        platform::RegistryKey key(kRegistryKey);
        ASSERT_TRUE(key.setString(u"InstallDir", wideFolder()));
        ASSERT_TRUE(key.setDword(u"Version", 19));
        platform::ComApartment com;
        createShortcut(startMenuShortcutPath(), gameExePath(wideFolder()), wideFolder());
        createShortcut(desktopShortcutPath(), gameExePath(wideFolder()), wideFolder());
        ASSERT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::File);
        ASSERT_EQ(platform::pathKind(desktopShortcutPath()), platform::PathKind::File);
    }

    static bool registryHasFolder() {
        std::u16string v;
        return platform::readRegistryString(kRegistryKey, u"InstallDir", 1040, v);
    }
    static bool exists(const std::u16string& p) { return platform::pathKind(p) != platform::PathKind::Missing; }

    void expectSucceeded() {
        EXPECT_TRUE(launcherState.workerDone.load());
        EXPECT_EQ(launcherState.workerMessage, u"");
        EXPECT_EQ(launcherState.workerProgress.load(), 1.0f);
        EXPECT_EQ(launcherState.jobPhase.load(), JobPhase::Preparing);
    }
};

TEST_F(UninstallJob, RemovesWhatTheInstallLeft) {
    struct Case {
        const char* what;
        bool withExe;
        bool otherFile;
        bool noRegistry;
    };
    const Case cases[] = {
        {"a complete installation", true, false, false},
        {"another file keeps the folder", true, true, false},
        {"the game is already gone", false, false, false},
        {"--noreg keeps shortcuts and registry", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        install(c.withExe);
        if (c.otherFile) testutil::writeFile(folder() / "spielstand.dat", "save");

        runUninstallJob(wideFolder(), c.noRegistry);

        expectSucceeded();
        EXPECT_FALSE(fs::exists(folder() / "VantorSim.exe"));
        EXPECT_FALSE(fs::exists(folder() / "version.txt"));
        EXPECT_FALSE(fs::exists(folder() / "vantor_log.txt"));
        EXPECT_EQ(readInstalledVersion(wideFolder()), 0);
        EXPECT_EQ(fs::exists(folder()), c.otherFile);
        if (c.otherFile) {
            EXPECT_EQ(testutil::readFile(folder() / "spielstand.dat"), "save");
        }
        EXPECT_EQ(exists(startMenuShortcutPath()), c.noRegistry);
        EXPECT_EQ(exists(desktopShortcutPath()), c.noRegistry);
        EXPECT_EQ(registryHasFolder(), c.noRegistry);
#ifndef _WIN32
        EXPECT_EQ(fs::exists(user.registryFile()), c.noRegistry) << "deleting the key deletes its file";
#endif
        fs::remove_all(folder());
    }
}

TEST_F(UninstallJob, AFolderNamedLikeTheGameIsLeftAlone) {
    install(false);
    fs::create_directories(folder() / "VantorSim.exe");
    runUninstallJob(wideFolder(), false);
    expectSucceeded();
    EXPECT_TRUE(fs::is_directory(folder() / "VantorSim.exe"));
    EXPECT_FALSE(fs::exists(folder() / "version.txt"));
}

// An empty folder would turn every path into one in the root of the drive.
TEST_F(UninstallJob, EmptyFolderRemovesNothing) {
    install();
    runUninstallJob(u"", false);
    expectSucceeded();
    EXPECT_TRUE(exists(startMenuShortcutPath()));
    EXPECT_TRUE(exists(desktopShortcutPath()));
    EXPECT_TRUE(registryHasFolder());
    EXPECT_TRUE(fs::exists(folder() / "VantorSim.exe"));
}

TEST_F(UninstallJob, RunningGameStopsEverything) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a second program that runs as the game; covered by the Linux build";
#else
    install();
    fs::remove(folder() / "VantorSim.exe");
    fs::copy_file("/bin/sleep", folder() / "VantorSim.exe");
    testutil::RunningGame game(folder() / "VantorSim.exe", false);
    ASSERT_TRUE(game.started());

    runUninstallJob(wideFolder(), false);

    EXPECT_TRUE(launcherState.workerDone.load());
    EXPECT_EQ(launcherState.workerMessage, u"Das Spiel läuft gerade – bitte erst beenden.");
    EXPECT_EQ(launcherState.workerProgress.load(), 0.0f);
    for (const char* name : {"VantorSim.exe", "version.txt", "vantor_log.txt"})
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(exists(startMenuShortcutPath()));
    EXPECT_TRUE(exists(desktopShortcutPath()));
    EXPECT_TRUE(registryHasFolder());

    // Once the game has ended the same job goes through.
    game.stop();
    resetLauncherState();
    runUninstallJob(wideFolder(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(folder()));
#endif
}

}  // namespace
