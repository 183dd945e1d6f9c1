/*
 * Checks how the launcher settles which version is installed, which one is on offer, and what
 * status follows from the two. The fixture tests work on the global launcherState: they place game
 * files in a temporary folder, apply a manifest where one is needed, then call refreshStatus and
 * read the result back. The plain tests call readInstalledVersion and versionFileText directly and
 * need no launcher state.
 */
#include <gtest/gtest.h>

#include "core/state.h"
#include "install/version_file.h"
#include "test_util.h"

namespace {

// Has the shape of a SHA-256 in hex: 64 digits.
const std::string kHash(64, 'a');

Manifest loadedManifest(int32_t version, const std::u16string& name) {
    Manifest m;
    m.loaded = true;
    m.version = version;
    m.name = name;
    m.sha256 = kHash;
    // The single part's size and totalSize agree at 10; change them together.
    m.parts.push_back({"a.bin", kHash, 10});
    m.totalSize = 10;
    return m;
}

class VersionRules : public testutil::StateTest {
protected:
    testutil::TempDir dir;
    // An empty versionText leaves version.txt out altogether, which is an installation of version
    // 1 rather than none.
    void install(const std::string& versionText) {
        testutil::writeFile(dir.path() / "VantorSim.exe", "game");
        if (!versionText.empty()) testutil::writeFile(dir.path() / "version.txt", versionText);
    }
    // The base class goes first, so nothing it sets up can overwrite installDir.
    void SetUp() override {
        StateTest::SetUp();
        launcherState.installDir = dir.wide();
    }
};

// This test program carries no embedded package, so builtInVersion() is 0 here; the
// embedded cases run against the real launcher in the end-to-end tests.
TEST_F(VersionRules, NothingEmbeddedNothingLoaded) {
    EXPECT_EQ(builtInVersion(), 0);
    EXPECT_EQ(availableVersion(), 0);
    // The label reads 18.0 even though the version is 0, so it cannot tell whether a release is on
    // offer.
    EXPECT_EQ(availableVersionLabel(), u"18.0");
    refreshStatus();
    EXPECT_EQ(launcherState.statusText, u"Keine Verbindung zum Server");
    launcherState.connectionState = ConnectionState::Connecting;
    refreshStatus();
    EXPECT_EQ(launcherState.statusText, u"Verbindung zum Server …");
}

TEST_F(VersionRules, StatusTable) {
    struct Case {
        const char* versionFile;  // nullptr: not installed
        int manifestVersion;      // 0: none loaded
        const char16_t* status;
        bool ready;
    };
    const Case cases[] = {
        {"18\r\n18.0\r\n", 18, u"Bereit zur Abfahrt", true},
        {"19\r\n19.0\r\n", 18, u"Bereit zur Abfahrt", true},
        {"14\r\n14.0\r\n", 18, u"Update bereit", false},
        {"14\r\n", 0, u"Bereit zur Abfahrt", true},  // offline, nothing to offer
        {"", 18, u"Update bereit", false},           // installed without version.txt: 1
        {nullptr, 5, u"Bereit zur Installation", false},
        {nullptr, 0, u"Keine Verbindung zum Server", false},
    };
    for (const Case& c : cases) {
        // Rows must not inherit a manifest: the offline row with 14 would otherwise still see the
        // 18 of the row before and ask for an update.
        resetLauncherState();
        testutil::TempDir d;
        if (c.versionFile) {
            testutil::writeFile(d.path() / "VantorSim.exe", "game");
            if (*c.versionFile) testutil::writeFile(d.path() / "version.txt", c.versionFile);
        }
        launcherState.installDir = d.wide();
        if (c.manifestVersion) applyManifest(loadedManifest(c.manifestVersion, u"M"));
        refreshStatus();
        EXPECT_EQ(launcherState.statusText, c.status) << (c.versionFile ? c.versionFile : "none");
        EXPECT_EQ(launcherState.readyToPlay, c.ready);
        EXPECT_EQ(launcherState.shownProgress, c.ready ? 1.0f : 0.0f);
        EXPECT_EQ(launcherState.busPosition, c.ready ? 1.0f : 0.0f);
        EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    }
}

// The label is the manifest's name as it stands, not text built from the number 5.
TEST_F(VersionRules, ManifestWinsWithoutPayload) {
    applyManifest(loadedManifest(5, u"5 Beta"));
    EXPECT_TRUE(manifestWins());
    EXPECT_EQ(availableVersion(), 5);
    EXPECT_EQ(availableVersionLabel(), u"5 Beta");
}

TEST_F(VersionRules, ErrorBannerSurvivesRefreshButBusMoves) {
    install("18\r\n");
    applyManifest(loadedManifest(18, u"18.0"));
    launcherState.resultBanner = ResultBanner::Error;
    launcherState.statusText = u"Download fehlgeschlagen";
    refreshStatus();
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::Error);
    EXPECT_EQ(launcherState.statusText, u"Download fehlgeschlagen");
    EXPECT_EQ(launcherState.busPosition, 1.0f);
    EXPECT_EQ(launcherState.shownProgress, 1.0f);

