// The uninstall job, called directly as the job thread would, on a real folder with
// real shortcuts and registry values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef WL_HAS_WINE_GAMES
#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#endif

#include "base/diagnostic_log.h"
#include "core/state.h"
#include "install/job.h"
#include "install/made_folders.h"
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
        EXPECT_EQ(launcherState.job.fraction.load(), 1.0f);
        EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Preparing);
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

        testutil::uninstallNow(wideFolder(), c.noRegistry);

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
#ifdef WL_HAS_XDG
        EXPECT_EQ(fs::exists(user.registryFile()), c.noRegistry) << "deleting the key deletes its file";
        // The shortcuts' icon (the launcher's own for this game file) goes with them, and
        // so do the folders they needed on this fresh account, but for the standard ones.
        const fs::path share = user.home() / ".local" / "share";
        EXPECT_EQ(fs::exists(share / "icons" / "hicolor" / "256x256" / "apps" / "de.wendlorf.launcher.game.png"),
                  c.noRegistry);
        EXPECT_EQ(fs::exists(share / "icons"), c.noRegistry) << testutil::readFile(log);
        // The start menu's folder is one of the account's own, which no uninstall removes.
        EXPECT_TRUE(fs::is_directory(share / "applications")) << testutil::readFile(log);
        EXPECT_EQ(testutil::readFile(log).find("uninstall: delete icon de.wendlorf.launcher.game (256 px) in " +
                                               (share / "icons" / "hicolor").string() + "\n") != std::string::npos,
                  !c.noRegistry)
            << testutil::readFile(log);
#endif
        expectCacheGone();  // with --noreg too: it is neither a shortcut nor the registry
        EXPECT_NE(testutil::readFile(log).find("uninstall: part cache "), std::string::npos) << testutil::readFile(log);
        fs::remove_all(folder());
    }
}

