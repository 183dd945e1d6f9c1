// The uninstall job, called directly as the job thread would, on a real folder with
// real shortcuts and registry values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "core/diagnostic_log.h"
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
    // The game file is a few bytes, or a copy of gameProgram for a test that runs it.
    void install(bool withExe = true, const fs::path& gameProgram = {}) {
        fs::create_directories(folder());
        if (withExe && gameProgram.empty())
            testutil::writeFile(folder() / "VantorSim.exe", "game");
        else if (withExe)
            fs::copy_file(gameProgram, folder() / "VantorSim.exe");
        testutil::writeFile(folder() / "version.txt", "19\r\n19.0\r\n");
        testutil::writeFile(folder() / "vantor_log.txt", "log");
        platform::RegistryKey key(kRegistryKey);
        ASSERT_TRUE(key.setString(u"InstallDir", wideFolder()));
        ASSERT_TRUE(key.setDword(u"Version", 19));
        platform::ShellThreadScope shell;
        createShortcut(startMenuShortcutPath(), gameExePath(wideFolder()), wideFolder());
        createShortcut(desktopShortcutPath(), gameExePath(wideFolder()), wideFolder());
        ASSERT_EQ(platform::pathKind(startMenuShortcutPath()), platform::PathKind::File);
        ASSERT_EQ(platform::pathKind(desktopShortcutPath()), platform::PathKind::File);
        // Parts of a download that never finished.
        fs::create_directories(cache());
        testutil::writeFile(cache() / (std::string(64, 'a') + ".bin"), "part");
        testutil::writeFile(cache() / (std::string(64, 'b') + ".0123456789abcdef.neu"), "half a part");
    }
    static fs::path cache() { return testutil::UserFolders::cacheFolder(); }
    static void expectCacheGone() {
        EXPECT_FALSE(fs::exists(cache()));
#ifdef _WIN32
        EXPECT_FALSE(fs::exists(cache().parent_path())) << "LocalAppData\\Wendlorf-Simulator, empty, goes too";
#endif
    }

    static bool registryHasFolder() { return platform::readRegistryString(kRegistryKey, u"InstallDir").has_value(); }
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
    // The job's log says why a file it should have removed is still there.
    const fs::path log = dir.path() / "launcher.log";
    struct LogOff {
        ~LogOff() { openDiagnosticLog(u""); }
    } logOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        fs::remove(log);
        openDiagnosticLog(log.u16string());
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
        EXPECT_EQ(exists(startMenuShortcutPath()), c.noRegistry) << testutil::readFile(log);
        EXPECT_EQ(exists(desktopShortcutPath()), c.noRegistry) << testutil::readFile(log);
        EXPECT_EQ(registryHasFolder(), c.noRegistry) << testutil::readFile(log);
#ifndef _WIN32
        EXPECT_EQ(fs::exists(user.registryFile()), c.noRegistry) << "deleting the key deletes its file";
#endif
        expectCacheGone();  // with --noreg too: it is neither a shortcut nor the registry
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
    EXPECT_TRUE(fs::exists(cache() / (std::string(64, 'a') + ".bin")));
}

