// What the main screen decides from the state: the primary button, the version line,
// the status line, the shortened install path, and the link and checkbox flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/startup.h"
#include "platform/text.h"
#include "render/controls.h"
#include "render/main_screen.h"
#include "render_test_util.h"

using rendertest::Canvas;

namespace {

// Checks what the main screen shows for a given state, in two ways. The decisions
// (primaryButtonLook, versionLine, statusLine and the text fitting helpers) are compared as plain
// values from tables of cases. The drawing functions are checked by pixels, against a reference
// drawing or by the bounds of the ink. Both read the global launcherState, so the table tests that
// go through it reset it for each case before they set their fields. Drawing also writes back:
// drawMainScreen sets the links' hit rects and the enabled flags, which the last tests read.
class MainScreenTest : public testutil::StateTest {
protected:
    // The test programs carry no embedded package, so A comes from the manifest alone.
    void offer(int32_t version, const char16_t* name) {
        // Version 0 stands for no offer: the manifest then counts as not loaded, whatever name is
        // passed.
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
    // The rows show what wins over what. A running job decides first, whatever the versions are.
    // With nothing installed, an offer gives "Installieren", and without one the connection
    // decides between waiting and trying again. An installed game stays playable offline (14
    // installed, 0 offered), and a higher offer turns the button into the update.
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
        // Start from a clean state, or fields set by the case before would still count.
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
    // The manifest's name is used when it describes the version in question: 18 installed and 18
    // offered reads "18.0", while 20 installed against 18 offered can only show the number. A
    // newer installed version is no update. Version 1 reads "Ältere Version" when an update is on
    // offer and "Version 1" without one.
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
    // Set directly, since offer() takes a pointer and would stop at the NUL. The length 4 keeps
    // the NUL and the x in the string: '1', '9', NUL, 'x'. The line must show just the 19.
    launcherState.remoteManifest.name = std::u16string(u"19\0x", 4);
    EXPECT_EQ(versionLine().text, u"Version 19 · installiert und aktuell");
}

TEST_F(MainScreenTest, StatusLineTextsAndColours) {
    const Palette pal;
    // The fields a status line can depend on, with the text and colour expected from them.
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
    // Sizes are divided by 1048576 and shown with one decimal and a comma: 6243750 bytes are 5.95
    // and read "6,0", 11100000 are 10.59 and read "10,6". The later texts follow the shown
    // progress: Unpacking reads as preparing at 0.11 and as installing at 0.12, and 0.88 already
    // belongs to the shortcuts, so both limits count to the upper side. Banners give a colour only
    // while no job runs.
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
        launcherState.job.phase = c.phase;
        launcherState.job.bytesDone = c.done;
        launcherState.job.bytesTotal = c.total;
        launcherState.shownProgress = c.progress;
        launcherState.resultBanner = c.banner;
        const StatusLine line = statusLine();
        // Where no text is given, the line must pass statusText through as it is: a banner changes
        // the colour, not the words.
        EXPECT_EQ(line.text, c.text ? std::u16string(c.text) : launcherState.statusText) << c.name;
        EXPECT_EQ(line.color, c.color) << c.name;
    }
}

// The value is rounded, not cut: 99.6 already reads as 100 and 99.4 stays at 99. So "100 %" can
// appear slightly before the progress reaches 1.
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
    // At ten pixels per unit, 304 px hold 30 units: the ellipsis and a tail of 29 make 300, one
    // more would make 310. A path of 31 units in 310 px shows that an exact fit is not cut. At 50
    // px the tail stops shrinking at eight units, so the result is 90 px wide and goes over the
    // width.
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
    // Nothing is drawn here: measuring text needs a surface, and the small canvas supplies it.
    Canvas canvas(10, 10);
    auto measure = [&](const std::u16string& s) { return measureText(canvas.surface(), s, smallFont); };
    const std::u16string path =
        u"D:\\Spiele\\Sammlung\\Simulationen\\Busse und Bahnen\\Wendlorf-Simulator\\Version 18";
    const std::u16string shown = ellipsizePath(path, 304, measure);
    // Asserted because the rest depends on it: if the path were shown whole, the first unit taken
    // off below would be part of the path and not the ellipsis.
    ASSERT_EQ(shown.substr(0, 1), u"…");
    // The ellipsis is a single UTF-16 unit, so the rest is exactly the kept tail.
    const std::u16string tail = shown.substr(1);
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    EXPECT_LE(measure(shown), 304);
    // One more character would not have fitted.
    EXPECT_GT(measure(u"…" + path.substr(path.size() - tail.size() - 1)), 304);
}