// The folders the launcher made for the game go once they are empty, deepest first; a
// folder it found stays, empty or not, and one with something in it stays in the record
// for the next uninstall. The log names each, and what else went.
TEST_F(UninstallJob, RemovesTheEmptyFoldersItMadeAndNoneItFound) {
    const fs::path found = dir.path() / "Gefunden";
    fs::create_directories(found);
    const fs::path game = found / "Neu" / "Tiefer" / "Wendlorf-Simulator";
    const fs::path kept = found / "Neu" / "Voll";
    ASSERT_TRUE(platform::createFolderWithParents(game.u16string()));
    ASSERT_TRUE(platform::createFolderWithParents(kept.u16string()));
    testutil::writeFile(kept / "brief.txt", "Lieber Fahrer");
    testutil::writeFile(game / "VantorSim.exe", "game");
    testutil::writeFile(game / "version.txt", "19\r\n19.0\r\n");
    recordMadeFolders();
    const fs::path log = dir.path() / "launcher.log";
    struct LogOff {
        ~LogOff() { openDiagnosticLog(u""); }
    } logOff;
    openDiagnosticLog(log.u16string());

    testutil::uninstallNow(game.u16string(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(game));
    EXPECT_FALSE(fs::exists(game.parent_path()));
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::is_directory(found / "Neu"));
    EXPECT_TRUE(fs::is_directory(found));
    const std::string logged = testutil::readFile(log);
    EXPECT_NE(logged.find("uninstall: removed the empty folder " + game.parent_path().string() + "\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("uninstall: done, removed the game"), std::string::npos) << logged;

    // Emptied meanwhile, the rest goes at the next uninstall, but for what lies above the
    // install folder's parent; the folder it found stays.
    fs::remove(kept / "brief.txt");
    resetLauncherState();
    testutil::uninstallNow(game.u16string(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_directory(found / "Neu")) << "above the install folder's parent";
    EXPECT_TRUE(fs::is_directory(found));
    EXPECT_EQ(readMadeFolders(), std::vector<platform::MadeFolder>{}) << "nothing left to remove later";
    EXPECT_EQ(platform::pathKind(madeFoldersRecordPath()), platform::PathKind::Missing) << "nothing left to record";
}

// The record outlives what it names: a folder the launcher made may since be gone and
// made again by someone else, or noted by an older launcher without its identity. An
// uninstall (here of another install) leaves such a folder, empty as it is, and forgets
// it; the folder that is still the one made goes.
TEST_F(UninstallJob, LeavesAFolderThatIsNoLongerTheOneItMade) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> afterMade;
        bool removed;
    };
    const Case cases[] = {
        {"still the one made", [](const fs::path&) {}, true},
        {"moved away and made again",
         [](const fs::path& game) {
             fs::rename(game.parent_path(), game.parent_path().parent_path() / "Alt");
             fs::create_directories(game);
         },
         false},
#ifndef _WIN32
        // Under Wine the file index is the host's inode, which ext4 hands on at once to
        // the next folder made; NTFS's index would differ by its sequence number.
        {"deleted and made again",
         [](const fs::path& game) {
             fs::remove_all(game.parent_path());
             fs::create_directories(game);
         },
         false},
#endif
        {"noted without its identity",
         [](const fs::path& game) {
             std::string lines;
             for (const fs::path& f : {game.parent_path(), game})
                 lines += madeFolderLine({f.u16string(), std::nullopt}) + "\n";
             testutil::writeFile(fs::path(madeFoldersRecordPath()), lines);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir here;
        const fs::path game = here.path() / "Spiele" / "Wendlorf-Simulator";
        const fs::path other = here.path() / "Anderswo" / "Zweites" / "Wendlorf-Simulator";
        fs::create_directories(other.parent_path());
        ASSERT_TRUE(platform::createFolderWithParents(game.u16string()));
        recordMadeFolders();
        c.afterMade(game);
        resetLauncherState();
        testutil::uninstallNow(other.u16string(), false);
        expectSucceeded();
        EXPECT_EQ(fs::exists(game), !c.removed);
        EXPECT_EQ(fs::exists(game.parent_path()), !c.removed);
        EXPECT_EQ(readMadeFolders(), std::vector<platform::MadeFolder>{}) << "forgotten, or gone";
    }
}

// Each line of the record comes back as the folder it was written for, identity and all;
// a line from an older launcher is a path without one; anything else is no folder.
TEST(MadeFoldersRecord, LinesRoundTripAndOddOnesAreRefused) {
    const platform::FolderIdentity most{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    const platform::MadeFolder folders[] = {
        {u"/home/fahrer/Spiele", std::nullopt},
        {u"C:\\Spiele\\Wendlorf-Simulator", platform::FolderIdentity{}},
        {u"/tmp/100% a\tb\nc|d.e", platform::FolderIdentity{0x801, 10961066, 1799083069711383330u}},
        {std::u16string(u"/tmp/\u00fcber/") + char16_t{0xD800} + u"x", most},
    };
    for (const platform::MadeFolder& f : folders) {
        const std::string line = madeFolderLine(f);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\t') == std::string::npos, !f.identity);
        platform::MadeFolder back{u"left over", platform::FolderIdentity{1, 2, 3}};
        ASSERT_TRUE(parseMadeFolderLine(line, back));
        EXPECT_EQ(back, f);
    }
    platform::MadeFolder back;
    ASSERT_TRUE(parseMadeFolderLine("/alt/%0025ordner", back)) << "as older launchers wrote it";
    EXPECT_EQ(back, (platform::MadeFolder{u"/alt/%ordner", std::nullopt}));
    ASSERT_TRUE(parseMadeFolderLine("/a\tff.0.a", back));
    EXPECT_EQ(back, (platform::MadeFolder{u"/a", platform::FolderIdentity{0xFF, 0, 0xA}}));
    for (const char* odd : {"", "\t1.2.3", "/a\t", "/a\t1.2", "/a\t1.2.3.4", "/a\t1..3", "/a\t1.2.x", "/a\t1.2.3\t",
                            "/a\t11111111111111111.2.3", "/a%00", "/a%00G0", "/a\x01"})
        EXPECT_FALSE(parseMadeFolderLine(odd, back)) << odd;
}

#ifdef WL_HAS_XDG
// On a fresh account the first install makes the account's standard folders on its way to
// the default install folder: the uninstall leaves them, empty or not.
TEST_F(UninstallJob, NeverTheAccountsStandardFolders) {
    const fs::path home = user.home();
    fs::remove_all(home / ".local");
    const fs::path game = home / ".local" / "share" / "Programs" / "Wendlorf-Simulator";
    ASSERT_TRUE(platform::createFolderWithParents(game.u16string()));
    recordMadeFolders();
    testutil::writeFile(game / "VantorSim.exe", "game");
    testutil::writeFile(game / "version.txt", "19\r\n19.0\r\n");

    testutil::uninstallNow(game.u16string(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(game));
    for (const fs::path& f : {home / ".local" / "share" / "Programs", home / ".local" / "share", home / ".local", home})
        EXPECT_TRUE(fs::is_directory(f)) << f;
}
#endif

TEST_F(UninstallJob, AFolderNamedLikeTheGameIsLeftAlone) {
    install(false);
    fs::create_directories(folder() / "VantorSim.exe");
    testutil::uninstallNow(wideFolder(), false);
    expectSucceeded();
    EXPECT_TRUE(fs::is_directory(folder() / "VantorSim.exe"));
    EXPECT_FALSE(fs::exists(folder() / "version.txt"));
}

// An empty folder would turn every path into one in the root of the drive.
TEST_F(UninstallJob, EmptyFolderRemovesNothing) {
    install();
    testutil::uninstallNow(u"", false);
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

    testutil::uninstallNow(wideFolder(), false);

    EXPECT_TRUE(launcherState.workerDone.load());
    EXPECT_EQ(launcherState.workerMessage, u"Das Spiel läuft gerade – bitte erst beenden.");
    EXPECT_EQ(launcherState.job.fraction.load(), 0.0f);
    for (const char* name : {"VantorSim.exe", "version.txt", "vantor_log.txt"})
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    EXPECT_TRUE(exists(startMenuShortcutPath()));
    EXPECT_TRUE(exists(desktopShortcutPath()));
    EXPECT_TRUE(registryHasFolder());
    EXPECT_TRUE(fs::exists(cache() / (std::string(64, 'a') + ".bin")));

    // Once the game has ended the same job goes through.
    game.stop();
    resetLauncherState();
    testutil::uninstallNow(wideFolder(), false);
    expectSucceeded();
    EXPECT_FALSE(fs::exists(folder()));
    expectCacheGone();
}

#ifdef WL_HAS_WINE_GAMES

// GLib reads the home and data folders once, at their first use, and keeps them for the
// life of the process, while every test here moves HOME and XDG_DATA_HOME. So GLib's
// are fixed for the whole program, before any test runs, to one temporary folder (on
// the file system of the tests' own, so that GLib takes its home trash for their
// prefixes). The trash a prefix goes to is in there, never in the real home, and the
// tests ask GLib where it is.
class GlibUserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        dir_.emplace();
        const fs::path home = dir_->path() / "home";
        const fs::path data = home / ".local" / "share";
        fs::create_directories(data);
        const Variable h("HOME", home.string());
        const Variable d("XDG_DATA_HOME", data.string());
        ASSERT_EQ(fs::path(g_get_home_dir()), home) << "GLib was asked for the home folder before";
        ASSERT_EQ(fs::path(g_get_user_data_dir()), data) << "GLib was asked for the data folder before";
    }
    void TearDown() override { dir_.reset(); }

    static fs::path trash() { return fs::path(g_get_user_data_dir()) / "Trash"; }

private:
    // Set for GLib's first look, as it was again afterwards.
    struct Variable {
        const char* name;
        std::optional<std::string> old;
        Variable(const char* n, const std::string& value) : name(n) {
            if (const char* v = std::getenv(n)) old = v;
            ::setenv(n, value.c_str(), 1);
        }
        ~Variable() {
            if (old)
                ::setenv(name, old->c_str(), 1);
            else
                ::unsetenv(name);
        }
    };
    std::optional<testutil::TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kGlibUserFolders =
    ::testing::AddGlobalTestEnvironment(new GlibUserFolders);

// sleep(1) running with WINEPREFIX=value (and nothing else in its environment), from the
// folder cwd when one is given, until the end of the scope.
class ProcessWithPrefix {
public:
    ProcessWithPrefix(const std::string& value, const fs::path& cwd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::string program = "/bin/sleep", seconds = "30", variable = "WINEPREFIX=" + value;
        char* argv[] = {program.data(), seconds.data(), nullptr};
        char* env[] = {variable.data(), nullptr};
        // posix_spawn returns once the program runs: its environment and folder are in /proc.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProcessWithPrefix() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ProcessWithPrefix(const ProcessWithPrefix&) = delete;
    ProcessWithPrefix& operator=(const ProcessWithPrefix&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// A Wine prefix laid out as Wine 8 makes one, with links to folders outside it (never to
// "/" here), and the player's files where Wine keeps its own or under names that differ
// from Wine's by case only; with saves, settings and the like where Windows keeps them
// when the test asks for them.
class WinePrefix : public UninstallJob {
protected:
    fs::path data() const { return user.home() / ".local" / "share"; }
    fs::path prefix() const { return data() / "Wendlorf-Simulator" / "wine"; }
    fs::path outside() const { return dir.path() / "draussen"; }
    fs::path log() const { return dir.path() / "launcher.log"; }
    static fs::path trash() { return GlibUserFolders::trash(); }
    static constexpr const char* kPrefixMark = ".wendlorf-launcher";

    struct File {
        const char* path;
        const char* content;
    };
    static constexpr File kWinesPlaces[] = {
        {"system.reg", "WINE REGISTRY Version 2\n"},
        {"userdef.reg", "WINE REGISTRY Version 2\n"},
        {".update-timestamp", "1700000000\n"},
        {"drive_c/windows/system32/kernel32.dll", "MZ"},
        {"drive_c/windows/win.ini", "[windows]\n"},
        {"drive_c/windows/vantor.ini", "[Grafik]\nStufe=3\n"},  // where old games keep their settings
        {"DRIVE_C/users/spieler/notizen.txt", "Umleitung ab Montag"},
        {"wineserver/fahrplan.txt", "7:12 Hauptbahnhof"},
        {"dosdevices/d:/karte.png", "PNG"},
    };
    static constexpr File kSaves[] = {
        {"user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Vantor\\\\C2] 1700000001\n"},
        {"drive_c/users/spieler/Saved Games/Vantor/linie7.sav", "Linie 7, Haltestelle 12"},
        {"drive_c/users/spieler/AppData/Roaming/Vantor/optionen.ini", "Ton=an\n"},
        {"drive_c/Program Files/Vantor Mods/mod.exe", "MZ"},
    };
    std::vector<File> files() const {
        std::vector<File> all(std::begin(kWinesPlaces), std::end(kWinesPlaces));
        if (saves_) all.insert(all.end(), std::begin(kSaves), std::end(kSaves));
        return all;
    }
    // Relative path in the prefix, target.
    std::vector<std::pair<const char*, fs::path>> links() const {
        return {{"dosdevices/c:", "../drive_c"},
                {"dosdevices/z:", outside()},
                {"drive_c/users/spieler/Documents", outside() / "Dokumente"},
                {"drive_c/users/spieler/Desktop", outside()}};
    }

    void makePrefix() {
        fs::create_directories(outside() / "Dokumente");
        testutil::writeFile(outside() / "Dokumente" / "brief.txt", "Lieber Fahrer");
        testutil::writeFile(outside() / "wurzel.txt", "stays");
        for (const File& f : files()) {
            fs::create_directories((prefix() / f.path).parent_path());
            testutil::writeFile(prefix() / f.path, f.content);
        }
        for (const auto& [path, target] : links()) {
            fs::create_directories((prefix() / path).parent_path());
            fs::create_directory_symlink(target, prefix() / path);
        }
        if (byLauncher_) testutil::writeFile(prefix() / kPrefixMark, "mark");
    }

    // The prefix made above, at root, with every file and link as it was; what the links
    // point at is untouched.
    void expectWhole(const fs::path& root) {
        for (const File& f : files()) EXPECT_EQ(testutil::readFile(root / f.path), f.content) << f.path;
        for (const auto& [path, target] : links()) {
            EXPECT_TRUE(fs::is_symlink(root / path)) << path;
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(root / path, ec), target) << path;
        }
        EXPECT_EQ(fs::is_regular_file(root / kPrefixMark), byLauncher_);
        EXPECT_EQ(testutil::readFile(outside() / "Dokumente" / "brief.txt"), "Lieber Fahrer");
        EXPECT_EQ(testutil::readFile(outside() / "wurzel.txt"), "stays");
    }

    // Where the trash holds what was at original: the entry whose .trashinfo names it
    // (Path= is escaped as in a URI); empty when the trash holds nothing from there.
    static fs::path inTrash(const fs::path& original) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(trash() / "info", ec)) {
            if (entry.path().extension() != ".trashinfo") continue;
            std::istringstream text(testutil::readFile(entry.path()));
            std::string line;
            std::getline(text, line);
            if (line != "[Trash Info]") continue;
            bool named = false, dated = false;
            while (std::getline(text, line)) {
                if (line.rfind("Path=", 0) == 0) {
                    char* path = g_uri_unescape_string(line.c_str() + 5, nullptr);
                    named = path && original == path;
                    g_free(path);
                }
                dated = dated || line.rfind("DeletionDate=", 0) == 0;
            }
            if (named && dated) return trash() / "files" / entry.path().stem();
        }
        return {};
    }

    // A fresh install with a fresh prefix, an empty trash and the job's log in log().
    void prepare(bool byLauncher, bool saves) {
        byLauncher_ = byLauncher;
        saves_ = saves;
        resetLauncherState();
        fs::remove_all(prefix());
        fs::remove_all(dir.path() / "anderswo");
        fs::remove_all(outside());
        fs::remove_all(trash());
        fs::remove(log());
        openDiagnosticLog(log().u16string());
        install();
        makePrefix();
    }

    // Everything of the prefix is where it was (or behind the link there), and not in the trash.
    void expectKept() {
        std::error_code ec;
        const fs::path root = fs::canonical(prefix(), ec);
        ASSERT_FALSE(ec) << "the prefix is gone";
        expectWhole(root);
        EXPECT_EQ(inTrash(prefix()), fs::path());
    }

    // The prefix is gone from its place (the folder it was in stays), and whole in the trash.
    void expectTrashed() {
        EXPECT_FALSE(fs::exists(fs::symlink_status(prefix())));
        EXPECT_TRUE(fs::is_directory(prefix().parent_path()));
        const fs::path trashed = inTrash(prefix());
        EXPECT_FALSE(trashed.empty()) << "not in the trash";
        if (!trashed.empty()) expectWhole(trashed);
    }

    // The job's last line says what became of the prefix: among what went, or kept.
    void expectSummarySays(bool trashed) {
        const std::string logText = testutil::readFile(log());
        const size_t at = logText.rfind("uninstall: done");
        ASSERT_NE(at, std::string::npos) << logText;
        const std::string line = logText.substr(at, logText.find('\n', at) - at);
        const size_t kept = line.find("; kept ");
        const std::string removed = line.substr(0, kept);
        EXPECT_EQ(removed.find(", the prefix (see above)") != std::string::npos, trashed) << line;
        EXPECT_EQ(kept != std::string::npos && line.substr(kept) == "; kept the prefix (see above)", !trashed) << line;
    }

    struct LogOff {
        ~LogOff() { openDiagnosticLog(u""); }
    };

private:
    bool byLauncher_ = true;
    bool saves_ = false;
};

// The prefix goes to the trash as it is, with the player's files and the links in it,
// when the launcher made it; what it did not make, or a link in its place, stays. So
// does the prefix when the trash cannot take it.
TEST_F(WinePrefix, GoesToTheTrashWholeOnlyWhenTheLauncherMadeIt) {
    // What GLib says when its trash folder cannot be made: a file is where it belongs.
    std::string refusal;
    {
        fs::remove_all(trash());
        testutil::writeFile(trash(), "no folder");
        const fs::path probe = dir.path() / "probe.txt";
        testutil::writeFile(probe, "p");
        GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), probe.c_str());
        GError* error = nullptr;
        ASSERT_FALSE(g_file_trash(file, nullptr, &error));
        refusal = error->message;
        g_clear_error(&error);
        g_object_unref(file);
        ASSERT_TRUE(fs::exists(probe));
    }
    const fs::path elsewhere = dir.path() / "anderswo";
    struct Case {
        const char* what;
        bool byLauncher;
        bool saves;
        std::function<void()> change;
        bool trashed;
        std::string logged;
        bool noRegistry = false;
    };
    const auto nothing = [] {};
    const Case cases[] = {
        {"made by the launcher, as Wine made it", true, false, nothing, true, "moved to the trash"},
        {"made by the launcher, with saves and settings", true, true, nothing, true, "moved to the trash"},
        {"the same with --noreg", true, true, nothing, true, "moved to the trash", true},
        {"not made by the launcher", false, false, nothing, false, "kept: not made by the launcher"},
        {"a folder in the place of the mark", false, false, [&] { fs::create_directory(prefix() / kPrefixMark); },
         false, "kept: not made by the launcher"},
        {"a link in the place of the prefix", true, false,
         [&] {
             fs::rename(prefix(), elsewhere);
             fs::create_directory_symlink(elsewhere, prefix());
         },
         false, "kept: a link, not a folder"},
        {"a trash that cannot be made", true, false, [] { testutil::writeFile(trash(), "no folder"); }, false,
         "kept: " + refusal},
    };
    LogOff logOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.byLauncher, c.saves);
        c.change();

        testutil::uninstallNow(wideFolder(), c.noRegistry);

        expectSucceeded();
        EXPECT_FALSE(fs::exists(folder()));
        const std::string logText = testutil::readFile(log());
        EXPECT_NE(logText.find("Wine prefix " + prefix().string() + " " + c.logged), std::string::npos) << logText;
        expectSummarySays(c.trashed);
        if (c.trashed) {
            expectTrashed();
        } else {
            expectKept();
            if (fs::is_symlink(prefix())) {
                EXPECT_EQ(fs::read_symlink(prefix()), elsewhere);
            }
        }
    }
}

