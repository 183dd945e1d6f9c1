/*
 * Draws the launcher's buttons, link, checkbox and progress track straight from launcherState, on
 * whatever surface the caller hands in. Hover, press and job values are read as they stand, so
 * animating them is left to other code. Hit rectangles are input here except for the link, which
 * stores its own while being drawn. The track works out the bus's place and calls the bus drawing
 * under a moved and scaled transform; coordinates elsewhere are layout units.
 */
#include "render/controls.h"

#include <algorithm>
#include <cmath>

#include "core/state.h"
#include "render/toolkit.h"

using platform::Brush;
using platform::Pen;
using platform::PointF;

namespace {

// Each call builds a path of its own; when none can be made the shape is left out and the rest of
// the frame still draws.
void fillRounded(platform::Surface* s, RectF r, float radius, const Brush& b) {
    const platform::Path path = platform::createPath();
    if (!path) return;
    addRoundedRect(path, r, radius);
    platform::fillPath(s, b, path.get());
}

void strokeRounded(platform::Surface* s, RectF r, float radius, const Pen& p) {
    const platform::Path path = platform::createPath();
    if (!path) return;
    addRoundedRect(path, r, radius);
    platform::drawPath(s, p, path.get());
}

}  // namespace

uint32_t primaryButtonColor(bool enabled, float hover, bool pressed) {
    if (!enabled) return 0xFFE0CDC0;
    // Hover alone goes three quarters of the way to the dark accent and a press adds 0.35. Half
    // hover with a press gives 0.725; full hover with a press gives 1.1, which the next line cuts
    // to 1.
    float t = hover * 0.75f + (pressed ? 0.35f : 0.0f);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return lerpColor(launcherState.palette.accent, launcherState.palette.accentDark, t);
}

// The item's rect must be set before this runs, since both the fill and the centring of the label
// use it.
void drawButton(platform::Surface* s, HitItem item, const std::u16string& label, bool primary, bool enabled) {
    const LauncherState& st = launcherState;
    const HitTarget& target = st.hitItems[item];
    const RectF r = target.rect;
    const float hover = enabled ? target.hover : 0.0f;
    // Both must match: with the button still held, moving the pointer off the item drops the
    // pressed look.
    const bool pressed = enabled && st.pressedItem == item && st.hoverItem == item;
    if (primary) {
        fillRounded(s, r, 8, Brush::solid(primaryButtonColor(enabled, hover, pressed)));
        const float w = measureText(s, label, primaryButtonFont);
        drawText(s, label, primaryButtonFont, 0xFFFFFFFF, r.x + r.width / 2 - w / 2,
                 r.y + r.height / 2 - 11.5f + platform::labelDrop(fontOf(primaryButtonFont)));
        return;
    }
    // Both ends share the same red, green and blue and differ in alpha alone, so an idle button
    // has no fill and hovering fades it in.
    fillRounded(s, r, 8, Brush::solid(lerpColor(0x00EAE5DB, 0xFFEAE5DB, hover + (pressed ? 0.3f : 0.0f))));
    // The half-unit inset keeps the 1-unit line, which is centred on its path, inside the button's
    // rect.
    strokeRounded(s, {r.x + 0.5f, r.y + 0.5f, r.width - 1, r.height - 1}, 8, Pen{0xFFD2CBBE, 1});
    const float w = measureText(s, label, secondaryButtonFont);
    drawText(s, label, secondaryButtonFont, st.palette.text, r.x + r.width / 2 - w / 2,
             r.y + r.height / 2 - 10.5f + platform::labelDrop(fontOf(secondaryButtonFont)));
}

