// The drawing vocabulary every painting routine shares: the fonts, the shared string
// format, one-line text, rounded rectangles and colour blends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/types.h"
#include "platform/surface.h"

enum class TextAlign : int32_t { Left = 0, Center = 1, Right = 2 };

// Start-up: fills launcherState.fonts in index order. Call once, after
// platform::startGraphics and before any painting.
void createFonts();

// The first installed family of the list, else "Arial", else the platform's generic
// sans-serif family; null only when the entry cannot be allocated.
platform::Font* createFont(std::initializer_list<const char16_t*> families, float emSize);

// The one string format of single-line draws and measures: generic typographic with
// trailing spaces measured. Made on first use, never released.
const platform::TextFormat* sharedTextFormat();

// One line, top of its line box at y; x is its left edge, centre or right edge.
void drawText(platform::Surface* s, const std::u16string& text, FontId font, uint32_t color, float x,
              float y, TextAlign align = TextAlign::Left);
// Width of the text in a zero-size box, trailing spaces included; 0 when measuring fails.
float measureText(platform::Surface* s, const std::u16string& text, FontId font);

// Appends one closed rounded-rectangle figure.
void addRoundedRect(const platform::Path& path, RectF r, float radius);

// ARGB interpolation, t clamped to 0..1, channels truncated.
uint32_t lerpColor(uint32_t a, uint32_t b, float t);

// A colour with its alpha scaled by e (alpha truncated, low 8 bits).
uint32_t fadeColor(uint32_t color, float e);

// The font of a role, may be null or failed.
const platform::Font* fontOf(FontId font);
