#include "render/update_log_panel.h"

#include <algorithm>

#include "core/state.h"
#include "render/toolkit.h"

using platform::Brush;

namespace {

void fillRounded(platform::Surface* s, RectF r, float radius, uint32_t color) {
    const platform::Path path = platform::createPath();
    if (!path) return;
    addRoundedRect(path, r, radius);
    platform::fillPath(s, Brush::solid(color), path.get());
}

}  // namespace

void drawUpdateLog(platform::Surface* s) {
    LauncherState& st = launcherState;
    if (st.logAnim <= 0.01f) return;
    const Palette& pal = st.palette;
    const float e = 1 - (1 - st.logAnim) * (1 - st.logAnim);  // ease-out
    const float X = st.logPanelRect.x, Y = st.logPanelRect.y;
    const float W = st.logPanelRect.width, H = st.logPanelRect.height;
    const float P = Y + 14 * (1 - e);  // rises while it opens

    const uint32_t shadowAlpha = static_cast<uint32_t>(static_cast<int32_t>(9 * e)) & 0xFF;
    for (int k = 1; k <= 6; ++k) {
        const float kf = static_cast<float>(k);
        fillRounded(s, {X - kf, P - kf + 5, W + 2 * kf, H + 2 * kf}, kf + 14, (shadowAlpha << 24) | 0x1E160E);
    }
    fillRounded(s, {X, P, W, H}, 14, fadeColor(0xFFFAF8F3, e));
    {
        const platform::Path border = platform::createPath();
        if (border) {
            addRoundedRect(border, {X + 0.5f, P + 0.5f, W - 1, H - 1}, 14);
            platform::drawPath(s, platform::Pen{fadeColor(pal.line, e), 1}, border.get());
        }
    }
    const platform::TextFormat* one = sharedTextFormat();
    platform::drawString(s, u"Update-Log", fontOf(panelTitleFont), Brush::solid(fadeColor(pal.ink, e)),
                         {X + 28, P + 22, 0, 0}, one);
    platform::drawString(s, u"Was sich in den letzten Versionen geändert hat", fontOf(smallFont),
                         Brush::solid(fadeColor(pal.muted, e)), {X + 29, P + 62, 0, 0}, one);
    platform::fillRect(s, Brush::solid(fadeColor(pal.line, e)), {X + 28, P + 90, W - 56, 1});

    const float T = P + 91, C = H - 103;
    const platform::KeptClip kept = platform::getClip(s);
    platform::setClipRect(s, {X + 10, T, W - 20, C}, platform::ClipMode::Intersect);
    const float L = X + 28, R = X + W - 34;
    const platform::TextFormatHandle items = platform::createStringFormat(0);  // wraps at word boundaries

    float y = T + 14 - st.logScroll;
    for (size_t j = 0; j < st.changelog.size(); ++j) {
        const ChangelogEntry& entry = st.changelog[j];
        const std::u16string& label = entry.label;
        const std::u16string& date = entry.date;
        platform::drawString(s, label, fontOf(entryTitleFont), Brush::solid(fadeColor(pal.ink, e)), {L, y, 0, 0},
                             one);
        platform::drawString(s, date, fontOf(smallFont), Brush::solid(fadeColor(pal.muted, e)),
                             {R - measureText(s, date, smallFont), y + 1.5f, 0, 0}, one);
        if (j == 0) {
            const float lw = measureText(s, label, entryTitleFont);
            fillRounded(s, {L + lw + 10, y + 1.5f, 36, 18}, 9, fadeColor(pal.accent, e));
            const uint32_t white = (static_cast<uint32_t>(static_cast<int32_t>(255 * e)) & 0xFF) << 24 | 0xFFFFFF;
            platform::drawString(s, u"neu", fontOf(badgeFont), Brush::solid(white),
                                 {L + lw + 28 - measureText(s, u"neu", badgeFont) / 2, y + 3.5f, 0, 0}, one);
        }
        y += 29;
        for (const std::u16string& text : entry.items) {
            const RectF box{L + 16, y, W - 78, 400};
            RectF bounds;
            const float h = platform::measureString(s, text, fontOf(entryTextFont), box, items.get(), bounds)
                                ? bounds.height
                                : 0.0f;
            platform::fillEllipse(s, Brush::solid(fadeColor(pal.accent, e)), {L + 3, y + 7.5f, 4, 4});
            platform::drawString(s, text, fontOf(entryTextFont), Brush::solid(fadeColor(pal.text, e)), box, items.get());
            y += h + 4;
        }
        y += 16;
        if (j + 1 < st.changelog.size()) {
            platform::fillRect(s, Brush::solid(fadeColor(pal.line, e)), {L, y - 8, W - 62, 1});
            y += 8;
        }
    }
    st.logScrollMax = std::max(0.0f, st.logScroll + y - (T + C) + 10);
    platform::setClip(s, kept.get());

    if (st.logScrollMax > 0) {
        const float th = std::max(30.0f, C * (C - 16) / (C + st.logScrollMax));
        const float ty = T + 8 + (C - 16 - th) * st.logScroll / st.logScrollMax;
        fillRounded(s, {X + W - 13, ty, 4, th}, 2, fadeColor(0xFFD0C9BD, e));
    }
}