TEST(StatusLayout, SmallerDownToTheFloorThenTwoLines) {
    // Six pixels per character at 13.5 px, in proportion at smaller sizes.
    auto measure = [](const std::u16string& t, float size) {
        // The width shrinks with the font size: a character takes 6 px at 13.5 and 5.33 px at 12.
        return 6.0f * static_cast<float>(t.size()) * size / kStatusFontSize;
    };
    struct Case {
        const char* name;
        std::u16string text;
        float width;
        float size;
        std::vector<std::u16string> lines;
    };
    const std::u16string download = u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.";
    const std::u16string words = u"eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf";  // 62
    // Worked widths: 64 characters need 384 px at 13.5 but 369.8 at 13.0, which fits 374. 70 need
    // 388.9 at 12.5 and 373.3 at 12.0, the smallest size. Below that the text is split: 200 px
    // hold 37 characters, just enough for "eins" to "sieben", and 300 px hold 56 of the unbroken
    // w. The break after a dash is taken only if the rest fits on the second line; 62 characters
    // do not fit in 240 px, which hold 45.
    const Case cases[] = {
        {"fits as it is", u"Bereit zur Installation", 374, 13.5f, {u"Bereit zur Installation"}},
        {"exactly the width", std::u16string(62, u'x'), 372, 13.5f, {std::u16string(62, u'x')}},
        {"one step smaller", std::u16string(64, u'x'), 374, 13.0f, {std::u16string(64, u'x')}},
        {"the floor", std::u16string(70, u'x'), 374, 12.0f, {std::u16string(70, u'x')}},
        {"after the dash", download, 300, 12.0f,
         {u"Download fehlgeschlagen –", u"bitte Internet prüfen und erneut versuchen."}},
        {"as late as the first line allows", words, 200, 12.0f,
         {u"eins zwei drei vier fünf sechs sieben", u"acht neun zehn elf zwölf"}},
        {"a dash whose rest is too long is passed over", u"ab – " + words, 240, 12.0f,
         {u"ab – eins zwei drei vier fünf sechs sieben", u"acht neun zehn elf zwölf"}},
        {"one long word breaks between characters", std::u16string(90, u'w'), 300, 12.0f,
         {std::u16string(56, u'w'), std::u16string(34, u'w')}},
    };
    for (const auto& c : cases) {
        const StatusLayout layout = layoutStatusText(c.text, c.width, measure);
        EXPECT_FLOAT_EQ(layout.emSize, c.size) << c.name;
        EXPECT_EQ(layout.lines, c.lines) << c.name;
        // Checked apart from the expected strings, so a wrong expectation in the table cannot hide
        // a line that is too wide.
        for (const auto& line : layout.lines) EXPECT_LE(measure(line, layout.emSize), c.width) << c.name;
    }
    // Longer than two lines (no text of the launcher is): the second line ends in "…"
    // and stays in the column.
    const StatusLayout cut = layoutStatusText(words + u" " + words + u" " + words, 200, measure);
    // Asserted before lines[1] is read.
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_EQ(cut.lines[1].back(), u'…');
    EXPECT_LE(measure(cut.lines[1], cut.emSize), 200);
}

