// The drawing toolkit on real surfaces: colour blends, rounded rectangles, fonts and
// their fallbacks, one-line text anchoring and measuring.
#include <gtest/gtest.h>

#include "render/toolkit.h"
#include "render_test_util.h"

using rendertest::Canvas;

namespace {

struct LerpCase {
    uint32_t a, b;
    float t;
    uint32_t expected;
};

TEST(LerpColor, ChannelsBlendWithClampAndTruncation) {
    const LerpCase cases[] = {
        {0x12345678, 0x9ABCDEF0, 0.0f, 0x12345678},   // t = 0: a exactly
        {0x12345678, 0x9ABCDEF0, 1.0f, 0x9ABCDEF0},   // t = 1: b exactly
        {0x12345678, 0x9ABCDEF0, 7.5f, 0x9ABCDEF0},   // t > 1 clamps to b
        {0x12345678, 0x9ABCDEF0, -3.0f, 0x12345678},  // t < 0 clamps to a
        {0x00000000, 0xFF000000, 0.5f, 0x7F000000},   // 127.5 truncates to 0x7F
        {0xFFFF0000, 0xFF000000, 0.5f, 0xFF7F0000},   // falling channel truncates too
        {0xFFC96442, 0xFFB05234, 0.75f, 0xFFB65637},  // the hovered primary button
        {0x80181410, 0x96181410, 0.5f, 0x8B181410},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lerpColor(c.a, c.b, c.t), c.expected)
            << rendertest::hex(c.a) << " -> " << rendertest::hex(c.b) << " at " << c.t;
}

TEST(FadeColor, ScalesOnlyTheAlpha) {
    EXPECT_EQ(fadeColor(0xFF3E3A32, 1.0f), 0xFF3E3A32u);
    EXPECT_EQ(fadeColor(0xFF3E3A32, 0.5f), 0x7F3E3A32u);
    EXPECT_EQ(fadeColor(0xFF3E3A32, 0.0f), 0x003E3A32u);
    EXPECT_EQ(fadeColor(0x801E160E, 0.5f), 0x401E160Eu);
}

// A rounded rectangle filled on a real bitmap: which pixels it covers tells the corner
// boxes apart.
struct RoundedCase {
    const char* name;
    float radius;
    int x, y;
    bool inside;
};

TEST(AddRoundedRect, CornersFollowTheRadius) {
    const RoundedCase cases[] = {
        {"corner pixel outside the small arc", 8, 10, 10, false},
        {"just inside the small arc", 8, 13, 13, true},
        {"top edge beside the corner", 8, 20, 10, true},
        {"left edge middle", 8, 10, 30, true},
        {"middle", 8, 60, 30, true},
        {"far corner outside", 8, 109, 49, false},
        // A radius of half the shorter side or more: the short sides are half circles.
        {"half circle: inside the short-side bulge", 30, 11, 30, true},
        {"half circle: corner region outside", 30, 14, 14, false},
        {"half circle: where a small radius would fill", 30, 13, 46, false},
        {"half circle: long edge past the bulge", 30, 60, 10, true},
    };
    for (const auto& c : cases) {
        Canvas canvas(120, 60);
        const platform::Path path = platform::createPath();
        addRoundedRect(path, {10, 10, 100, 40}, c.radius);
        platform::fillPath(canvas.surface(), platform::Brush::solid(0xFF000000), path.get());
        const uint32_t alpha = canvas.pixel(c.x, c.y) >> 24;
        if (c.inside)
            EXPECT_GT(alpha, 200u) << c.name;
        else
            EXPECT_LT(alpha, 40u) << c.name;
    }
}

TEST(AddRoundedRect, AppendsOneClosedFigurePerCall) {
    // Two figures in one path filled with the alternate rule: where they overlap the
    // path is even, so nothing is filled there.
    Canvas canvas(120, 60);
    const platform::Path path = platform::createPath();
    addRoundedRect(path, {0, 0, 80, 60}, 4);
    addRoundedRect(path, {40, 0, 80, 60}, 4);
    platform::fillPath(canvas.surface(), platform::Brush::solid(0xFF000000), path.get());
    canvas.finish();
    EXPECT_GT(platform::imagePixel(canvas.image(), 20, 30) >> 24, 200u);
    EXPECT_LT(platform::imagePixel(canvas.image(), 60, 30) >> 24, 40u);
    EXPECT_GT(platform::imagePixel(canvas.image(), 100, 30) >> 24, 200u);
}

TEST(SharedTextFormat, TypographicWithTrailingSpacesMeasured) {
    const platform::TextFormat* f = sharedTextFormat();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, sharedTextFormat());  // made once
    const uint32_t flags = platform::stringFormatFlags(f);
    EXPECT_TRUE(flags & platform::kFormatMeasureTrailingSpaces);
    EXPECT_TRUE(flags & platform::kFormatNoClip);
    EXPECT_TRUE(flags & platform::kFormatLineLimit);
}

