#include "render/toolkit.h"

#include "core/state.h"

namespace {

// Fetched at most once and kept for the process.
platform::FontFamily* genericSansSerif() {
    static platform::FontFamily* family = platform::genericSansSerifFamily();
    return family;
}

platform::FontHandle fontFromFamily(const char16_t* name, float emSize, bool& found) {
    const platform::FontFamilyHandle family = platform::createFontFamily(name);
    found = static_cast<bool>(family);
    if (!family) return {};
    return platform::createFont(family.get(), emSize);
}

}  // namespace

platform::Font* createFont(std::initializer_list<const char16_t*> families, float emSize) {
    // The fonts live for the process (launcherState.fonts): handed out unowned.
    for (const char16_t* name : families) {
        bool found = false;
        platform::FontHandle font = fontFromFamily(name, emSize, found);
        // The first family that exists decides, whatever becomes of the font itself.
        if (found) return font.release();
    }
    bool found = false;
    platform::FontHandle font = fontFromFamily(u"Arial", emSize, found);
    if (platform::fontOk(font.get())) return font.release();
    return platform::createFont(genericSansSerif(), emSize).release();
}

void createFonts() {
    auto& fonts = launcherState.fonts;
    for (auto*& f : fonts) {
        platform::deleteFont(f);
        f = nullptr;
    }
    fonts[titleFont] = createFont({u"Sitka Display", u"Sitka Heading", u"Georgia"}, 54);
    fonts[brandFont] = createFont({u"Segoe UI Semibold", u"Segoe UI"}, 13.5f);
    fonts[taglineFont] = createFont({u"Segoe UI"}, 15.5f);
    fonts[smallFont] = createFont({u"Segoe UI"}, 13);
    fonts[featureFont] = createFont({u"Segoe UI"}, 13.5f);
    fonts[primaryButtonFont] = createFont({u"Segoe UI Semibold", u"Segoe UI"}, 16);
    fonts[secondaryButtonFont] = createFont({u"Segoe UI"}, 15);
    fonts[panelTitleFont] = createFont({u"Sitka Heading", u"Sitka Display", u"Georgia"}, 28);
    fonts[entryTitleFont] = createFont({u"Segoe UI Semibold", u"Segoe UI"}, 15);
    fonts[entryTextFont] = createFont({u"Segoe UI"}, 13.5f);
    fonts[statusFont] = createFont({u"Segoe UI"}, 13.5f);
    fonts[badgeFont] = createFont({u"Segoe UI Semibold", u"Segoe UI"}, 11);
    fonts[captionFont] = createFont({u"Segoe UI"}, 12);
}

const platform::Font* fontOf(FontId font) {
    if (font < 0 || font >= kFontCount) return nullptr;
    return launcherState.fonts[font];
}

const platform::TextFormat* sharedTextFormat() {
    // Never released: it serves every frame until the process ends.
    static platform::TextFormat* format = [] {
        platform::TextFormat* f = platform::cloneGenericTypographicFormat().release();
        if (f) platform::setStringFormatFlags(f, platform::stringFormatFlags(f) | platform::kFormatMeasureTrailingSpaces);
        return f;
    }();
    return format;
}

float measureText(platform::Surface* s, const std::u16string& text, FontId font) {
    RectF bounds;
    if (!platform::measureString(s, text, fontOf(font), {0, 0, 0, 0}, sharedTextFormat(), bounds)) return 0;
    return bounds.width;
}

void drawText(platform::Surface* s, const std::u16string& text, FontId font, uint32_t color, float x, float y,
              TextAlign align) {
    if (align != TextAlign::Left) {
        const float w = measureText(s, text, font);
        x -= align == TextAlign::Center ? w / 2 : w;
    }
    platform::drawString(s, text, fontOf(font), platform::Brush::solid(color), {x, y, 0, 0}, sharedTextFormat());
}

void addRoundedRect(const platform::Path& path, RectF r, float radius) {
    float d = r.width < r.height ? r.width : r.height;
    if (2 * radius < d) d = 2 * radius;
    platform::PathData* p = path.get();
    platform::addPathArc(p, r.x, r.y, d, d, 180, 90);
    platform::addPathArc(p, r.x + r.width - d, r.y, d, d, 270, 90);
    platform::addPathArc(p, r.x + r.width - d, r.y + r.height - d, d, d, 0, 90);
    platform::addPathArc(p, r.x, r.y + r.height - d, d, d, 90, 90);
    platform::closePathFigure(p);
}

uint32_t lerpColor(uint32_t a, uint32_t b, float t) {
    float tt = t < 1 ? t : 1;
    if (tt < 0) tt = 0;
    uint32_t out = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        const auto c = static_cast<int32_t>((cb - ca) * tt + ca);
        out |= (static_cast<uint32_t>(c) & 0xFF) << shift;
    }
    return out;
}

uint32_t fadeColor(uint32_t color, float e) {
    const auto alpha = static_cast<int32_t>(static_cast<float>(color >> 24) * e);
    return ((static_cast<uint32_t>(alpha) & 0xFF) << 24) | (color & 0x00FFFFFF);
}