// The bounding box of the pixels drawn in a colour (drawn on a transparent canvas, so
// that every text pixel carries its colour at some alpha).
struct Ink {
    // The limits start inside out, so the first pixel found sets all four. They are inclusive, and
    // without ink they mean nothing: left stays at 1 << 30 and right at -1, so look at count
    // first.
    int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
// Finishes the canvas before reading it, so the caller must be done drawing.
Ink inkOf(Canvas& canvas, int w, int h, uint32_t color) {
    canvas.finish();
    Ink ink;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = platform::imagePixel(canvas.image(), x, y);
            // Pixels under an alpha of 80 are the faint edges of letters and are left out. For the
            // others alpha is forced to full, so that the comparison is about the colour alone and
            // not about coverage.
            if ((p >> 24) < 80 || !rendertest::colorNear(p | 0xFF000000u, color, 24)) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    return ink;
}

// Two pixels that look alike on any background: premultiplied channels within tol.
bool premultipliedNear(uint32_t a, uint32_t b, int tol) {
    // A channel times its alpha. Black and white at alpha 10 differ by 255 in the plain channels
    // but only by 10 here, which matches how little they show.
    auto pre = [](uint32_t c, int shift) { return rendertest::channel(c, shift) * rendertest::channel(c, 24) / 255; };
    // Alpha is compared by itself first: black at alpha 0 and at alpha 255 has the same
    // premultiplied channels.
    if (std::abs(rendertest::channel(a, 24) - rendertest::channel(b, 24)) > tol) return false;
    for (int shift : {0, 8, 16})
        if (std::abs(pre(a, shift) - pre(b, shift)) > tol) return false;
    return true;
}

// Checked in two stages at two scales: first the layout, measured with the real font, must keep
// the whole text; then the drawn pixels must stay within the column and its rows.
TEST_F(MainScreenTest, LongErrorLinesStayInTheColumnAndWhole) {
    WL_REQUIRE_FONTS();
    const Palette pal;
    const char16_t* texts[] = {
        u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.",
        u"Das Spiel läuft gerade – bitte erst beenden und dann erneut versuchen.",
        u"Die Deinstallation konnte nicht gestartet werden – bitte erneut versuchen.",
        u"Der Vorgang wurde unerwartet abgebrochen – bitte erneut versuchen.",
    };
    for (float scale : {1.0f, 1.5f}) {
        for (const char16_t* text : texts) {
            resetLauncherState();
            rendertest::setStartupRects();
            launcherState.uiScale = scale;
            launcherState.installDir = u"C:\\Spiele";
            launcherState.connectionState = ConnectionState::Online;
            launcherState.statusText = text;
            launcherState.resultBanner = ResultBanner::Error;
            const int w = static_cast<int>(1120 * scale), h = static_cast<int>(660 * scale);
            Canvas canvas(w, h, scale);
            // Every piece of the text is set within the column.
            const StatusLayout layout = layoutStatusText(text, 374, [&](const std::u16string& t, float size) {
                // Saved and restored around each measurement, or the scalings of successive calls
                // would multiply.
                const uint32_t saved = platform::saveState(canvas.surface());
                platform::scaleWorld(canvas.surface(), size / kStatusFontSize, size / kStatusFontSize);
                const float width = measureText(canvas.surface(), t, statusFont) * size / kStatusFontSize;
                platform::restoreState(canvas.surface(), saved);
                return width;
            });
            std::u16string joined;
            // A line break takes the place of one space, so joining the lines with a space must
            // give the original text back. That shows no word was lost or shortened.
            for (const auto& line : layout.lines) joined += (joined.empty() ? u"" : u" ") + line;
            EXPECT_EQ(joined, text);
            EXPECT_GE(layout.emSize, kStatusFloorSize);

            // The text's pixels: where the frame differs from the same frame without it.
            drawMainScreen(canvas.surface());
            // Only the status text goes: the second frame is otherwise drawn from the same state,
            // so what differs between the two is the text. The loop's text points to the literal
            // and is not affected.
            launcherState.statusText.clear();
            Canvas without(w, h, scale);
            drawMainScreen(without.surface());
            canvas.finish();
            without.finish();
            Ink ink;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t a = platform::imagePixel(canvas.image(), x, y);
                    // Differences of up to 40 are passed over as faint letter edges, so they
                    // neither count as ink nor widen its limits.
                    if (premultipliedNear(a, platform::imagePixel(without.image(), x, y), 40)) continue;
                    // The colour is judged only where the pixel is solid enough. At low alpha the
                    // channels are too coarse to compare.
                    if ((a >> 24) > 120) {
                        EXPECT_TRUE(rendertest::colorNear(a | 0xFF000000u, pal.error, 40)) << rendertest::hex(a);
                    }
                    ++ink.count;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y);
                }
            const std::string what = "scale " + std::to_string(scale) + ", " + std::to_string(layout.lines.size()) +
                                     " lines at " + std::to_string(layout.emSize) + " px";
            EXPECT_GT(ink.count, 300) << what;
            // The column starts at 48; one pixel is allowed for smoothed letter edges. The limits
            // scale with the canvas: at 1.5 the ink must lie from 70 up to, but not including,
            // 633.
            EXPECT_GE(ink.left, static_cast<int>(47 * scale)) << what;
            EXPECT_LT(ink.right, static_cast<int>(422 * scale)) << what;  // the picture begins at 470
            // Text starts at 564 and has 30 logical pixels for its one or two lines.
            EXPECT_GE(ink.top, static_cast<int>(564 * scale)) << what;
            EXPECT_LT(ink.bottom, static_cast<int>(594 * scale)) << what;  // above the bus on the track
        }
    }
}

