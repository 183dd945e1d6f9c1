// Everything of the window that is not the background, drawn from the launcher state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/surface.h"

// Draws one frame's foreground; writes the link rects and the link and checkbox flags.
// It is the two parts below, one after the other.
void drawMainScreen(platform::Surface* s);
// Everything up to and with the update log and the picture's caption.
void drawMainScreenBody(platform::Surface* s);
// The status line and the progress track with the bus: what a running job changes from
// frame to frame.
void drawMainScreenTail(platform::Surface* s);
// Where the tail may draw, in logical pixels, for the current state: a frame that keeps
// the body of the one before only draws this part again.
RectF mainScreenTailBounds();

// The pieces of the main screen that are decided from the state alone.
struct PrimaryButtonLook {
    std::u16string label;
    bool enabled = false;
};
PrimaryButtonLook primaryButtonLook();

struct VersionLine {
    std::u16string text;
    bool updateReady = false;  // accent dot, text at x 62 in accentDark
};
VersionLine versionLine();

struct StatusLine {
    std::u16string text;
    uint32_t color = 0;
};
StatusLine statusLine();

// Step 9: the version line at (48, 490), or behind the accent dot at (62, 490). A line too
// long for the column (a version name of 15 capitals) is fitted as the status line is:
// a little smaller, then two lines where the one stood.
void drawVersionLine(platform::Surface* s);

// Steps 14 and 15 of the main screen: the status line at (48, 564) and, while busy or
// ready to play, the percentage right-aligned at 422.
void drawStatusLine(platform::Surface* s);

// How a status text is set in its column. A text that fits is one line in statusFont as
// it is; a wider one takes the same font a little smaller, down to kStatusFloorSize, and
// what still does not fit goes on two lines at that size. measure (text, em size) is the
// text's width in the status font at that em size.
inline constexpr float kStatusFontSize = 13.5f;
inline constexpr float kStatusFloorSize = 12.0f;
struct StatusLayout {
    float emSize = kStatusFontSize;
    std::vector<std::u16string> lines;
};
StatusLayout layoutStatusText(const std::u16string& text, float maxWidth,
                              const std::function<float(const std::u16string&, float)>& measure);
// The same rule for a text whose font is fullSize, down to floorSize (the version line).
StatusLayout layoutFittedText(const std::u16string& text, float maxWidth, float fullSize, float floorSize,
                              const std::function<float(const std::u16string&, float)>& measure);

// The install path as shown: "…" and its tail when it measures more than maxWidth.
std::u16string ellipsizePath(const std::u16string& path, float maxWidth,
                             const std::function<float(const std::u16string&)>& measure);

// "%d %%" of shownProgress, rounded.
std::u16string percentText(float shownProgress);
