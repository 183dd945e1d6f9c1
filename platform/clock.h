// The two clocks of the frame animation.
#pragma once

#include <cstdint>

namespace platform {

// GetTickCount: milliseconds on a monotonic clock; wraps after about 49.7 days, so
// callers only ever take unsigned differences.
uint32_t tickCount();

// QueryPerformanceCounter / QueryPerformanceFrequency: a monotonic high-resolution count
// and its ticks per second (never 0).
int64_t performanceCounter();
int64_t performanceFrequency();

}  // namespace platform