// Texts that need no shrinking must match a direct drawText at the column's start (48, 564), pixel
// for pixel and without tolerance. A different size, a split line or a shift by a fraction of a
// pixel would show.
TEST_F(MainScreenTest, StatusTextsThatFitAreDrawnAsBefore) {
    WL_REQUIRE_FONTS();
    const Palette pal;
    struct Case {
        const char* name;
        const char16_t* text;
        bool ready;  // with the percentage at the column's end
    };
    const Case cases[] = {
        {"offline", u"Keine Verbindung zum Server – bitte Internet prüfen.", false},
        {"done", u"Installation abgeschlossen – gute Fahrt!", true},
        {"no start", u"Das Spiel konnte nicht gestartet werden.", true},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.statusText = c.text;
        launcherState.resultBanner = ResultBanner::Error;
        launcherState.readyToPlay = c.ready;
        launcherState.shownProgress = 1;
        Canvas drawn(480, 620), expected(480, 620);
        drawStatusLine(drawn.surface());
        drawText(expected.surface(), c.text, statusFont, pal.error, 48, 564);
        // With readyToPlay and a progress of 1 the percentage is drawn too, its right edge on the
        // column's end at 422. The reference needs it, or the ready cases would differ there.
        if (c.ready) drawText(expected.surface(), u"100 %", statusFont, pal.muted, 422, 564, TextAlign::Right);
        drawn.finish();
        expected.finish();
        int differing = 0;
        // The canvas is cropped to the column, and rows from 550 are enough for a text that starts
        // at 564.
        for (int y = 550; y < 620; ++y)
            for (int x = 0; x < 480; ++x)
                differing += platform::imagePixel(drawn.image(), x, y) != platform::imagePixel(expected.image(), x, y);
        EXPECT_EQ(differing, 0) << c.name;
    }
}

TEST_F(MainScreenTest, AWideTextKeepsClearOfThePercentage) {
    WL_REQUIRE_FONTS();
    const Palette pal;
    launcherState.statusText = u"Das Spiel läuft gerade – bitte erst beenden und dann erneut versuchen.";
    launcherState.resultBanner = ResultBanner::Error;
    launcherState.readyToPlay = true;
    launcherState.shownProgress = 1;
    // Two canvases: the status line as it is drawn, percentage included, and the percentage alone
    // to find its place.
    Canvas text(480, 620), percent(480, 620);
    drawStatusLine(text.surface());
    drawText(percent.surface(), u"100 %", statusFont, pal.muted, 422, 564, TextAlign::Right);
    // The colour tells them apart: the message is in the error colour, the percentage in the muted
    // one, so inkOf picks the words out of the shared drawing.
    const Ink words = inkOf(text, 480, 620, pal.error);
    const Ink number = inkOf(percent, 480, 620, pal.muted);
    // Checked before its limits are used: without ink, left would be 1 << 30 and the comparison
    // below would pass for nothing.
    ASSERT_GT(number.count, 20);
    EXPECT_GT(words.count, 300);
    // Where the two share rows, the text ends before the percentage begins.
    if (words.top <= number.bottom) {
        // Demands a gap of at least four empty pixels. A text that lies wholly below the
        // percentage may use the full width, hence the condition.
        EXPECT_LT(words.right, number.left - 4);
    }
}

