// The launcher window as the core sees it. The backends create it, run its message loop
// and turn its events into the handlers of core/window.h.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform {

// The window as the launcher shows it: its class and title, and the frame timer.
inline constexpr const char16_t* kWindowClass = u"WendlorfLauncher";
inline constexpr const char16_t* kWindowTitle = u"Wendlorf-Simulator – Launcher";
inline constexpr uint32_t kFrameTimerMs = 15;

// The application messages, WM_APP_WORKER_STATUS, WM_APP_MANIFEST_READY and the two of
// the launcher's own update; their numbers lie above every message of the window system.
inline constexpr uint32_t kAppWorkerStatus = 0x8001;   // wParam 1 success / 0 failure
inline constexpr uint32_t kAppManifestReady = 0x8002;  // lParam: heap Manifest*, owned by the receiver
inline constexpr uint32_t kAppLauncherUpdating = 0x8003;  // a new launcher is being fetched
inline constexpr uint32_t kAppLauncherReady = 0x8004;     // lParam: heap PreparedLauncher*, owned by the receiver

// Where posted application messages end up on the window thread (Linux backend; on
// Windows they arrive at the window procedure). Set by the window when it is created.
using AppMessageHandler = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);
void setAppMessageHandler(AppMessageHandler handler);

// Queues the message for the window's thread and returns at once. False when there is
// no window (null handle), in which case nothing happens.
bool postAppMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Screen rectangle in device px, right and bottom exclusive.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

enum class Key { Escape, Other };

// Prepares the window system once: registers the window class (Windows), connects to
// the display (Linux: GTK is initialised here and nowhere else). False without a display.
bool initWindowing();

// The work area of the primary monitor (without task bars), and the system DPI.
ScreenRect workArea();
uint32_t systemDpi();

// Creates the hidden launcher window at x, y with a client of width x height device px:
// class "WendlorfLauncher", title "Wendlorf-Simulator – Launcher", no frame, the frame
// timer running from here on. Null on failure.
WindowHandle createLauncherWindow(int32_t x, int32_t y, int32_t width, int32_t height);

// The DPI of the monitor the window is on.
uint32_t windowDpi(WindowHandle window);

// New size in device px; the position stays.
void resizeWindow(WindowHandle window, int32_t width, int32_t height);

// Where the window is now: its top-left on the screen in device px, as
// createLauncherWindow takes it. False when that cannot be told.
bool windowPosition(WindowHandle window, int32_t& x, int32_t& y);

// The look outside the client area: rounded corners, light frame, border colour
// (Windows); the light theme and the window icon (Linux).
void setFrameAttributes(WindowHandle window);

void showWindow(WindowHandle window);

// Runs until the window is destroyed.
void runMessageLoop();

// Repaints the whole client area (no erase).
void invalidateWindow(WindowHandle window);

void minimizeWindow(WindowHandle window);

// Destroys the window; the message loop then ends.
void destroyWindow(WindowHandle window);

}  // namespace platform

// --- What the window does with its events: the core defines these (core/window.cpp),
// the backends call them on the window thread. Coordinates are client device px. ---

void windowTimerTick();  // animateFrame, then repaint the whole window
void windowPaint(platform::NativeHandle target, int32_t width, int32_t height);
// True where a press of the left button moves the window instead of reaching it.
bool windowIsDragPoint(float clientX, float clientY);
bool windowWantsHandCursor();  // over a hit item
void windowMouseMove(float clientX, float clientY);
void windowMouseLeave();
void windowLeftButtonDown();
void windowLeftButtonUp(float clientX, float clientY);
void windowMouseWheel(int32_t delta);  // signed, 120 per notch, positive away from the user
void windowKeyDown(platform::Key key);
void windowDpiChanged(uint32_t dpi);
// The application messages; a manifest or prepared launcher (lParam) is owned and freed
// here.
void windowAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
