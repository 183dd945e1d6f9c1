// The launcher window as the core sees it. The backends (user32 / GTK 3) implement it;
// this header grows with the window mode.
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

}  // namespace platform