// The version lines every state shows with the version names releases have had.
TEST_F(MainScreenTest, VersionLinesThatFitAreDrawnAsBefore) {
    WL_REQUIRE_FONTS();
    const Palette pal;
    struct Case {
        int32_t installed, offered;
        const char16_t* name;
    };
    // One case for each form of the line: not installed, update ready, up to date, and newer than
    // the offer. The second name adds an en dash and an umlaut.
    const Case cases[] = {{0, 21, u"21.0"}, {14, 19, u"19.0 – Süd"}, {18, 18, u"18.0"}, {20, 18, u"18.0"}};
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.installedVersion = c.installed;
        offer(c.offered, c.name);
        const VersionLine line = versionLine();
        Canvas drawn(480, 540), expected(480, 540);
        drawVersionLine(drawn.surface());
        // The reference takes its words from versionLine() and rebuilds only the placing. An
        // update line has a 7 px dot at the column's start and its text 14 px further in, at 62;
        // the others start at 48.
        if (line.updateReady) {
            platform::fillEllipse(expected.surface(), platform::Brush::solid(pal.accent), {48, 497, 7, 7});
            drawText(expected.surface(), line.text, smallFont, pal.accentDark, 62, 490);
        } else {
            drawText(expected.surface(), line.text, smallFont, pal.muted, 48, 490);
        }
        drawn.finish();
        expected.finish();
        int differing = 0;
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 480; ++x)
                differing += platform::imagePixel(drawn.image(), x, y) != platform::imagePixel(expected.image(), x, y);
        EXPECT_EQ(differing, 0) << platform::wideToUtf8(line.text);
    }
}

// A version name of 15 capitals, which a manifest may have: every line keeps to the
// column (the picture begins at 470), below the buttons and above the folder line.
TEST_F(MainScreenTest, ALongVersionNameStaysInTheColumn) {
    WL_REQUIRE_FONTS();
    const Palette pal;
    struct Case {
        int32_t installed, offered;
        bool twoLines;
    };
    // Fifteen wide capitals make the name about as broad as such a name gets. Installed 14 and 1
    // against 21 are updates and need the second line; not installed and up to date stay on one.
    const Case cases[] = {{0, 21, false}, {14, 21, true}, {1, 21, true}, {21, 21, false}};
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        for (const auto& c : cases) {
            resetLauncherState();
            launcherState.installedVersion = c.installed;
            offer(c.offered, u"WWWWWWWWWWWWWWW");
            const VersionLine line = versionLine();
            const std::string what = platform::wideToUtf8(line.text) + " at scale " + std::to_string(scale);
            const int w = static_cast<int>(480 * scale), h = static_cast<int>(540 * scale);
            Canvas canvas(w, h, scale);
            drawVersionLine(canvas.surface());
            // An update line is drawn in another colour than the rest, so the ink must be looked
            // for in that one.
            const Ink ink = inkOf(canvas, w, h, line.updateReady ? pal.accentDark : pal.muted);
            EXPECT_GT(ink.count, 250) << what;
            EXPECT_LT(ink.right, static_cast<int>(422 * scale)) << what;
            EXPECT_GE(ink.top, static_cast<int>(475 * scale)) << what;      // the buttons end at 474
            EXPECT_LT(ink.bottom, static_cast<int>(513 * scale)) << what;   // the folder line's text starts below
            // The two texts with "Update auf" take two lines; the others one.
            EXPECT_EQ(ink.bottom - ink.top > 18 * scale, c.twoLines) << what;
        }
    }
}

