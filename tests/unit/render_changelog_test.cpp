// The update log's data: the built-in history and the server's entry in front of it.
#include <gtest/gtest.h>

#include "install/changelog.h"
#include "test_util.h"
#include "update/manifest.h"

namespace {

using testutil::StateTest;

// Checks the update log in two steps: the list makeBuiltinChangelog returns, then
// launcherState.changelog as rebuildChangelog leaves it. The fixture fills the global remote
// manifest directly, and a change to it is expected in the log only after the next rebuild. The
// newest entry comes first, so a server entry takes index 0 and moves the built-in ones back by
// one.
TEST(BuiltinChangelog, SixVersionsWithTheirDatesAndItems) {
    const auto log = makeBuiltinChangelog();
    struct Expected {
        const char16_t* label;
        const char16_t* date;
        size_t items;
    };
    const Expected expected[] = {
        {u"Version 18.0", u"22.12.2026", 13}, {u"Version 17.0", u"19.12.2026", 5},
        {u"Version 16.0", u"19.12.2026", 8},  {u"Version 15.0", u"19.12.2026", 11},
        {u"Version 14.0", u"18.12.2026", 4},  {u"Version 13.0 und älter", u"Dezember 2026", 4},
    };
    // Ends the test on a wrong size, since the loop and the text checks below index the list
    // directly.
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::u16string(log[i].label), expected[i].label);
        EXPECT_EQ(std::u16string(log[i].date), expected[i].date);
        EXPECT_EQ(log[i].items.size(), expected[i].items) << i;
    }
    // Exact texts with the en dash and the German quotation marks.
    EXPECT_EQ(std::u16string(log[0].items[2]),
              u"Gangwahl wie im echten Bus: Strg schaltet D \u2013 N \u2013 R, Umschalt zurück bis D, danach "
              u"schaltet die Automatik");
    EXPECT_EQ(std::u16string(log[3].items[6]),
              u"Zielanzeigen vorn, seitlich und hinten als LED-Anzeige; Linie mit Taste Z wählen, wechselnder "
              u"\u201E\u00FCber\u201C-Text");
    EXPECT_EQ(std::u16string(log[5].items[3]), u"Schwenkschiebetüren mit Hydraulik, Rundumblick mit der Maus");
}

class RebuildChangelogTest : public StateTest {
protected:
    // Name and date stay the same in every case, so only the loaded flag, the version number and
    // the notes can decide the outcome.
    void serve(bool loaded, int32_t version, std::vector<std::u16string> notes) {
        Manifest& m = launcherState.remoteManifest;
        m.loaded = loaded;
        m.version = version;
        m.name = u"19.0";
        m.date = u"02.01.2027";
        m.notes = std::move(notes);
    }
    // Copies the labels into strings of their own, so the result does not depend on the log's
    // later state.
    static std::vector<std::u16string> labels() {
        std::vector<std::u16string> out;
        for (const auto& e : launcherState.changelog) out.emplace_back(e.label);
        return out;
    }
};

TEST_F(RebuildChangelogTest, ServerEntryOnlyForANewerVersionWithNotes) {
    struct Case {
        const char* name;
        bool loaded;
        int32_t version;
        std::vector<std::u16string> notes;
        bool front;
    };
    // The first three cases each miss one condition: a version above 18, some notes, a loaded
    // manifest. The last meets all three.
    const Case cases[] = {
        {"version 18 with notes", true, 18, {u"Neu"}, false},
        {"version 19 without notes", true, 19, {}, false},
        {"version 19 not loaded", false, 19, {u"Neu"}, false},
        {"version 19 with notes", true, 19, {u"Neue Linie 7", u"Schnee"}, true},
    };
    for (const auto& c : cases) {
        // Without a fresh state, an entry or manifest left by the previous case could hide a wrong
        // result.
        resetLauncherState();
        serve(c.loaded, c.version, c.notes);
        rebuildChangelog();
        // A reference, so the checks after the manifest is replaced read the live log, with no
        // rebuild in between.
        const auto& log = launcherState.changelog;
        ASSERT_EQ(log.size(), c.front ? 7u : 6u) << c.name;
        if (!c.front) {
            EXPECT_EQ(std::u16string(log[0].label), u"Version 18.0") << c.name;
            continue;
        }
        EXPECT_EQ(std::u16string(log[0].label), u"Version 19.0");
        EXPECT_EQ(std::u16string(log[0].date), u"02.01.2027");
        ASSERT_EQ(log[0].items.size(), 2u);
        EXPECT_EQ(std::u16string(log[0].items[0]), u"Neue Linie 7");
        EXPECT_EQ(std::u16string(log[0].items[1]), u"Schnee");
        EXPECT_EQ(std::u16string(log[1].label), u"Version 18.0");
        // The entry holds its own texts: a manifest replaced under it takes none along.
        applyManifest(parseManifest("version=20\nname=20.0\nneu=Anders\n"));
        // If the entry merely pointed at this string, its label would now read as a row of x.
        launcherState.remoteVersionLabel.assign(40, u'x');
        EXPECT_EQ(log[0].label, u"Version 19.0");
        EXPECT_EQ(log[0].date, u"02.01.2027");
        EXPECT_EQ(log[0].items[1], u"Schnee");
    }
}

TEST_F(RebuildChangelogTest, EntriesNeverPileUpAndALostManifestDropsThem) {
    serve(true, 19, {u"Neu"});
    rebuildChangelog();
    // The second call with an unchanged manifest must replace the server entry, giving 7 entries
    // and not 8.
    rebuildChangelog();
    EXPECT_EQ(labels().size(), 7u);
    serve(false, 0, {});
    // With the manifest no longer loaded, the rebuild has to remove the entry added before,
    // leaving the six built-in ones.
    rebuildChangelog();
    EXPECT_EQ(labels().size(), 6u);
    EXPECT_EQ(labels()[0], u"Version 18.0");
    EXPECT_EQ(launcherState.remoteVersionLabel, u"Version 19.0");  // kept, unused
}

}  // namespace
