// The two clocks of the frame animation.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on a monotonic clock in 32 bits; wraps after about 49.7 days, so callers
// only ever take unsigned differences.
uint32_t tickCount();

// A monotonic high-resolution count, and its ticks per second (never 0).
int64_t performanceCounter();
int64_t performanceFrequency();

}  // namespace platform
