// The launcher window as the core sees it. The backends (user32 / GTK 3) create it, run
// its message loop and turn its events into the handlers of core/window.h.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform {

// Application messages, WM_APP + n.
inline constexpr uint32_t kAppWorkerStatus = 0x8001;   // wParam 1 success / 0 failure
inline constexpr uint32_t kAppManifestReady = 0x8002;  // lParam: heap Manifest*, owned by the receiver

// Where posted application messages end up on the window thread (Linux backend; on
// Windows they arrive at the window procedure). Set by the window when it is created.
using AppMessageHandler = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);
void setAppMessageHandler(AppMessageHandler handler);

// PostMessageW: queues the message for the window's thread. False when there is no
// window (null handle), in which case nothing happens.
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