#ifdef WL_HAS_GTK
// Where the ink of a label lies, weighted: the middle row of what draw adds in the box
// over what base leaves there, in logical pixels.
template <typename Draw, typename Base>
double inkMiddle(float scale, RectF box, Draw draw, Base base) {
    // The canvas covers 640 x 600 logical pixels, and the box has to lie inside it. Both drawings
    // use the same size and scale, so they can be compared pixel by pixel.
    const int w = static_cast<int>(640 * scale), h = static_cast<int>(600 * scale);
    Canvas with(w, h, scale), without(w, h, scale);
    draw(with.surface());
    base(without.surface());
    with.finish();
    without.finish();
    double weight = 0, rows = 0;
    for (int y = static_cast<int>(box.y * scale); y < static_cast<int>((box.y + box.height) * scale); ++y)
        for (int x = static_cast<int>(box.x * scale); x < static_cast<int>((box.x + box.width) * scale); ++x) {
            const uint32_t a = platform::imagePixel(with.image(), x, y), b = platform::imagePixel(without.image(), x, y);
            int d = 0;
            // How much the label changed this pixel, over the colours and alpha. Alpha counts too
            // because a label on an empty canvas shows up there even where the colour is black.
            for (int shift : {0, 8, 16, 24}) d += std::abs(rendertest::channel(a, shift) - rendertest::channel(b, shift));
            weight += d;
            // A pixel's middle is half a row below its top edge. Ink spread evenly over rows 10
            // and 11 thus gives (10.5 + 11.5) / 2 = 11; dividing by the scale at the end brings it
            // back to logical pixels.
            rows += d * (y + 0.5);
        }
    // Without any ink the answer is -1, far from every expected middle, so a missing label fails
    // the test instead of dividing by zero.
    return weight > 0 ? rows / weight / scale : -1;
}

// Windows draws the labels with Segoe UI, whose line box centres their capitals on the
// control; the Linux stand-in puts them where Segoe UI's would be, not 2 to 3 px higher.
// (The layout's own numbers: the capitals' middle is 0.729 em below the line's top.)
TEST_F(MainScreenTest, LabelsSitWhereSegoeUIPutsThem) {
    WL_REQUIRE_FONTS();
    setStartupGeometry();
    launcherState.installDir = u"C:\\Spiele\\Wendlorf-Simulator";  // "Ändern" well clear of the label
    const RectF primary = launcherState.hitItems[PrimaryButton].rect;
    const RectF log = launcherState.hitItems[LogButton].rect;
    struct Case {
        const char* what;
        RectF box;
        double middle;  // of Segoe UI's capitals
        std::function<void(platform::Surface*)> draw, base;
    };
    // The label is "HEH" because these capitals are flat at top and bottom and have nothing below
    // the line. The base draws the same button without a label, so only the letters count. For the
    // primary button the formula gives 16 * 1493 / 2048 = 11.66, less 11.5: 0.16 px below the
    // centre. For the log button it is 10.94 less 10.5, or 0.44 px.
    const Case cases[] = {
        {"primary button", primary, primary.y + primary.height / 2 - 11.5 + 16 * 1493.0 / 2048,
         [](platform::Surface* s) { drawButton(s, PrimaryButton, u"HEH", true, true); },
         [](platform::Surface* s) { drawButton(s, PrimaryButton, u"", true, true); }},
        {"log button", log, log.y + log.height / 2 - 10.5 + 15 * 1493.0 / 2048,
         [](platform::Surface* s) { drawButton(s, LogButton, u"HEH", false, true); },
         [](platform::Surface* s) { drawButton(s, LogButton, u"", false, true); }},
        // The label's first letter, a "D", beside the box (48, 536, 17, 17).
        {"checkbox label", {74, 528, 10, 30}, 535 + 13 * 1493.0 / 2048,
         [](platform::Surface* s) { drawMainScreen(s); }, [](platform::Surface*) {}},
    };
    for (float scale : {1.0f, 2.0f})
        for (const auto& c : cases) {
            const double middle = inkMiddle(scale, c.box, c.draw, c.base);
            // The tolerance of 0.75 px allows for whole-pixel hinting but not for a label 2 px too
            // high.
            EXPECT_NEAR(middle, c.middle, 0.75) << c.what << " at scale " << scale;
            // And so centred on the control (the buttons' middle, the checkbox's 536 + 8.5)
            // within a pixel: hinting puts the line on whole pixels, and Segoe UI's own
            // capitals stand up to 0.4 px low.
            const double control = c.box.height == 30 ? 544.5 : c.box.y + c.box.height / 2;
            EXPECT_NEAR(middle, control, 1.2) << c.what << " at scale " << scale;
        }
}
#endif