// A process whose prefix is the launcher's keeps it, however its WINEPREFIX spells the
// folder: Wine, the game, or a wineserver that writes the registry back when it ends.
TEST_F(WinePrefix, KeptWhileAProcessHasItAsItsPrefix) {
    struct Case {
        const char* what;
        std::function<std::string()> value;
        std::function<fs::path()> cwd;
        bool kept;
    };
    const auto none = [] { return fs::path(); };
    const Case cases[] = {
        {"<prefix>/", [&] { return prefix().string() + "/"; }, none, true},
        {"<prefix>//", [&] { return prefix().string() + "//"; }, none, true},
        {"<folder>//wine", [&] { return prefix().parent_path().string() + "//wine"; }, none, true},
        {"<folder>/./wine", [&] { return prefix().parent_path().string() + "/./wine"; }, none, true},
        {"<folder>/../Wendlorf-Simulator/wine",
         [&] { return prefix().parent_path().string() + "/../Wendlorf-Simulator/wine"; }, none, true},
        {"through a link to it",
         [&] {
             fs::create_directory_symlink(prefix(), dir.path() / "zur-umgebung");
             return (dir.path() / "zur-umgebung").string();
         },
         none, true},
        {"relative, from the process's folder", [] { return std::string("Wendlorf-Simulator/wine"); },
         [&] { return data(); }, true},
        {"another prefix", [&] { return (user.home() / ".wine").string(); }, none, false},
        {"the same text relative to another folder", [] { return std::string("Wendlorf-Simulator/wine"); },
         [&] { return dir.path() / "anderswo"; }, false},
    };
    LogOff logOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(true, false);
        fs::remove(dir.path() / "zur-umgebung");
        fs::create_directories(user.home() / ".wine" / "drive_c");
        fs::create_directories(dir.path() / "anderswo" / "Wendlorf-Simulator" / "wine");
        const ProcessWithPrefix process(c.value(), c.cwd());
        ASSERT_NE(process.pid(), 0);

        testutil::uninstallNow(wideFolder(), false);

        expectSucceeded();
        const std::string logText = testutil::readFile(log());
        const std::string logged = "Wine prefix " + prefix().string() + " ";
        expectSummarySays(!c.kept);
        if (c.kept) {
            expectKept();
            EXPECT_NE(logText.find(logged + "kept: in use by pid " + std::to_string(process.pid()) + "\n"),
                      std::string::npos)
                << logText;
        } else {
            expectTrashed();
            EXPECT_NE(logText.find(logged + "moved to the trash\n"), std::string::npos) << logText;
        }
    }
}

