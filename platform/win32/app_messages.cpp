#include <windows.h>

#include "platform/window.h"

namespace platform {

// On Windows the messages go through the window procedure; no handler is needed.
void setAppMessageHandler(AppMessageHandler) {}

bool postAppMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!window) return false;
    return PostMessageW(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam)) != FALSE;
}

}  // namespace platform