// Font choice as the fallback rule says. Which families exist differs by platform; the
// test command installs Liberation and DejaVu on Linux (Arial is Liberation Sans there,
// by fontconfig's metric aliases); under Wine Arial comes from a font replacement.
TEST(CreateFont, FirstInstalledFamilyElseArial) {
    WL_REQUIRE_FONTS();
#ifdef _WIN32
    const std::u16string arial = u"Arial";
    const char16_t* installed = u"Liberation Serif";
#elif defined(WL_HAS_GTK)
    const std::u16string arial = u"Liberation Sans";
    const char16_t* installed = u"Liberation Serif";
#endif
    struct Case {
        const char* name;
        std::initializer_list<const char16_t*> families;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a missing family is skipped", {u"No Such Family Wendlorf", installed}, installed},
        {"all missing: Arial", {u"No Such Family Wendlorf", u"Another Missing One"}, arial},
        {"no Segoe UI here: Arial", {u"Segoe UI Semibold", u"Segoe UI"}, arial},
        {"no Sitka, no Georgia: Arial", {u"Sitka Display", u"Sitka Heading", u"Georgia"}, arial},
    };
    for (const auto& c : cases) {
        platform::Font* f = createFont(c.families, 13);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_TRUE(platform::fontOk(f)) << c.name;
        EXPECT_EQ(platform::fontFamilyName(f), c.expected) << c.name;
        platform::deleteFont(f);
    }
}

TEST(CreateFonts, FillsAllThirteenSlots) {
    WL_REQUIRE_FONTS();
    for (int i = 0; i < kFontCount; ++i) EXPECT_TRUE(platform::fontOk(launcherState.fonts[i])) << "font " << i;
}

TEST(MeasureText, CountsTrailingSpacesAndScalesWithTheFont) {
    WL_REQUIRE_FONTS();
    Canvas canvas(10, 10);
    const float plain = measureText(canvas.surface(), u"Ordner öffnen", smallFont);
    const float spaced = measureText(canvas.surface(), u"Ordner öffnen   ", smallFont);
    EXPECT_GT(plain, 40);
    EXPECT_LT(plain, 120);
    EXPECT_GT(spaced, plain + 6);  // three spaces of a 13 px font
    EXPECT_FLOAT_EQ(measureText(canvas.surface(), u"", smallFont), 0);
    // The title font is 54 px against 13.5 px: about four times as wide.
    const float title = measureText(canvas.surface(), u"Wendlorf", titleFont);
    const float feature = measureText(canvas.surface(), u"Wendlorf", featureFont);
    EXPECT_NEAR(title / feature, 4.0, 0.4);
}

TEST(MeasureText, MissingFontMeasuresZeroAndDrawsNothing) {
    platform::Font* saved = launcherState.fonts[captionFont];
    launcherState.fonts[captionFont] = nullptr;
    Canvas canvas(200, 40);
    EXPECT_FLOAT_EQ(measureText(canvas.surface(), u"Linie 42", captionFont), 0);
    drawText(canvas.surface(), u"Linie 42", captionFont, 0xFF000000, 10, 10);
    canvas.finish();
    for (int x = 0; x < 200; x += 3)
        for (int y = 0; y < 40; y += 3) ASSERT_EQ(platform::imagePixel(canvas.image(), x, y), 0u);
    launcherState.fonts[captionFont] = saved;
}