void drawLink(platform::Surface* s, HitItem item, const std::u16string& text, float x, float y, uint32_t color) {
    LauncherState& st = launcherState;
    HitTarget& target = st.hitItems[item];
    const float w = measureText(s, text, smallFont);
    // Two units of margin on either side, and from y - 2 to y + 20, so the underline at y + 17.5
    // can be hit too.
    target.rect = {x - 2, y - 2, w + 4, 22};
    const uint32_t c = lerpColor(color, st.palette.accentDark, target.hover);
    drawText(s, text, smallFont, c, x, y);
    // The underline stays faintly visible at rest: alpha is 90 without hover, 172 at half and 255
    // at full.
    const auto alpha = static_cast<uint32_t>(static_cast<int32_t>(target.hover * 165 + 90)) & 0xFF;
    platform::drawLine(s, Pen{(c & 0x00FFFFFF) | (alpha << 24), 1}, {x, y + 17.5f}, {x + w, y + 17.5f});
}

void drawWindowButton(platform::Surface* s, HitItem item) {
    const LauncherState& st = launcherState;
    const HitTarget& target = st.hitItems[item];
    const RectF r = target.rect;
    // Any item other than MinimizeButton takes the accent colour here and the cross below.
    const uint32_t to = item == MinimizeButton ? 0x96181410 : st.palette.accent;
    platform::fillEllipse(s, Brush::solid(lerpColor(0x80181410, to, target.hover)), r);
    const Pen glyph{0xF5FFFFFF, 1.4f};
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    if (item == MinimizeButton) {
        platform::drawLine(s, glyph, {cx - 5, cy}, {cx + 5, cy});
    } else {
        platform::drawLine(s, glyph, {cx - 4.5f, cy - 4.5f}, {cx + 4.5f, cy + 4.5f});
        platform::drawLine(s, glyph, {cx + 4.5f, cy - 4.5f}, {cx - 4.5f, cy + 4.5f});
    }
}

void drawCheckbox(platform::Surface* s) {
    const LauncherState& st = launcherState;
    const RectF box{48, 536, 17, 17};
    // The ticked box returns early, so it has neither outline nor hover shade.
    if (st.wantDesktopShortcut) {
        fillRounded(s, box, 4, Brush::solid(st.palette.accent));
        const PointF tick[] = {{52, 544.5f}, {55.2f, 547.8f}, {61, 541}};
        platform::drawLines(s, Pen{0xFFFFFFFF, 1.8f}, tick, 3);
        return;
    }
    fillRounded(s, box, 4, Brush::solid(lerpColor(0xFFFCFBF8, 0xFFEEE9E0, st.hitItems[ShortcutCheckbox].hover)));
    strokeRounded(s, {48.5f, 536.5f, 16, 16}, 4, Pen{0xFFC4BCAF, 1});
}

void drawProgressTrack(platform::Surface* s) {
    const LauncherState& st = launcherState;
    const bool busy = st.jobKind != JobKind::None;
    // At busPosition 1 the rear is at 312.4 and the front, 156 * 0.6 = 93.6 further on, at 406,
    // short of the stop sign's disc at 412.
    const float busX = kTrackRect.x + st.busPosition * kBusTravel;
    fillRounded(s, kTrackRect, 2, Brush::solid(0xFFE5DFD4));
    if (busy || st.readyToPlay) {
        // While a job runs the fill ends under the middle of the bus, which hides its tip; once
        // ready to play it spans the whole track.
        const float end = busy ? busX + kBusMiddle : kTrackRect.x + kTrackRect.width;
        const float w = std::max(end - kTrackRect.x, 4.0f);
        fillRounded(s, {kTrackRect.x, kTrackRect.y, w, kTrackRect.height}, 2, Brush::solid(st.palette.accent));
    }
    if (st.successFlash > 0.01f) {
        const auto alpha = static_cast<uint32_t>(static_cast<int32_t>(st.successFlash * 70)) & 0xFF;
        // The glow reaches 2 units past the track at each end and 3 above and below; its alpha
        // peaks at 70 for a flash of 1.
        fillRounded(s, {46, 621, 378, 10}, 5, Brush::solid((st.palette.accent & 0x00FFFFFF) | (alpha << 24)));
    }
    // Stop sign at the track's end.
    platform::drawLine(s, Pen{0xFF969086, 1.6f}, {kStopSignX, 626}, {kStopSignX, 602});
    platform::fillEllipse(s, Brush::solid(0xFFF0C400), {412, 588, 14, 14});
    // Same centre as the yellow disc (419, 595), leaving a yellow ring 1.8 wide.
    platform::fillEllipse(s, Brush::solid(0xFF007A44), {413.8f, 589.8f, 10.4f, 10.4f});
    const float hw = measureText(s, u"H", badgeFont);
    drawText(s, u"H", badgeFont, 0xFFF0C400, kStopSignX - hw / 2, 589.4f);

    const float bounce = busy ? std::sin(st.animClock * 14) * 0.6f : std::sin(st.animClock * 2.2f) * 0.35f;
    const uint32_t saved = platform::saveState(s);
    // The bus is drawn at 0, 0, so this puts its rear at busX and its wheels on the track's top
    // edge. The saved state is restored afterwards to keep the scale off later drawing.
    platform::translateWorld(s, busX, kTrackRect.y);
    platform::scaleWorld(s, kBusScale, kBusScale);
    drawBus(s, 0, 0, st.busWheelAngle, bounce);
    platform::restoreState(s, saved);
}

