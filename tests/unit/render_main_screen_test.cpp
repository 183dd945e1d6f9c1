// What the main screen decides from the state: the primary button, the version line,
// the status line, the shortened install path, and the link and checkbox flags.
#include <gtest/gtest.h>

#include "render/main_screen.h"
#include "render_test_util.h"

using rendertest::Canvas;

namespace {

class MainScreenTest : public testutil::StateTest {
protected:
    // The test programs carry no embedded package, so A comes from the manifest alone.
    void offer(int32_t version, const char16_t* name) {
        launcherState.remoteManifest.loaded = version > 0;
        launcherState.remoteManifest.version = version;
        launcherState.remoteManifest.name = name;
    }
};

TEST_F(MainScreenTest, PrimaryButtonByState) {
    struct Case {
        JobKind job;
        bool isUpdate;
        int32_t installed;
        int32_t offered;
        ConnectionState connection;
        const char16_t* label;
        bool enabled;
    };
    const Case cases[] = {
        {JobKind::Uninstall, false, 18, 18, ConnectionState::Online, u"Wird entfernt …", false},
        {JobKind::InstallOrUpdate, true, 14, 18, ConnectionState::Online, u"Wird aktualisiert …", false},
        {JobKind::InstallOrUpdate, false, 0, 18, ConnectionState::Online, u"Wird installiert …", false},
        {JobKind::None, false, 0, 18, ConnectionState::Online, u"Installieren", true},
        {JobKind::None, false, 0, 0, ConnectionState::Connecting, u"Verbinden …", false},
        {JobKind::None, false, 0, 0, ConnectionState::Offline, u"Erneut versuchen", true},
        {JobKind::None, false, 0, 0, ConnectionState::NotChecked, u"Erneut versuchen", true},
        {JobKind::None, false, 18, 18, ConnectionState::Online, u"Spielen", true},
        {JobKind::None, false, 14, 0, ConnectionState::Offline, u"Spielen", true},
        {JobKind::None, false, 1, 18, ConnectionState::Online, u"Aktualisieren", true},
        {JobKind::None, false, 14, 18, ConnectionState::Online, u"Aktualisieren", true},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.jobKind = c.job;
        launcherState.jobIsUpdate = c.isUpdate;
        launcherState.installedVersion = c.installed;
        launcherState.connectionState = c.connection;
        offer(c.offered, u"18.0");
        const PrimaryButtonLook look = primaryButtonLook();
        EXPECT_EQ(look.label, c.label) << "installed " << c.installed << " offered " << c.offered;
        EXPECT_EQ(look.enabled, c.enabled) << "installed " << c.installed << " offered " << c.offered;
    }
}

TEST_F(MainScreenTest, VersionLineByInstalledAndAvailable) {
    struct Case {
        int32_t installed;
        int32_t offered;
        const char16_t* name;
        const char16_t* text;
        bool updateReady;
    };
    const Case cases[] = {
        {0, 0, u"", u"Noch nicht installiert", false},
        {0, 18, u"18.0", u"Version 18.0 · noch nicht installiert", false},
        {14, 18, u"18.0", u"Installiert: Version 14 · Update auf 18.0 bereit", true},
        {1, 18, u"18.0", u"Ältere Version installiert · Update auf 18.0 bereit", true},
        {14, 0, u"", u"Version 14 · installiert", false},
        {1, 0, u"", u"Version 1 · installiert", false},
        {18, 18, u"18.0", u"Version 18.0 · installiert und aktuell", false},
        {20, 18, u"18.0", u"Version 20 · installiert", false},
        {19, 19, u"19.0 Beta", u"Version 19.0 Beta · installiert und aktuell", false},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.installedVersion = c.installed;
        offer(c.offered, c.name);
        const VersionLine line = versionLine();
        EXPECT_EQ(line.text, c.text) << c.installed << " / " << c.offered;
        EXPECT_EQ(line.updateReady, c.updateReady) << c.installed << " / " << c.offered;
    }
    // A name with a NUL from a manifest ends there; the rest of the line stays.
    resetLauncherState();
    launcherState.installedVersion = 19;
    offer(19, u"");
    launcherState.remoteManifest.name = std::u16string(u"19\0x", 4);
    EXPECT_EQ(versionLine().text, u"Version 19 · installiert und aktuell");
}

TEST_F(MainScreenTest, StatusLineTextsAndColours) {
    const Palette pal;
    struct Case {
        const char* name;
        JobKind job;
        bool isUpdate;
        JobPhase phase;
        uint64_t done, total;
        float progress;
        ResultBanner banner;
        const char16_t* text;  // null: statusText unchanged
        uint32_t color;
    };
    const uint64_t MiB = 1048576;
    const Case cases[] = {
        {"idle", JobKind::None, false, JobPhase::Preparing, 0, 0, 0, ResultBanner::None, nullptr, pal.text},
        {"error banner", JobKind::None, false, JobPhase::Preparing, 0, 0, 0, ResultBanner::Error, nullptr, pal.error},
        {"success banner", JobKind::None, false, JobPhase::Writing, 0, 0, 1, ResultBanner::Success, nullptr,
         pal.success},
        {"uninstalling", JobKind::Uninstall, false, JobPhase::Preparing, 0, 0, 0.5f, ResultBanner::None,
         u"Spiel wird entfernt …", pal.text},
        {"download", JobKind::InstallOrUpdate, false, JobPhase::Downloading, MiB * 25 / 2, MiB * 106, 0.3f,
         ResultBanner::None, u"Download … 12,5 von 106,0 MB", pal.text},
        {"download preset", JobKind::InstallOrUpdate, true, JobPhase::Downloading, 6243750, 11100000, 0.45f,
         ResultBanner::None, u"Download … 6,0 von 10,6 MB", pal.text},
        {"preparing", JobKind::InstallOrUpdate, false, JobPhase::Unpacking, 0, 0, 0.11f, ResultBanner::None,
         u"Spieldaten werden vorbereitet …", pal.text},
        {"0.12 installs", JobKind::InstallOrUpdate, false, JobPhase::Unpacking, 0, 0, 0.12f, ResultBanner::None,
         u"Spiel wird installiert …", pal.text},
        {"update installs", JobKind::InstallOrUpdate, true, JobPhase::Writing, 0, 0, 0.5f, ResultBanner::None,
         u"Update wird installiert …", pal.text},
        {"0.88 shortcuts", JobKind::InstallOrUpdate, false, JobPhase::Writing, 0, 0, 0.88f, ResultBanner::None,
         u"Verknüpfungen werden angelegt …", pal.text},
        {"busy overrides the banner colour", JobKind::InstallOrUpdate, false, JobPhase::Writing, 0, 0, 0.5f,
         ResultBanner::Error, u"Spiel wird installiert …", pal.text},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.statusText = u"Bereit zur Installation";
        launcherState.jobKind = c.job;
        launcherState.jobIsUpdate = c.isUpdate;
        launcherState.jobPhase = c.phase;
        launcherState.bytesDone = c.done;
        launcherState.bytesTotal = c.total;
        launcherState.shownProgress = c.progress;
        launcherState.resultBanner = c.banner;
        const StatusLine line = statusLine();
        EXPECT_EQ(line.text, c.text ? std::u16string(c.text) : launcherState.statusText) << c.name;
        EXPECT_EQ(line.color, c.color) << c.name;
    }
}

TEST(PercentText, RoundsHalfUp) {
    EXPECT_EQ(percentText(0.45f), u"45 %");
    EXPECT_EQ(percentText(1.0f), u"100 %");
    EXPECT_EQ(percentText(0.0f), u"0 %");
    EXPECT_EQ(percentText(0.996f), u"100 %");
    EXPECT_EQ(percentText(0.994f), u"99 %");
}

TEST(EllipsizePath, KeepsTheTailWithinTheWidth) {
    // Ten pixels per character makes the widths easy to follow.
    auto measure = [](const std::u16string& s) { return 10.0f * static_cast<float>(s.size()); };
    struct Case {
        const char* name;
        std::u16string path;
        float width;
        std::u16string expected;
    };
    const std::u16string long40 = u"C:\\Users\\Spielerin\\AppData\\Local\\Progra";  // 39 units
    const Case cases[] = {
        {"fits", u"C:\\Spiele", 304, u"C:\\Spiele"},
        {"exactly the width fits", std::u16string(30, u'x') + u"y", 310, std::u16string(30, u'x') + u"y"},
        {"long: ellipsis and tail", long40, 304, u"…" + long40.substr(long40.size() - 29)},
        {"a tail of eight stops the cut", long40, 50, u"…" + long40.substr(long40.size() - 8)},
        {"empty", u"", 304, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(ellipsizePath(c.path, c.width, measure), c.expected) << c.name;
}

TEST(EllipsizePath, RealFontEndsWithin304) {
    WL_REQUIRE_FONTS();
    Canvas canvas(10, 10);
    auto measure = [&](const std::u16string& s) { return measureText(canvas.surface(), s, smallFont); };
    const std::u16string path =
        u"D:\\Spiele\\Sammlung\\Simulationen\\Busse und Bahnen\\Wendlorf-Simulator\\Version 18";
    const std::u16string shown = ellipsizePath(path, 304, measure);
    ASSERT_EQ(shown.substr(0, 1), u"…");
    const std::u16string tail = shown.substr(1);
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    EXPECT_LE(measure(shown), 304);
    // One more character would not have fitted.
    EXPECT_GT(measure(u"…" + path.substr(path.size() - tail.size() - 1)), 304);
}

TEST_F(MainScreenTest, LinksAndCheckboxFollowInstalledAndBusy) {
    WL_REQUIRE_FONTS();
    struct Case {
        const char* name;
        int32_t installed;
        JobKind job;
        bool change, open, uninstall, checkbox;
    };
    const Case cases[] = {
        {"nothing installed", 0, JobKind::None, true, false, false, true},
        {"installed", 18, JobKind::None, true, true, true, false},
        {"busy installing", 0, JobKind::InstallOrUpdate, false, false, false, false},
        {"busy uninstalling", 18, JobKind::Uninstall, false, false, false, false},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.installDir = u"C:\\Spiele";
        launcherState.hitItems[ShortcutCheckbox].rect = {48, 534, 230, 22};
        // Old rects from an earlier frame must not survive a frame without the link.
        for (int i : {ChangeFolderLink, OpenFolderLink, UninstallLink}) launcherState.hitItems[i].rect = {1, 1, 50, 20};
        launcherState.installedVersion = c.installed;
        launcherState.jobKind = c.job;
        Canvas canvas(1120, 660);
        drawMainScreen(canvas.surface());
        const auto& items = launcherState.hitItems;
        EXPECT_EQ(items[ChangeFolderLink].enabled, c.change) << c.name;
        EXPECT_EQ(items[OpenFolderLink].enabled, c.open) << c.name;
        EXPECT_EQ(items[UninstallLink].enabled, c.uninstall) << c.name;
        EXPECT_EQ(items[ShortcutCheckbox].enabled, c.checkbox) << c.name;
        EXPECT_EQ(items[ChangeFolderLink].rect.width > 0, c.change) << c.name;
        EXPECT_EQ(items[OpenFolderLink].rect.width > 0, c.open) << c.name;
        EXPECT_EQ(items[UninstallLink].rect.width > 0, c.uninstall) << c.name;
        EXPECT_FLOAT_EQ(items[ShortcutCheckbox].rect.width, 230) << c.name;  // fixed rect stays
        if (c.open) {
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.x, 46);
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.y, 534);
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.height, 22);
            EXPECT_GT(items[UninstallLink].rect.x, items[OpenFolderLink].rect.x + items[OpenFolderLink].rect.width);
        }
    }
}

TEST_F(MainScreenTest, EmptyInstallDirPutsChangeLinkAt60) {
    WL_REQUIRE_FONTS();
    launcherState.installDir.clear();
    Canvas canvas(1120, 660);
    drawMainScreen(canvas.surface());
    EXPECT_FLOAT_EQ(launcherState.hitItems[ChangeFolderLink].rect.x, 58);  // link at 60, rect 2 px out
    EXPECT_FLOAT_EQ(launcherState.hitItems[ChangeFolderLink].rect.y, 510);
}

}  // namespace
