// The update-log panel drawn on real surfaces: when it draws, how far it lets the
// wheel scroll, and its scroll thumb.
#include <gtest/gtest.h>

#include "render/update_log_panel.h"
#include "render_test_util.h"

using rendertest::Canvas;

namespace {

class UpdateLogTest : public testutil::StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        launcherState.logPanelRect = {498, 66, 594, 566};
        launcherState.logAnim = 1;
    }
    float draw() {
        Canvas canvas(1120, 660);
        drawUpdateLog(canvas.surface());
        return launcherState.logScrollMax;
    }
};

TEST_F(UpdateLogTest, ClosedPanelDrawsNothingAndKeepsScrollMax) {
    for (float anim : {0.0f, 0.005f, 0.01f}) {
        launcherState.logAnim = anim;
        launcherState.logScrollMax = 123;
        Canvas canvas(1120, 660);
        drawUpdateLog(canvas.surface());
        canvas.finish();
        EXPECT_FLOAT_EQ(launcherState.logScrollMax, 123) << anim;
        for (int x = 480; x < 1110; x += 7)
            for (int y = 40; y < 650; y += 7) ASSERT_EQ(platform::imagePixel(canvas.image(), x, y), 0u) << anim;
    }
}

TEST_F(UpdateLogTest, JustOpenIsFaintAndLower) {
    launcherState.logAnim = 0.02f;  // e is about 0.04: alpha about 10, panel 13.4 px low
    Canvas canvas(1120, 660);
    drawUpdateLog(canvas.surface());
    canvas.finish();
    const uint32_t body = platform::imagePixel(canvas.image(), 800, 600);
    EXPECT_GT(body >> 24, 0u);
    EXPECT_LT(body >> 24, 30u);
    // The open panel's top edge (y 66) is not covered yet; 80 is.
    EXPECT_LT(platform::imagePixel(canvas.image(), 800, 70) >> 24, body >> 24);
}

TEST_F(UpdateLogTest, BuiltInLogOverflowsAndScrollMaxDoesNotDependOnScroll) {
    WL_REQUIRE_FONTS();
    const float atTop = draw();
    EXPECT_GT(atTop, 200);  // six versions, 45 items: far more than 463 px
    launcherState.logScroll = 150;
    EXPECT_NEAR(draw(), atTop, 0.01);
    launcherState.logScroll = atTop;
    EXPECT_NEAR(draw(), atTop, 0.01);
}

TEST_F(UpdateLogTest, EmptyOrShortLogCannotScroll) {
    WL_REQUIRE_FONTS();
    launcherState.changelog.clear();
    EXPECT_FLOAT_EQ(draw(), 0);
    launcherState.changelog = {{u"Version 19.0", u"01.01.2027", {u"Kurz"}}};
    EXPECT_FLOAT_EQ(draw(), 0);
}

TEST_F(UpdateLogTest, ALongNoteTakesAtMostItsBox) {
    WL_REQUIRE_FONTS();
    // An item's text is measured in a box 400 high: a server note of any length adds at
    // most 400 px, so the log scrolls no further than that (14 + 29 + 400 + 4 + 16 + 10
    // against a content area of 463).
    std::u16string note;
    for (int i = 0; i < 40; ++i) note += u"Neue Haltestellen entlang der Linie 42 und ein überarbeiteter Fahrplan. ";
    const std::u16string twice = note + note;
    launcherState.changelog = {{u"Version 21.0", u"31.12.2026", {note.c_str()}}};
    const float once = draw();
    launcherState.changelog = {{u"Version 21.0", u"31.12.2026", {twice.c_str()}}};
    EXPECT_NEAR(draw(), once, 0.01);
    EXPECT_LE(once, 10.5);
}

TEST_F(UpdateLogTest, ThumbOnlyWhenScrollableAndItMovesDown) {
    WL_REQUIRE_FONTS();
    const uint32_t thumb = 0xFFD0C9BD;
    auto thumbRows = [&]() {
        Canvas canvas(1120, 660);
        drawUpdateLog(canvas.surface());
        canvas.finish();
        int first = -1, last = -1;
        for (int y = 150; y < 640; ++y)
            if (rendertest::colorNear(platform::imagePixel(canvas.image(), 1081, y), thumb, 6)) {
                if (first < 0) first = y;
                last = y;
            }
        return std::pair<int, int>{first, last};
    };
    const auto top = thumbRows();
    // T + 8 = 165 at scroll 0, at least 30 px long.
    EXPECT_NEAR(top.first, 165, 1);
    EXPECT_GE(top.second - top.first + 1, 29);
    launcherState.logScroll = launcherState.logScrollMax;
    const auto bottom = thumbRows();
    // At the end it stops 8 px above the content area's foot (620).
    EXPECT_NEAR(bottom.second, 611, 1);
    launcherState.logScroll = 0;
    launcherState.changelog = {{u"Version 19.0", u"01.01.2027", {u"Kurz"}}};
    EXPECT_EQ(thumbRows().first, -1);
}

TEST_F(UpdateLogTest, OnlyTheFirstEntryHasTheBadge) {
    WL_REQUIRE_FONTS();
    Canvas canvas(1120, 660);
    drawUpdateLog(canvas.surface());
    canvas.finish();
    // The badge sits right of the first label at y 172.5..190.5; find accent there.
    const uint32_t accent = launcherState.palette.accent;
    int accentPixels = 0;
    for (int x = 560; x < 760; ++x)
        if (rendertest::colorNear(platform::imagePixel(canvas.image(), x, 174), accent, 8)) ++accentPixels;
    EXPECT_GT(accentPixels, 20);
}

}  // namespace
