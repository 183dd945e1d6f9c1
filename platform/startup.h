// Process start-up that must happen before any window or thread exists.
#pragma once

namespace platform {

// The launcher scales itself (uiScale): SetProcessDpiAwarenessContext(per-monitor v2)
// where user32 has it, else SetProcessDPIAware. Results are ignored.
void declareDpiAwareness();

// COM in the single-threaded apartment for the current thread, for as long as this
// object lives: CoInitializeEx(COINIT_APARTMENTTHREADED) ... CoUninitialize.
class ComApartment {
public:
    ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment();

private:
    bool entered_ = false;
};

}  // namespace platform
