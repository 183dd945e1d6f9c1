// The interactive mode: the launcher window, what its window procedure does with each
// message (the handlers of platform/window.h, defined in core/window.cpp), and hit
// testing.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "platform/window.h"

// The top strip moves the window, and so does the picture (from x = 470, kPictureLeft)
// while the update log is closed.
inline constexpr float kDragStripHeight = 56.0f;  // logical px
inline constexpr float kWheelNotch = 120.0f;      // wheel delta of one notch
inline constexpr float kWheelStep = 48.0f;        // px of log scrolled per notch
using platform::kFrameTimerMs;
using platform::kWindowClass;
using platform::kWindowTitle;
inline constexpr const char16_t* kUninstallQuestion =
    u"Den Wendlorf-Simulator wirklich von diesem PC entfernen?\n\n"
    u"Das Spiel und seine Verknüpfungen werden gelöscht.";

// Creates the window, starts the update check and runs the message loop until the
// window is destroyed. 0 when the loop ended; 1 when no window could be opened (no
// display), since a loop without a window would never end.
int runWindowMode();

// The hit item under a point in logical px, -1 for none. Rects are half-open; the higher
// index wins; disabled and zero-width items, and the primary button during a job, are
// skipped.
int32_t hitTest(float x, float y);

// Window size in device px for a scale (DPI / 96), and the top-left that centres it on a
// work area (integer division toward zero).
SizeI launcherWindowSize(float scale);
void centreOnWorkArea(const platform::ScreenRect& area, SizeI size, int32_t& x, int32_t& y);

// The click action of an item (the button went up over the item it went down on).
void runItemAction(int32_t item);
