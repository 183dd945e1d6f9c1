// Starting the installed game: in its folder, without arguments; on Linux a Windows
// game file through Wine in the launcher's own prefix, any other file directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#elif defined(WL_HAS_POSIX)
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "core/animation.h"
#include "base/diagnostic_log.h"
#include "core/startup.h"
#include "core/window.h"
#include "core/state.h"
#include "core/actions.h"
#include "install/launch.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "fake_wine.h"
#include "test_util.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

class GameStart : public testutil::StateTest {
protected:
    testutil::UserFolders user;
    testutil::TempDir dir;

    fs::path marker() const { return dir.path() / "gestartet.txt"; }

    void setMarker() {
#ifdef _WIN32
        _putenv_s("WENDLORF_DEMO_MARKER", marker().string().c_str());
#elif defined(WL_HAS_POSIX)
        ::setenv("WENDLORF_DEMO_MARKER", marker().c_str(), 1);
#endif
    }
    void TearDown() override {
#ifdef _WIN32
        _putenv_s("WENDLORF_DEMO_MARKER", "");
#elif defined(WL_HAS_POSIX)
        ::unsetenv("WENDLORF_DEMO_MARKER");
#endif
        testutil::StateTest::TearDown();
    }

    // The note, with the line ends of the Windows build's text mode made plain.
    std::string waitForMarker() const {
        std::string got;
        for (int i = 0; i < 1000 && (got = testutil::readFile(marker())).find("arg0=") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::erase(got, '\r');
        return got;
    }
};

// The demo game built for this platform, started as the launcher starts the game.
TEST_F(GameStart, TheGameStartsInItsFolderWithoutArguments) {
    const fs::path folder = dir.path() / "Spiele mit Leerzeichen";
    fs::create_directories(folder);
    fs::copy_file(WL_DEMO_GAME, folder / "VantorSim.exe");
    setMarker();
    launcherState.installDir = folder.u16string();

    launchGame();

    const std::string got = waitForMarker();
    EXPECT_EQ(got, "started\ncwd=" + folder.string() + "\narg0=" + (folder / "VantorSim.exe").string() + "\n");
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    EXPECT_EQ(launcherState.statusText, u"");
}

TEST_F(GameStart, AMissingGameLeavesTheErrorLine) {
    launcherState.installDir = dir.wide(u"leer");
    launchGame();
    EXPECT_EQ(launcherState.statusText, u"Das Spiel konnte nicht gestartet werden.");
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
}

#ifdef WL_HAS_WINE_GAMES

using testutil::FakeWine;
using testutil::ScopedEnv;

// launchGame as the window runs it: a start that first sets Wine's prefix up goes on at
// the first frame after its thread is done.
void launchToTheEnd() {
    launchGame();
    for (int i = 0; i < 1000 && launcherState.gameSetUpRunning && !launcherState.gameSetUpDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (launcherState.gameSetUpRunning) advanceFrame(0, platform::tickCount());
}

// A game file that another user could have replaced, or put in place of the folder
// (from a folder above it), is not started as the player's; a group other than the
// player's private one counts as others.
TEST_F(GameStart, NothingStartsFromAFolderSomeoneElseControls) {
    const fs::path folder = dir.path() / "Spiel";
    const auto own = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec;
    const auto groupToo = own | fs::perms::group_write;
    constexpr gid_t kOthersGroup = 65534;
    constexpr gid_t kMade = static_cast<gid_t>(-1);  // the group it was made with
    const struct {
        const char* what;
        fs::perms folderMode, gameMode;
        uid_t folderOwner, gameOwner;  // 0: the test's own user
        bool starts;
        gid_t folderGroup = kMade, gameGroup = kMade;
        fs::perms aboveMode = own;  // of the folder above it
    } cases[] = {
        {"the player's folder", own, own, 0, 0, true},
        {"a folder writable by everyone", fs::perms::all, own, 0, 0, false},
        {"with the sticky bit", fs::perms::all | fs::perms::sticky_bit, own, 0, 0, true},
        {"a game file writable by everyone", own, fs::perms::all, 0, 0, false},
        {"another user's folder", own, own, 65534, 0, false},
        {"another user's game file", own, own, 0, 65534, false},
        {"a folder writable by another group", groupToo, own, 0, 0, false, kOthersGroup},
        {"a game file writable by another group", own, groupToo, 0, 0, false, kMade, kOthersGroup},
        {"a folder above it writable by everyone", own, own, 0, 0, false, kMade, kMade, fs::perms::all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give files away.
        if ((c.folderOwner || c.gameOwner || c.folderGroup != kMade || c.gameGroup != kMade) && ::geteuid() != 0)
            continue;
        resetLauncherState();
        fs::remove_all(folder);
        fs::remove(marker());
        fs::create_directories(folder);
        fs::copy_file(WL_DEMO_GAME, folder / "VantorSim.exe");
        fs::permissions(folder / "VantorSim.exe", c.gameMode);
        fs::permissions(folder, c.folderMode);
        fs::permissions(dir.path(), c.aboveMode);
        if (c.folderOwner) {
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        }
        if (c.gameOwner) {
            ASSERT_EQ(::chown((folder / "VantorSim.exe").c_str(), c.gameOwner, c.gameOwner), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), c.folderGroup), 0);
        ASSERT_EQ(::chown((folder / "VantorSim.exe").c_str(), static_cast<uid_t>(-1), c.gameGroup), 0);
        setMarker();
        launcherState.installDir = folder.u16string();

        launchToTheEnd();

        if (c.starts) {
            EXPECT_NE(waitForMarker(), "");
            EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
            continue;
        }
        EXPECT_EQ(launcherState.statusText, u"Das Spiel konnte nicht gestartet werden.");
        EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(fs::exists(marker())) << "the game was started";
    }
    fs::permissions(folder, own);
    fs::permissions(dir.path(), own);
}

std::string prefixFolder(const testutil::UserFolders& user) {
    return (user.home() / ".local" / "share" / "Wendlorf-Simulator" / "wine").string();
}

// No process of this test is left: nothing started, or only what has ended.
bool noChildLeft() {
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid == -1 && errno == ECHILD) return true;
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whatever the folder is called, Wine gets the game file as its one argument, starts
// in the game's folder and uses the launcher's prefix (also over a WINEPREFIX of the
// player's), which the first start creates and marks as the launcher's.
TEST_F(GameStart, AWindowsGameStartsThroughWineWithThePathAsOneArgument) {
    FakeWine wine(dir.path() / "bin" / "wine");
    ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    ScopedEnv other("WINEPREFIX", (dir.path() / "fremd").c_str());
    const char* folders[] = {
        "Wendlorf Simulator",
        "Zitat\"und'Apostroph",
        "$(touch gehackt)`touch gehackt`",
        "$HOME und ${PATH}",
        "50% %f %%u",
        "Back\\slash;a&b|c<d>e*?",
        "-n",
        "Zeile\nZeile\tTab",
    };
    for (const char* name : folders) {
        SCOPED_TRACE(name);
        resetLauncherState();
        wine.forget();
        const fs::path folder = dir.path() / "spiele" / name;
        fs::create_directories(folder);
        testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
        launcherState.installDir = utf8ToWide(folder.string());

        launchToTheEnd();

        EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
        const auto call = wine.call();
        ASSERT_TRUE(call) << "Wine was not started";
        EXPECT_EQ(call->argv, (std::vector<std::string>{wine.path().string(), (folder / "VantorSim.exe").string()}));
        EXPECT_EQ(call->cwd, folder.string());
        EXPECT_EQ(call->prefix, prefixFolder(user));
        EXPECT_EQ(call->overrides, "winemenubuilder.exe=d");
        // Only the first start fills the prefix, before the game, with the same settings.
        const auto setUp = wine.setUpCall();
        EXPECT_EQ(static_cast<bool>(setUp), name == folders[0]);
        if (setUp) {
            EXPECT_EQ(setUp->argv, (std::vector<std::string>{wine.path().string(), "wineboot", "--init"}));
            EXPECT_EQ(setUp->prefix, prefixFolder(user));
            EXPECT_EQ(setUp->overrides, "winemenubuilder.exe=d");
        }
        EXPECT_FALSE(fs::exists(folder / "gehackt"));
        EXPECT_FALSE(fs::exists(dir.path() / "gehackt"));
    }
    EXPECT_TRUE(fs::is_directory(prefixFolder(user)));
    EXPECT_TRUE(fs::is_regular_file(fs::path(prefixFolder(user)) / ".wendlorf-launcher"));
    EXPECT_FALSE(fs::exists(dir.path() / "fremd"));
    EXPECT_TRUE(noChildLeft());
}

// $WENDLORF_WINE, else "wine" on PATH; without one the start fails as any failed start
// does, creates no prefix, leaves nothing running, and the log says why.
TEST_F(GameStart, WhichWineStarts) {
    FakeWine chosen(dir.path() / "eigenes" / "mein-wine");
    FakeWine onPath(dir.path() / "pfad" / "wine");
    FakeWine inCurrentFolder(dir.path() / "hier" / "wine");
    testutil::writeFile(dir.path() / "eigenes" / "nicht-ausfuehrbar", "#!/bin/sh\n");
    const std::string pathDir = (dir.path() / "pfad").string();
    const std::string chosenDir = (dir.path() / "eigenes").string();
    struct Case {
        const char* what;
        std::optional<std::string> wendlorfWine;
        std::string path;
        const FakeWine* expected;  // nullptr: the start fails
    };
    const Case cases[] = {
        {"an absolute $WENDLORF_WINE", chosen.path().string(), pathDir, &chosen},
        {"a name in $WENDLORF_WINE, looked up on PATH", "mein-wine", "/nirgends:" + chosenDir, &chosen},
        {"a relative path in $WENDLORF_WINE means the current folder", "eigenes/mein-wine", pathDir, &chosen},
        {"no $WENDLORF_WINE: wine on PATH", std::nullopt, "/nirgends:" + pathDir, &onPath},
        {"an empty $WENDLORF_WINE counts as none", "", pathDir, &onPath},
        {"the current folder is not searched", std::nullopt, ":.:hier", nullptr},
        {"no wine on PATH", std::nullopt, "/nirgends", nullptr},
        {"a missing $WENDLORF_WINE does not fall back", (dir.path() / "fehlt").string(), pathDir, nullptr},
        {"a $WENDLORF_WINE that cannot run", chosenDir + "/nicht-ausfuehrbar", pathDir, nullptr},
    };
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
    testutil::ScopedCwd cwd(dir.path());
    const fs::path log = dir.path() / "launcher.log";
    struct LogOff {
        ~LogOff() { openDiagnosticLog(u""); }
    } logOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(log);
        openDiagnosticLog(log.u16string());
        resetLauncherState();
        for (const FakeWine* w : {&chosen, &onPath, &inCurrentFolder}) w->forget();
        fs::remove_all(prefixFolder(user));
        ScopedEnv wineVar("WENDLORF_WINE", c.wendlorfWine ? c.wendlorfWine->c_str() : nullptr);
        ScopedEnv path("PATH", c.path.c_str());
        launcherState.installDir = utf8ToWide(folder.string());

        launchToTheEnd();

        if (c.expected) {
            EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
            const auto call = c.expected->call();
            ASSERT_TRUE(call);
            EXPECT_EQ(call->argv.at(0), c.expected->path().string()) << "started as an absolute path";
        } else {
            // The window names what is missing and what to install.
            EXPECT_EQ(launcherState.statusText, u"Wine fehlt – bitte das Paket wine installieren.");
            EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
            EXPECT_FALSE(fs::exists(prefixFolder(user))) << "no prefix without Wine";
            EXPECT_TRUE(noChildLeft());
            const std::string logged = testutil::readFile(log);
            EXPECT_NE(logged.find("start the game " + (folder / "VantorSim.exe").string() + ": no Wine found\n"),
                      std::string::npos)
                << logged;
        }
        for (const FakeWine* w : {&chosen, &onPath, &inCurrentFolder}) {
            if (w != c.expected) {
                EXPECT_FALSE(w->called()) << w->path();
            }
        }
    }
}

// Wine's menu builder is off for the game and for the prefix's set-up, whatever else the
// player has Wine override; the player's own word on the menu builder stands.
TEST_F(GameStart, WinesMenuBuilderIsOffAndThePlayersOverridesStay) {
    FakeWine wine(dir.path() / "bin" / "wine");
    ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
    struct Case {
        const char* players;  // nullptr: not set
        const char* seen;
    };
    const Case cases[] = {
        {nullptr, "winemenubuilder.exe=d"},
        {"", "winemenubuilder.exe=d"},
        {"d3d11=n", "d3d11=n;winemenubuilder.exe=d"},
        {"mshtml,mscoree=;d3d9=n,b", "mshtml,mscoree=;d3d9=n,b;winemenubuilder.exe=d"},
        {"winemenubuilderx=n", "winemenubuilderx=n;winemenubuilder.exe=d"},
        {"winemenubuilder=n", "winemenubuilder=n"},
        {"d3d9=n; mshtml , WineMenuBuilder.EXE =b", "d3d9=n; mshtml , WineMenuBuilder.EXE =b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players ? c.players : "(unset)");
        resetLauncherState();
        wine.forget();
        fs::remove_all(prefixFolder(user));
        ScopedEnv players("WINEDLLOVERRIDES", c.players);
        launcherState.installDir = folder.u16string();
        launchToTheEnd();
        const auto setUp = wine.setUpCall();
        const auto call = wine.call();
        ASSERT_TRUE(setUp);
        ASSERT_TRUE(call);
        EXPECT_EQ(setUp->overrides, c.seen);
        EXPECT_EQ(call->overrides, c.seen);
    }
    EXPECT_TRUE(noChildLeft());
}

// While Wine fills a new prefix the window stays, says so and starts nothing else; once
// it is done the game starts and the window goes.
TEST_F(GameStart, TheFirstStartShowsWhileWineSetsThePrefixUp) {
    const fs::path release = dir.path() / "weiter";
    const fs::path started = dir.path() / "gestartet";
    const fs::path wine = dir.path() / "bin" / "wine";
    fs::create_directories(wine.parent_path());
    testutil::writeProgram(wine, "#!/bin/sh\n"
                                 "if [ \"$1\" = wineboot ]; then\n"
                                 "  while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\n"
                                 "  : > \"$WINEPREFIX/.update-timestamp\"; exit 0\n"
                                 "fi\n"
                                 "echo \"$@\" >> '" + started.string() + "'\n");
    ScopedEnv chosen("WENDLORF_WINE", wine.c_str());
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
    launcherState.installDir = folder.u16string();
    launcherState.installedVersion = 21;
    setStartupGeometry();
    ASSERT_EQ(hitTest(146, 451), PrimaryButton);

    launchGame();
    ASSERT_TRUE(launcherState.gameSetUpRunning);
    EXPECT_EQ(launcherState.statusText, u"Wine wird für den ersten Start eingerichtet …");
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    // A second click starts nothing more: the button takes none.
    EXPECT_EQ(hitTest(146, 451), -1);
    runItemAction(PrimaryButton);
    launchGame();
    advanceFrame(0, platform::tickCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(launcherState.gameSetUpRunning);
    EXPECT_FALSE(fs::exists(started));

    testutil::writeFile(release, "");
    for (int i = 0; i < 500 && !launcherState.gameSetUpDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(launcherState.gameSetUpDone.load());
    advanceFrame(0, platform::tickCount());
    EXPECT_FALSE(launcherState.gameSetUpRunning);
    for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(testutil::readFile(started), (folder / "VantorSim.exe").string() + "\n") << "started once";
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
}

// Only a file with a PE signature where its DOS header points goes to Wine; anything
// else is started as it is, so that an "MZ" file that is no Windows program fails as
// any unstartable file does, and a native game runs directly.
TEST_F(GameStart, OnlyAWindowsProgramGoesToWine) {
    FakeWine wine(dir.path() / "bin" / "wine");
    ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    setMarker();
    auto withPeAt = [](uint32_t offset, size_t size, const char* signature) {
        std::string bytes(size, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        if (uint64_t{offset} + 4 <= size) bytes.replace(offset, 4, std::string(signature, 4));
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool throughWine;
        bool starts;
    };
    const Case cases[] = {
        {"a Windows program", testutil::windowsProgramBytes(), true, true},
        {"a PE header further in", withPeAt(0x200, 0x300, "PE\0\0"), true, true},
        {"only MZ", "MZ", false, false},
        {"MZ and a short header", "MZ" + std::string(40, 'x'), false, false},
        {"the PE offset past the end", withPeAt(0x1000, 0x80, "PE\0\0"), false, false},
        {"the PE offset far out", withPeAt(0xFFFFFFFFu, 0x80, "PE\0\0"), false, false},
        {"another signature there", withPeAt(0x40, 0x80, "NE\0\0"), false, false},
        {"PE without its two zero bytes", withPeAt(0x40, 0x80, "PEPE"), false, false},
        {"a native game", testutil::readFile(WL_DEMO_GAME), false, true},
    };
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    const fs::path exe = folder / "VantorSim.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        wine.forget();
        fs::remove(marker());
        testutil::writeProgram(exe, c.bytes);
        launcherState.installDir = folder.u16string();

        launchToTheEnd();

        EXPECT_EQ(launcherState.resultBanner, c.starts ? ResultBanner::None : ResultBanner::Error);
        EXPECT_TRUE(noChildLeft());  // whatever started has ended and written its note
        EXPECT_EQ(wine.called(), c.throughWine);
        if (c.starts && !c.throughWine) {
            EXPECT_EQ(waitForMarker(), "started\ncwd=" + folder.string() + "\narg0=" + exe.string() + "\n");
        }
    }
}

// An install folder given relative to the launcher's current folder names the same
// game once the game starts in that folder.
TEST_F(GameStart, ARelativeFolderNamesTheSameGame) {
    FakeWine wine(dir.path() / "bin" / "wine");
    ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    setMarker();
    const fs::path folder = dir.path() / "spiele" / "Wendlorf-Simulator";
    fs::create_directories(folder);
    testutil::ScopedCwd cwd(dir.path());
    launcherState.installDir = u"spiele/Wendlorf-Simulator";

    fs::copy_file(WL_DEMO_GAME, folder / "VantorSim.exe");
    launchToTheEnd();
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    EXPECT_EQ(waitForMarker(),
              "started\ncwd=" + folder.string() + "\narg0=" + (folder / "VantorSim.exe").string() + "\n");

    testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
    launchToTheEnd();
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    const auto call = wine.call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->argv.at(1), (folder / "VantorSim.exe").string());
    EXPECT_EQ(call->cwd, folder.string());
    EXPECT_TRUE(noChildLeft());
}

// A prefix folder the player made is used as it is, and not marked as the launcher's.
TEST_F(GameStart, APrefixThatExistsIsNotMarked) {
    FakeWine wine(dir.path() / "bin" / "wine");
    ScopedEnv chosen("WENDLORF_WINE", wine.path().c_str());
    fs::create_directories(prefixFolder(user));
    const fs::path folder = dir.path() / "spiel";
    fs::create_directories(folder);
    testutil::writeProgram(folder / "VantorSim.exe", testutil::windowsProgramBytes());
    launcherState.installDir = folder.u16string();
    launchToTheEnd();
    ASSERT_TRUE(wine.call());
    EXPECT_FALSE(fs::exists(fs::path(prefixFolder(user)) / ".wendlorf-launcher"));

    // A file where the prefix belongs cannot serve as one: the start fails.
    resetLauncherState();
    wine.forget();
    fs::remove_all(prefixFolder(user));
    testutil::writeFile(prefixFolder(user), "kein Ordner");
    launcherState.installDir = folder.u16string();
    launchToTheEnd();
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
    EXPECT_FALSE(wine.called());
    EXPECT_TRUE(noChildLeft());
}

#endif

}  // namespace