TEST_F(UninstallJob, RunningGameStopsEverything) {
    install(true, testutil::kGameProgram);
    testutil::RunningGame game(folder() / "VantorSim.exe", false);
    ASSERT_TRUE(game.started()) << game.problem();

    runUninstallJob(wideFolder(), false);

    EXPECT_TRUE(launcherState.workerDone.load());
    EXPECT_EQ(launcherState.workerMessage, u"Das Spiel läuft gerade – bitte erst beenden.");
    EXPECT_EQ(launcherState.workerProgress.load(), 0.0f);
    for (const char* name : {"VantorSim.exe", "version.txt", "vantor_log.txt"})
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(exists(startMenuShortcutPath()));
    EXPECT_TRUE(exists(desktopShortcutPath()));
    EXPECT_TRUE(registryHasFolder());
    EXPECT_TRUE(fs::exists(cache() / (std::string(64, 'a') + ".bin")));

    // Once the game has ended the same job goes through.
    game.stop();
    resetLauncherState();
    runUninstallJob(wideFolder(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(folder()));
    expectCacheGone();
}

#ifndef _WIN32

// A Wine prefix laid out as Wine 8 makes one, with its links to the player's home
// folders pointing at real folders outside it (never at "/" here).
class WinePrefix : public UninstallJob {
protected:
    fs::path prefix() const { return user.home() / ".local" / "share" / "Wendlorf-Simulator" / "wine"; }
    fs::path outside() const { return dir.path() / "draussen"; }
    fs::path users() const { return prefix() / "drive_c" / "users"; }

    void makePrefix(bool byLauncher) {
        fs::create_directories(outside() / "Dokumente");
        testutil::writeFile(outside() / "Dokumente" / "brief.txt", "Lieber Fahrer");
        testutil::writeFile(outside() / "wurzel.txt", "stays");
        const fs::path p = prefix();
        fs::create_directories(p / "dosdevices");
        fs::create_directory_symlink("../drive_c", p / "dosdevices" / "c:");
        fs::create_directory_symlink(outside(), p / "dosdevices" / "z:");
        for (const char* f : {"system.reg", "userdef.reg", ".update-timestamp", "wineserver"})
            testutil::writeFile(p / f, "wine");
        testutil::writeFile(p / "user.reg",
                            "WINE REGISTRY Version 2\n\n[Control Panel\\\\Desktop] 1700000000\n\"Wallpaper\"=\"\"\n\n"
                            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n\n"
                            "[Software\\\\Wine\\\\Drivers] 1700000000\n");
        fs::create_directories(p / "drive_c" / "windows" / "system32");
        testutil::writeFile(p / "drive_c" / "windows" / "system32" / "kernel32.dll", "MZ");
        testutil::writeFile(p / "drive_c" / "windows" / "win.ini", "[windows]\n");
        const fs::path ie = p / "drive_c" / "Program Files" / "Internet Explorer";
        fs::create_directories(ie);
        std::string builtin(0x80, '\0');
        builtin.replace(0, 2, "MZ");
        builtin.replace(0x40, 16, "Wine builtin DLL");
        testutil::writeFile(ie / "iexplore.exe", builtin);
        builtin.replace(0x40, 20, "Wine placeholder DLL");
        fs::create_directories(p / "drive_c" / "Program Files (x86)" / "Windows NT");
        testutil::writeFile(p / "drive_c" / "Program Files (x86)" / "Windows NT" / "wordpad.exe", builtin);
        fs::create_directories(p / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu");
        fs::create_directories(users() / "Public" / "Documents");
        fs::create_directories(users() / "spieler" / "AppData" / "Roaming" / "Microsoft" / "Windows");
        fs::create_directories(users() / "spieler" / "Saved Games");
        fs::create_directory_symlink(outside() / "Dokumente", users() / "spieler" / "Documents");
        fs::create_directory_symlink(outside(), users() / "spieler" / "Desktop");
        if (byLauncher) testutil::writeFile(p / ".wendlorf-launcher", "mark");
    }

    void expectOutsideIntact() {
        EXPECT_EQ(testutil::readFile(outside() / "Dokumente" / "brief.txt"), "Lieber Fahrer");
        EXPECT_EQ(testutil::readFile(outside() / "wurzel.txt"), "stays");
    }
};

// The prefix goes with the game only when the launcher made it and it holds nothing of
// the player's; the links into the home folders go as links.
TEST_F(WinePrefix, RemovedOnlyWhenTheLauncherMadeItAndNothingOfThePlayersIsInIt) {
    struct Case {
        const char* what;
        bool byLauncher;
        std::function<void(const fs::path& prefix)> change;
        bool removed;
        bool noRegistry = false;
    };
    const Case cases[] = {
        {"only Wine's", true, [](const fs::path&) {}, true},
        {"only Wine's, with --noreg", true, [](const fs::path&) {}, true, true},
        {"not made by the launcher", false, [](const fs::path&) {}, false},
        {"a save", true,
         [](const fs::path& p) { testutil::writeFile((p / "drive_c" / "users") / "spieler" / "Saved Games" / "linie7.sav", "s"); }, false},
        {"settings in AppData", true,
         [](const fs::path& p) {
             fs::create_directories((p / "drive_c" / "users") / "spieler" / "AppData" / "Roaming" / "Vantor");
             testutil::writeFile((p / "drive_c" / "users") / "spieler" / "AppData" / "Roaming" / "Vantor" / "optionen.ini", "o");
         },
         false},
        {"a file in the public documents", true,
         [](const fs::path& p) { testutil::writeFile((p / "drive_c" / "users") / "Public" / "Documents" / "karte.png", "k"); }, false},
        {"the game's key in the user registry", true,
         [](const fs::path& p) {
             std::ofstream(p / "user.reg", std::ios::app) << "\n[Software\\\\Vantor\\\\C2] 1700000001\n";
         },
         false},
        {"a program installed into Program Files", true,
         [](const fs::path& p) {
             fs::create_directories(p / "drive_c" / "Program Files" / "Modwerkzeug");
             testutil::writeFile(p / "drive_c" / "Program Files" / "Modwerkzeug" / "mod.exe", "MZ");
         },
         false},
        {"a file in ProgramData", true,
         [](const fs::path& p) { testutil::writeFile(p / "drive_c" / "ProgramData" / "lizenz.dat", "l"); },
         false},
        {"another folder in drive_c", true,
         [](const fs::path& p) { fs::create_directories(p / "drive_c" / "Mods"); }, false},
        {"a file of winetricks", true,
         [](const fs::path& p) { testutil::writeFile(p / "winetricks.log", "vcrun2019\n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        fs::remove_all(prefix());
        fs::remove_all(outside());
        install();
        makePrefix(c.byLauncher);
        c.change(prefix());

        runUninstallJob(wideFolder(), c.noRegistry);

        expectSucceeded();
        EXPECT_FALSE(fs::exists(folder()));
        EXPECT_EQ(fs::exists(prefix()), !c.removed);
        if (!c.removed) {
            EXPECT_TRUE(fs::exists(prefix() / "system.reg")) << "kept whole";
            EXPECT_TRUE(fs::is_symlink(users() / "spieler" / "Documents"));
        }
        EXPECT_TRUE(fs::exists(prefix().parent_path()));
        expectOutsideIntact();
    }
}

// A Wine still running in the prefix (or its server, which writes the registry back
// when it ends) keeps it; so does a prefix that is a link to another place.
TEST_F(WinePrefix, KeptWhileInUseOrWhenALink) {
    install();
    makePrefix(true);
    const std::string variable = "WINEPREFIX=" + prefix().string() + "/";
    std::vector<std::string> strings = {"/bin/sleep", "30"};
    std::vector<char*> argv = {strings[0].data(), strings[1].data(), nullptr};
    std::string envEntry = variable;
    std::vector<char*> env = {envEntry.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
    runUninstallJob(wideFolder(), false);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    expectSucceeded();
    EXPECT_TRUE(fs::exists(prefix() / "system.reg"));

    // Elsewhere, reached through a link where the prefix belongs.
    const fs::path real = dir.path() / "anderswo";
    fs::rename(prefix(), real);
    fs::create_directory_symlink(real, prefix());
    resetLauncherState();
    install();
    runUninstallJob(wideFolder(), false);
    expectSucceeded();
    EXPECT_TRUE(fs::is_symlink(prefix()));
    EXPECT_TRUE(fs::exists(real / "system.reg"));
    EXPECT_TRUE(fs::exists(real / "drive_c" / "windows" / "win.ini"));
}

#endif

}  // namespace