    // Unlike an error, a success banner gives way to the refresh, and the line is worked out anew:
    // 18 installed against 18 offered is ready.
    launcherState.resultBanner = ResultBanner::Success;
    refreshStatus();
    EXPECT_EQ(launcherState.resultBanner, ResultBanner::None);
    EXPECT_EQ(launcherState.statusText, u"Bereit zur Abfahrt");
}

TEST(VersionFile, ReadInstalledVersion) {
    struct Case {
        bool exe;
        const char* text;  // nullptr: no version.txt
        int32_t expected;
    };
    // The program file decides between 0 and the rest; with it present, text that gives no number
    // above zero counts as 1. Leading blanks are skipped and reading stops at the first non-digit,
    // so "  25abc" gives 25.
    const Case cases[] = {
        {true, nullptr, 1},   {false, "18\r\n", 0},  {true, "0", 1},        {true, "1", 1},
        {true, "-3", 1},      {true, "abc", 1},      {true, "", 1},         {true, "  25abc", 25},
        {true, "18\r\n18.0\r\n", 18},
        // Only the first 31 bytes are looked at.
        {true, "                               7", 1},
        {true, "                             42", 42},
    };
    for (const Case& c : cases) {
        testutil::TempDir d;
        if (c.exe) testutil::writeFile(d.path() / "VantorSim.exe", "x");
        if (c.text) testutil::writeFile(d.path() / "version.txt", c.text);
        EXPECT_EQ(readInstalledVersion(d.wide()), c.expected) << (c.text ? c.text : "(none)");
    }
    testutil::TempDir d;
    std::filesystem::create_directory(d.path() / "VantorSim.exe");
    EXPECT_EQ(readInstalledVersion(d.wide()), 0);  // a folder of that name is no game
    testutil::writeFile(d.path() / "x", "");
    EXPECT_EQ(readInstalledVersion(d.wide(u"missing")), 0);
    EXPECT_EQ(readInstalledVersion(u""), 0);
}

TEST(VersionFile, TextBytes) {
    EXPECT_EQ(versionFileText(18, u"18.0"), std::string("18\r\n18.0\r\n"));
    EXPECT_EQ(versionFileText(18, u"18.0").size(), 10u);
    EXPECT_EQ(versionFileText(19, u"19.0"), "19\r\n19.0\r\n");
    // The lowest int32_t is written as a subtraction because 2147483648 does not fit an int. The
    // name becomes single bytes: ä is E4, and €, which Latin-1 lacks, turns into a question mark.
    EXPECT_EQ(versionFileText(-2147483647 - 1, u"\u00e4\u20ac"), "-2147483648\r\n\xE4?\r\n");
    // The explicit length 5 keeps the zero character and "cd" in the string; the written name
    // still ends at "ab".
    EXPECT_EQ(versionFileText(19, std::u16string(u"ab\0cd", 5)), "19\r\nab\r\n");
    // What the job writes reads back.
    testutil::TempDir d;
    testutil::writeFile(d.path() / "VantorSim.exe", "x");
    // The largest number with a 15-character name makes 10 + 2 + 15 + 2 = 29 bytes, within the 31
    // that are read.
    testutil::writeFile(d.path() / "version.txt", versionFileText(2147483647, u"999999999999999"));
    EXPECT_EQ(readInstalledVersion(d.wide()), 2147483647);
}

}  // namespace