TEST_F(MainScreenTest, LinksAndCheckboxFollowInstalledAndBusy) {
    WL_REQUIRE_FONTS();
    struct Case {
        const char* name;
        int32_t installed;
        JobKind job;
        bool change, open, uninstall, checkbox;
    };
    // A running job switches all four off, whatever is installed. When idle, the folder can be
    // changed in both cases, while opening and uninstalling need an installed game and the
    // shortcut checkbox is there only before the first installation.
    const Case cases[] = {
        {"nothing installed", 0, JobKind::None, true, false, false, true},
        {"installed", 18, JobKind::None, true, true, true, false},
        {"busy installing", 0, JobKind::InstallOrUpdate, false, false, false, false},
        {"busy uninstalling", 18, JobKind::Uninstall, false, false, false, false},
    };
    for (const auto& c : cases) {
        resetLauncherState();
        launcherState.installDir = u"C:\\Spiele";
        // The checkbox has a fixed rect that drawing does not set, so the test supplies it. The
        // links get theirs from drawMainScreen, as their places depend on the text.
        launcherState.hitItems[ShortcutCheckbox].rect = {48, 534, 230, 22};
        // Old rects from an earlier frame must not survive a frame without the link.
        for (int i : {ChangeFolderLink, OpenFolderLink, UninstallLink}) launcherState.hitItems[i].rect = {1, 1, 50, 20};
        launcherState.installedVersion = c.installed;
        launcherState.jobKind = c.job;
        Canvas canvas(1120, 660);
        // Drawing is what fills in the hit areas: enabled flags and link rects are up to date only
        // after a frame for the new state.
        drawMainScreen(canvas.surface());
        const auto& items = launcherState.hitItems;
        EXPECT_EQ(items[ChangeFolderLink].enabled, c.change) << c.name;
        EXPECT_EQ(items[OpenFolderLink].enabled, c.open) << c.name;
        EXPECT_EQ(items[UninstallLink].enabled, c.uninstall) << c.name;
        EXPECT_EQ(items[ShortcutCheckbox].enabled, c.checkbox) << c.name;
        // A link that is not shown must have an empty rect, not just a cleared flag, so that no
        // click can land on the place it had before.
        EXPECT_EQ(items[ChangeFolderLink].rect.width > 0, c.change) << c.name;
        EXPECT_EQ(items[OpenFolderLink].rect.width > 0, c.open) << c.name;
        EXPECT_EQ(items[UninstallLink].rect.width > 0, c.uninstall) << c.name;
        EXPECT_FLOAT_EQ(items[ShortcutCheckbox].rect.width, 230) << c.name;  // fixed rect stays
        if (c.open) {
            // The rect reaches 2 px beyond the column's start at 48.
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.x, 46);
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.y, 534);
            EXPECT_FLOAT_EQ(items[OpenFolderLink].rect.height, 22);
            // The uninstall link begins right of the open link's end, so one point cannot hit
            // both.
            EXPECT_GT(items[UninstallLink].rect.x, items[OpenFolderLink].rect.x + items[OpenFolderLink].rect.width);
        }
    }
}

// With no path in front of it, the link stands 12 px into the column that begins at 48. An empty
// folder must still leave it reachable, as it is the way to choose one.
TEST_F(MainScreenTest, EmptyInstallDirPutsChangeLinkAt60) {
    WL_REQUIRE_FONTS();
    launcherState.installDir.clear();
    Canvas canvas(1120, 660);
    drawMainScreen(canvas.surface());
    EXPECT_FLOAT_EQ(launcherState.hitItems[ChangeFolderLink].rect.x, 58);  // link at 60, rect 2 px out
    EXPECT_FLOAT_EQ(launcherState.hitItems[ChangeFolderLink].rect.y, 510);
}

}  // namespace
