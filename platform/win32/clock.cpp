#include "platform/clock.h"

#include <windows.h>

namespace platform {

uint32_t tickCount() { return GetTickCount(); }

int64_t performanceCounter() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);  // cannot fail on XP and later
    return now.QuadPart;
}

int64_t performanceFrequency() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
}

}  // namespace platform
