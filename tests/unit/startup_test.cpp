#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef WL_HAS_POSIX
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/startup.h"
#include "core/state.h"
#include "install/shortcuts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "test_util.h"
#include "user_folders.h"

namespace {

using Args = std::vector<std::u16string>;

Args withProgram(const Args& rest) {
    Args a{u"launcher"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

class Startup : public testutil::StateTest {};

TEST_F(Startup, OptionRules) {
    struct Case {
        const char* what;
        Args args;  // after the program path
        bool noRegistry;
        const char16_t* url;
        bool dirGiven;
        const char16_t* dir;
        LauncherMode mode;
        const char16_t* shotPath;
    };
    const Case cases[] = {
        {"dir, then noreg", {u"--dir", u"D:\\Games\\X", u"--noreg"}, true, u"", true, u"D:\\Games\\X",
         LauncherMode::Window, u""},
        {"noreg alone", {u"--noreg"}, true, u"", false, u"", LauncherMode::Window, u""},
        {"a value that spells an option counts as both", {u"--url", u"--silent-install"}, false,
         u"--silent-install", false, u"", LauncherMode::SilentInstall, u""},
        {"silent install wins over shot", {u"--shot", u"a.png", u"--silent-install"}, false, u"", false,
         u"", LauncherMode::SilentInstall, u""},
        {"shot with its file", {u"--shot", u"x.png"}, false, u"", false, u"", LauncherMode::Shot, u"x.png"},
        {"shot last is absent", {u"--noreg", u"--shot"}, true, u"", false, u"", LauncherMode::Window, u""},
        {"dir last is absent", {u"--dir"}, false, u"", false, u"", LauncherMode::Window, u""},
        {"first occurrence counts", {u"--url", u"a", u"--url", u"b", u"--dir", u"c", u"--dir", u"d"}, false,
         u"a", true, u"c", LauncherMode::Window, u""},
        {"dir value taken unchanged", {u"--dir", u"--noreg"}, true, u"", true, u"--noreg",
         LauncherMode::Window, u""},
        {"empty dir value is a folder", {u"--dir", u""}, false, u"", true, u"", LauncherMode::Window, u""},
        {"url value kept with its slashes", {u"--url", u" http://x//"}, false, u" http://x//", false, u"",
         LauncherMode::Window, u""},
        {"compared exactly", {u"--NOREG", u"--noreg=1", u"-noreg", u"--silent-install "}, false, u"", false,
         u"", LauncherMode::Window, u""},
        {"url last is absent", {u"x", u"--url"}, false, u"", false, u"", LauncherMode::Window, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        const Args args = withProgram(c.args);
        EXPECT_EQ(applyCommandLineOptions(args), c.dirGiven);
        EXPECT_EQ(launcherState.noRegistry, c.noRegistry);
        EXPECT_EQ(updateServerOverride(), c.url);
        EXPECT_EQ(launcherState.installDir, c.dir);
        std::u16string shot;
        EXPECT_EQ(chooseMode(args, shot), c.mode);
        EXPECT_EQ(shot, c.shotPath);
    }
}

TEST_F(Startup, ProgramPathIsNeverAnOption) {
    const Args args{u"--silent-install"};
    std::u16string shot;
    EXPECT_EQ(chooseMode(args, shot), LauncherMode::Window);
    EXPECT_FALSE(applyCommandLineOptions({u"--dir", u"x"}));
    EXPECT_TRUE(launcherState.installDir.empty());
}

class InstallFolder : public testutil::StateTest {
protected:
    testutil::UserFolders user;

    static void storeRegistryValue(const std::u16string& value) {
        platform::RegistryKey key(kRegistryKey);
        ASSERT_TRUE(key.isOpen());
        ASSERT_TRUE(key.setString(u"InstallDir", value));
    }
};

TEST_F(InstallFolder, DefaultIsBelowLocalAppData) {
    const std::u16string local = knownFolderPath(platform::KnownFolder::LocalAppData);
    ASSERT_FALSE(local.empty());
    const std::u16string sep(1, platform::kPathSep);
    EXPECT_EQ(defaultInstallDir(), local + sep + u"Programs" + sep + u"Wendlorf-Simulator");
#ifdef WL_HAS_XDG
    EXPECT_EQ(local, user.home().u16string() + u"/.local/share");
    // Only an absolute XDG_DATA_HOME counts.
    testutil::TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().string().c_str(), 1);
    EXPECT_EQ(defaultInstallDir(), data.wide() + u"/Programs/Wendlorf-Simulator");
    ::setenv("XDG_DATA_HOME", "relative/share", 1);
    EXPECT_EQ(defaultInstallDir(), user.home().u16string() + u"/.local/share/Programs/Wendlorf-Simulator");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(defaultInstallDir(), user.home().u16string() + u"/.local/share/Programs/Wendlorf-Simulator");
#endif
}

TEST_F(InstallFolder, RegistryValueOrDefault) {
    struct Case {
        const char* what;
        std::u16string stored;  // "-" for no value at all
        bool used;
    };
    const Case cases[] = {
        {"a stored folder", u"C:\\Spiele\\Wendlorf", true},
        {"519 units and the zero fill 1040 bytes", std::u16string(519, u'a'), true},
        {"520 units do not fit", std::u16string(520, u'b'), false},
        {"an empty value", u"", false},
        {"no value", u"-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::deleteRegistryTree(kRegistryKey);
        if (c.stored != u"-") storeRegistryValue(c.stored);
        resetLauncherState();
        resolveInstallDir();
        EXPECT_EQ(launcherState.installDir, c.used ? c.stored : defaultInstallDir());
    }
}

#ifdef WL_HAS_XDG
TEST_F(InstallFolder, RegistryFileThatIsNotAKeyFileGivesTheDefault) {
    std::filesystem::create_directories(user.registryFile().parent_path());
    testutil::writeFile(user.registryFile(), "InstallDir=/no/group\n\x01\x02 not a key file\n");
    resolveInstallDir();
    EXPECT_EQ(launcherState.installDir, defaultInstallDir());
}
#endif

// The whole start-up of the silent mode, in this process: the folder comes from the
// option or the registry, and with no server and no embedded package the job fails
// before it touches the folder.
TEST_F(InstallFolder, LauncherMainTakesTheFolderFromOptionOrRegistry) {
    testutil::TempDir stored, given;
    storeRegistryValue(stored.wide(u"Spiel"));
    struct Case {
        const char* what;
        Args args;
        std::u16string folder;
    };
    const Case cases[] = {
        {"registry", {u"--silent-install", u"--url", u"http://127.0.0.1:1"}, stored.wide(u"Spiel")},
        {"noreg still reads it", {u"--noreg", u"--silent-install", u"--url", u"http://127.0.0.1:1"},
         stored.wide(u"Spiel")},
        {"dir wins", {u"--dir", given.wide(u"Spiel"), u"--silent-install", u"--url", u"http://127.0.0.1:1"},
         given.wide(u"Spiel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        EXPECT_EQ(launcherMain(withProgram(c.args)), 1);
        EXPECT_EQ(launcherState.installDir, c.folder);
        EXPECT_EQ(launcherState.workerMessage, u"Keine Verbindung zum Server – bitte Internet prüfen.");
        EXPECT_EQ(launcherState.job.phase.load(), JobPhase::Preparing);
        EXPECT_EQ(launcherState.connectionState, ConnectionState::Offline);
        EXPECT_EQ(launcherState.statusText, u"Keine Verbindung zum Server");
        EXPECT_EQ(platform::pathKind(c.folder), platform::PathKind::Missing);
    }
}

// A relative --dir is fixed once at start-up: on Linux against the current folder, so
// that the registry value and the shortcut name the same folder from anywhere; Windows
// keeps it as given and refuses it when the folder is made.
TEST_F(InstallFolder, RelativeDirIsTakenOnceAgainstTheCurrentFolder) {
    testutil::TempDir cwd;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    const std::u16string here = std::filesystem::current_path().u16string();
    const std::u16string sep(1, platform::kPathSep);
    struct Case {
        const char* what;
        std::u16string given;
        std::u16string used;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"relative stays as given", u"Spiele\\X", u"Spiele\\X"},
        {"empty stays empty", u"", u""},
    };
#elif defined(WL_HAS_POSIX)
    const Case cases[] = {
        {"below the current folder", u"Spiele/X", here + u"/Spiele/X"},
        {"dot first", u"./X", here + u"/./X"},
        {"beside it", u"../Y", here + u"/../Y"},
        {"absolute stays", u"/opt/Spiel", u"/opt/Spiel"},
        {"empty stays empty", u"", u""},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetLauncherState();
        launcherMain(withProgram({u"--dir", c.given, u"--silent-install", u"--url", u"http://127.0.0.1:1"}));
        EXPECT_EQ(launcherState.installDir, c.used);
    }
    std::filesystem::current_path(before);
}

#ifdef WL_HAS_XDG
// In a child that has neither $HOME nor a passwd entry (another user id): no default
// folder at all rather than one at the root of the file system.
[[noreturn]] void resolveWithoutHome(uid_t uid) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) std::_Exit(3);
    if (!knownFolderPath(platform::KnownFolder::LocalAppData).empty()) std::_Exit(4);
    resetLauncherState();
    resolveInstallDir();
    std::_Exit(launcherState.installDir.empty() && defaultInstallDir().empty() ? 0 : 1);
}

TEST_F(InstallFolder, NoHomeFolderMeansNoDefaultFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
    uid_t uid = 54321;
    while (::getpwuid(uid)) ++uid;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(resolveWithoutHome(uid), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(Startup, Geometry) {
    for (auto& item : launcherState.hitItems) {
        item.hover = 0.5f;
        item.enabled = false;
        item.rect = {1, 2, 3, 4};
    }
    setStartupGeometry();
    const RectF expected[kHitItemCount] = {
        {48, 428, 196, 46}, {256, 428, 136, 46}, {0, 0, 0, 0},      {0, 0, 0, 0},
        {0, 0, 0, 0},       {48, 534, 230, 22},  {1030, 16, 32, 32}, {1070, 16, 32, 32},
    };
    for (int i = 0; i < kHitItemCount; ++i) {
        SCOPED_TRACE(i);
        const HitTarget& t = launcherState.hitItems[i];
        EXPECT_EQ(t.rect.x, expected[i].x);
        EXPECT_EQ(t.rect.y, expected[i].y);
        EXPECT_EQ(t.rect.width, expected[i].width);
        EXPECT_EQ(t.rect.height, expected[i].height);
        EXPECT_EQ(t.hover, 0.5f);  // hover and enabled are not start-up's
        EXPECT_FALSE(t.enabled);
    }
    const RectF& p = launcherState.logPanelRect;
    EXPECT_EQ(p.x, 498);
    EXPECT_EQ(p.y, 66);
    EXPECT_EQ(p.width, 594);
    EXPECT_EQ(p.height, 566);
}

}  // namespace
