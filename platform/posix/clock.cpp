#include "platform/clock.h"

#include <time.h>

namespace platform {

namespace {
timespec monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}
}  // namespace

uint32_t tickCount() {
    timespec ts = monotonicNow();
    // Truncating to 32 bits gives the same wrap-around as GetTickCount.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int64_t performanceCounter() {
    timespec ts = monotonicNow();
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t performanceFrequency() { return 1000000000; }

}  // namespace platform