// Only the parts measured from T and B, and the wheel arches, move with b; shadow and wheels hang
// on Y, so the body rocks while the wheels stay on the ground.
void drawBus(platform::Surface* s, float X, float Y, float wheelAngle, float b) {
    const float T = Y - 46 + b;  // roof line
    const float B = Y - 7 + b;   // floor line

    platform::fillEllipse(s, Brush::solid(0x78000000), {X + 4, Y - 3.5f, 150, 7});

    const platform::Path body = platform::createPath();
    // The outline runs clockwise from the rear roof corner. The front roof corner has radius 11
    // against 5 at the rear.
    platform::addPathArc(body.get(), X, T, 10, 10, 180, 90);
    platform::addPathArc(body.get(), X + 134, T, 22, 22, 270, 90);
    platform::addPathLine(body.get(), X + 156, T + 11, X + 156, B - 3);
    platform::addPathArc(body.get(), X + 150, B - 6, 6, 6, 0, 90);
    platform::addPathArc(body.get(), X, B - 6, 6, 6, 90, 90);
    platform::closePathFigure(body.get());
    platform::fillPath(s, Brush::linear({0, T + 25}, {0, B}, 0xFFDE2822, 0xFFA01412), body.get());

    {
        // The bands below are plain rectangles over the full length; the clip gives them the
        // body's rounded corners. It is put back before the parts that stick out of the body are
        // drawn.
        const platform::KeptClip kept = platform::getClip(s);
        platform::intersectClipPath(s, body.get());

        platform::fillRect(s, Brush::linear({0, T}, {0, T + 7.5f}, 0xFFFCFCFD, 0xFFD6D9DE), {X, T, 156, 7.5f});
        const Brush windows = Brush::linear({0, T + 7.5f}, {0, T + 25}, 0xFF343E4E, 0xFF101319);
        platform::fillRect(s, windows, {X, T + 7.5f, 156, 17.5f});
        for (float px = X + 12; px < X + 112; px += 19.5f)
            platform::fillRect(s, Brush::solid(0xFF0A0C0F), {px, T + 7.5f, 1.6f, 17.5f});
        for (float px = X + 8; px < X + 126; px += 39) {
            const PointF glint[] = {{px, T + 7.5f}, {px + 9, T + 7.5f}, {px + 3, T + 25}, {px - 6, T + 25}};
            platform::fillPolygon(s, Brush::solid(0x1AFFFFFF), glint, 4);
        }
        const platform::Path screen = platform::createPath();
        platform::addPathLine(screen.get(), X + 145, T + 6, X + 156, T + 6);
        platform::addPathLine(screen.get(), X + 156, T + 6, X + 156, B - 12);
        platform::addPathLine(screen.get(), X + 156, B - 12, X + 150, B - 12);
        platform::closePathFigure(screen.get());
        platform::fillPath(s, windows, screen.get());

        // Width and height of each bar, set side by side without gaps. The widths add up to 25, so
        // the second group ends at X + 121.72, just before the front door at X + 122.
        static constexpr float kBars[9][2] = {{3, 4}, {3, 7}, {2, 5}, {4, 9}, {2, 6},
                                               {3, 3}, {3, 8}, {2, 5}, {3, 6}};
        for (float start : {X + 5, X + 96.72f}) {
            float px = start;
            for (const auto& bar : kBars) {
                platform::fillRect(s, Brush::solid(0xD7FFFFFF), {px, B - 3 - bar[1], bar[0], bar[1]});
                px += bar[0];
            }
        }
        for (float dx : {X + 122, X + 70.2f}) {
            const RectF door{dx, T + 7, 17, B - T - 9};
            platform::fillRect(s, Brush::solid(0xFF161A21), door);
            platform::drawRect(s, Pen{0xFF80868E, 1}, door);
            platform::drawLine(s, Pen{0xFF464C56, 0.8f}, {dx + 8.5f, T + 8}, {dx + 8.5f, B - 3});
            platform::fillEllipse(s, Brush::solid(0xFF46C86E), {dx + 4, T + 28, 2.6f, 2.6f});
        }
        // Drawn after the doors, as it covers their lowest unit.
        platform::fillRect(s, Brush::solid(0xFF2C2E34), {X, B - 3, 156, 3});
        platform::setClip(s, kept.get());
    }

    fillRounded(s, {X + 53.04f, T - 3, 56.16f, 4.5f}, 2, Brush::solid(0xFFE2E5E9));
    platform::fillRect(s, Brush::solid(0xFF0C0C0C), {X + 126, T + 8.5f, 21, 4.5f});
    for (int i = 0; i <= 8; ++i) {
        const int k = 11 + 37 * i;
        // Leaves gaps in the row of lights: k is 48 at i = 1 and 270 at i = 7, both multiples of
        // 6, so seven of the nine columns are lit.
        if (k % 6 == 0) continue;
        platform::fillRect(s, Brush::solid(0xFFFFA830), {X + 127 + 2.2f * i, T + 9.3f, 1.4f, 2.9f});
    }
    platform::drawLine(s, Pen{0xFF1E2024, 1.4f}, {X + 155, T + 8.5f}, {X + 159, T + 10.5f});
    platform::fillRect(s, Brush::solid(0xFF1E2024), {X + 158, T + 9.5f, 2, 6});
    platform::fillRect(s, Brush::solid(0xFF3A3D44), {X + 149, B - 6, 7, 6});
    fillRounded(s, {X + 149, B - 11, 7, 3.5f}, 1.5f, Brush::solid(0xFFFFF8DE));
    platform::fillRect(s, Brush::solid(0xFFFF2C22), {X, T + 26, 2.2f, 9});

    for (float cx : {X + 36, X + 116}) {
        const float cy = Y - 9;
        platform::fillEllipse(s, Brush::solid(0xFF0C0D0F), {cx - 11, Y - 20 + b, 22, 22});
        platform::fillEllipse(s, Brush::solid(0xFF18191C), {cx - 9, Y - 18, 18, 18});
        platform::fillEllipse(s, Brush::solid(0xFFACB2BA), {cx - 5.6f, Y - 14.6f, 11.2f, 11.2f});
        for (int j = 0; j < 5; ++j) {
            // 1.2566 radians is a fifth of a turn, which spaces the five spokes evenly; wheelAngle
            // is therefore in radians.
            const float a = wheelAngle + 1.2566f * j;
            platform::drawLine(s, Pen{0xFF54585F, 1.4f}, {cx + 1.6f * std::cos(a), cy + 1.6f * std::sin(a)},
                               {cx + 5 * std::cos(a), cy + 5 * std::sin(a)});
        }
        // Last, so that the hub of radius 1.8 covers the spokes' inner ends at 1.6.
        platform::fillEllipse(s, Brush::solid(0xFF464A50), {cx - 1.8f, Y - 10.8f, 3.6f, 3.6f});
    }
}