// A mount point inside the prefix keeps it: the trash, once emptied, would take a
// player's folder bound into it along. So does a /proc that cannot tell which
// processes use the prefix. Each case runs in a forked child in a private mount
// namespace of its own, whose mounts are gone with it; what the child did to the files
// shows outside.
TEST_F(WinePrefix, KeptWithAMountPointInsideOrNoProc) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const fs::path saves = dir.path() / "spielstaende";
    struct Case {
        const char* what;
        const char* mountPoint;  // in the prefix; empty: /proc
        bool bind;               // the folder saves, else a tmpfs
        std::string logged;
    };
    const Case cases[] = {
        {"a player's folder bound into drive_c/windows", "drive_c/windows/Spielstaende", true,
         "kept: mount point inside at "},
        {"a tmpfs in drive_c/users", "drive_c/users/spieler/Temp", false, "kept: mount point inside at "},
        {"a tmpfs over /proc", "", false, "kept: cannot read /proc"},
    };
    constexpr int kNoNamespace = 70, kNoMount = 71, kJobFailed = 72;
    LogOff logOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(true, false);
        fs::remove_all(saves);
        fs::create_directories(saves / "Linie 7");
        testutil::writeFile(saves / "Linie 7" / "heute.sav", "Haltestelle 12");
        const fs::path point = *c.mountPoint ? prefix() / c.mountPoint : fs::path("/proc");
        if (*c.mountPoint) fs::create_directories(point);

        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int code = 0;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                code = kNoNamespace;
            else if (c.bind ? ::mount(saves.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0
                            : ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0)
                code = kNoMount;
            if (code == 0) {
                testutil::uninstallNow(wideFolder(), false);
                if (!launcherState.workerDone.load() || !launcherState.workerMessage.empty()) code = kJobFailed;
            }
            ::_exit(code);  // no test framework and no destructors of the parent's folders here
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace (unshare refused)";
        ASSERT_NE(WEXITSTATUS(status), kNoMount) << "mounting failed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the job failed";

        EXPECT_FALSE(fs::exists(folder()));
        expectKept();
        EXPECT_EQ(testutil::readFile(saves / "Linie 7" / "heute.sav"), "Haltestelle 12");
        const std::string logText = testutil::readFile(log());
        const std::string line =
            "Wine prefix " + prefix().string() + " " + c.logged + (*c.mountPoint ? point.string() : "");
        EXPECT_NE(logText.find(line + "\n"), std::string::npos) << logText;
    }
}

#endif

}  // namespace
