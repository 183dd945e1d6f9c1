// Everything of the window that is not the background, drawn from the launcher state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/surface.h"

// Draws one frame's foreground; writes the link rects and the link and checkbox flags.
void drawMainScreen(platform::Surface* s);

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

// The install path as shown: "…" and its tail when it measures more than maxWidth.
std::u16string ellipsizePath(const std::u16string& path, float maxWidth,
                             const std::function<float(const std::u16string&)>& measure);

// "%d %%" of shownProgress, rounded.
std::u16string percentText(float shownProgress);
