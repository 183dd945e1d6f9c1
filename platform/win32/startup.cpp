#include "platform/startup.h"

#include <windows.h>
#include <objbase.h>

namespace platform {

// SetProcessDpiAwarenessContext(per-monitor aware v2) where user32 has it (Windows 10
// 1703 and later), else SetProcessDPIAware.
void declareDpiAwareness() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto setContext = user32 ? reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
                                   GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                             : nullptr;
    if (setContext)
        setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // per-monitor aware v2
    else
        SetProcessDPIAware();
}

// CoInitializeEx(COINIT_APARTMENTTHREADED) ... CoUninitialize: COM in a single-threaded
// apartment. Only a successful CoInitializeEx is paired with CoUninitialize: one that
// failed (a thread already in another apartment) must not take away the thread's COM.
ShellThreadScope::ShellThreadScope()
    : entered_(SUCCEEDED(CoInitializeEx(nullptr,  // pvReserved
                                        COINIT_APARTMENTTHREADED))) {}

ShellThreadScope::~ShellThreadScope() {
    if (entered_) CoUninitialize();
}

}  // namespace platform