// The columns of a bitmap that hold ink.
std::pair<int, int> inkColumns(platform::Image* image, int w, int h) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if ((platform::imagePixel(image, x, y) >> 24) > 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

TEST(DrawText, AnchorsLeftCentreAndRight) {
    WL_REQUIRE_FONTS();
    struct Case {
        const char* name;
        std::u16string text;
        TextAlign align;
        float x;
        int minLast, maxLast;  // where the ink may end
        int minFirst, maxFirst;
    };
    const Case cases[] = {
        {"right ends at x", u"Online", TextAlign::Right, 422, 417, 422, 370, 400},
        {"left starts at x", u"Online", TextAlign::Left, 100, 120, 160, 100, 103},
        {"centre straddles x", u"HH", TextAlign::Center, 300, 301, 320, 280, 299},
        // Trailing spaces are part of the width, so the ink stops well before x.
        {"right with trailing spaces", u"Online    ", TextAlign::Right, 422, 380, 412, 330, 390},
        {"any other value anchors right", u"Online", static_cast<TextAlign>(7), 422, 417, 422, 370, 400},
    };
    for (const auto& c : cases) {
        Canvas canvas(480, 40);
        drawText(canvas.surface(), c.text, smallFont, 0xFF000000, c.x, 10, c.align);
        canvas.finish();
        const auto [first, last] = inkColumns(canvas.image(), 480, 40);
        EXPECT_GE(last, c.minLast) << c.name;
        EXPECT_LE(last, c.maxLast) << c.name;
        EXPECT_GE(first, c.minFirst) << c.name;
        EXPECT_LE(first, c.maxFirst) << c.name;
    }
}

TEST(DrawText, TopOfTheLineBoxIsY) {
    WL_REQUIRE_FONTS();
    Canvas canvas(200, 80);
    drawText(canvas.surface(), u"Hx", statusFont, 0xFF000000, 10, 30);
    canvas.finish();
    int top = -1, bottom = -1;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x)
            if ((platform::imagePixel(canvas.image(), x, y) >> 24) > 60) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    // The cap height sits a little below the top of the line box, the baseline about
    // one em further down.
    EXPECT_GE(top, 30);
    EXPECT_LE(top, 36);
    EXPECT_GE(bottom, 38);
    EXPECT_LE(bottom, 46);
}

TEST(MeasureText, FollowsTheFontsOwnAdvancesAtEverySizeAndScale) {
    WL_REQUIRE_FONTS();
#ifdef _WIN32
    GTEST_SKIP() << "Wine's GDI+ lays text out in whole pixels; the Linux backend is the one to hold here";
#endif
    // Advances rounded to whole pixels would make small text wider than ten times
    // smaller large text, and a line wider at one scale than at another.
    const std::u16string text = u"Download fehlgeschlagen – bitte Internet prüfen und erneut versuchen.";
    auto width = [&](float emSize, float scale) {
        platform::Font* font = createFont({u"Segoe UI"}, emSize);
        Canvas canvas(10, 10, scale);
        RectF bounds;
        const bool ok = platform::measureString(canvas.surface(), text, font, {0, 0, 0, 0}, sharedTextFormat(), bounds);
        platform::deleteFont(font);
        return ok ? bounds.width : 0.0f;
    };
    const float reference = width(135, 1) / 10;
    ASSERT_GT(reference, 300);
    struct Case {
        float emSize, scale;
    };
    for (const Case c : {Case{13.5f, 1}, Case{13.5f, 1.5f}, Case{13.5f, 2}, Case{27, 1}}) {
        const float w = width(c.emSize, c.scale) * 13.5f / c.emSize;
        EXPECT_NEAR(w / reference, 1.0, 0.01) << c.emSize << " px at scale " << c.scale << ": " << w << " against "
                                             << reference;
    }
}

TEST(MeasureString, WrappedTextIsMeasuredWithinItsBox) {
    WL_REQUIRE_FONTS();
    // Wrapped text in a box: its height, but never more than the box's.
    std::u16string note;
    for (int i = 0; i < 60; ++i) note += u"Neue Haltestellen entlang der Linie 42 und ein überarbeiteter Fahrplan. ";
    const platform::TextFormatHandle wrap = platform::createStringFormat(0);
    Canvas canvas(10, 10);
    auto height = [&](const std::u16string& text, float boxHeight) {
        RectF bounds;
        EXPECT_TRUE(platform::measureString(canvas.surface(), text, fontOf(entryTextFont), {542, 100, 516, boxHeight},
                                            wrap.get(), bounds));
        return bounds.height;
    };
    const float line = height(u"Kurz", 400);
    EXPECT_GT(line, 10);
    EXPECT_LT(line, 25);
    const float tall = height(note, 400);
    EXPECT_LE(tall, 400);
    EXPECT_GE(tall, 400 - line);
    EXPECT_NEAR(height(note.substr(0, 150), 400), 2 * line, 1);  // two lines, well inside the box
    EXPECT_LE(height(note, 120), 120);
}

}  // namespace
