// The interactive mode: the launcher window, what its window procedure does with each
// message, and hit testing. The backends (user32, GTK 3) turn their events into the
// handler calls below, on the window thread.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "platform/window.h"

// The top strip moves the window, and so does the picture (from x = 470, kPictureLeft)
// while the update log is closed.
inline constexpr float kDragStripHeight = 56.0f;  // logical px
inline constexpr float kWheelNotch = 120.0f;      // wheel delta of one notch
inline constexpr float kWheelStep = 48.0f;        // px of log scrolled per notch
inline constexpr uint32_t kFrameTimerMs = 15;

inline constexpr const char16_t* kWindowClass = u"WendlorfLauncher";
inline constexpr const char16_t* kWindowTitle = u"Wendlorf-Simulator – Launcher";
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

// --- What the window procedure does; coordinates are client device px. ---

void windowTimerTick();  // animateFrame, then repaint the whole window
void windowPaint(platform::NativeHandle target, int32_t width, int32_t height);
// The non-client test: true where the point moves the window (HTCAPTION).
bool windowIsDragPoint(float clientX, float clientY);
bool windowWantsHandCursor();  // over a hit item
void windowMouseMove(float clientX, float clientY);
void windowMouseLeave();
void windowLeftButtonDown();
void windowLeftButtonUp(float clientX, float clientY);
void windowMouseWheel(int32_t delta);  // signed, 120 per notch, positive away from the user
void windowKeyDown(platform::Key key);
void windowDpiChanged(uint32_t dpi);
// The two application messages; a manifest (lParam) is owned and freed here.
void windowAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

// The click action of an item (the button went up over the item it went down on).
void runItemAction(int32_t item);
