// The per-frame step of every animated value, and the watch over a running job.
#pragma once

#include <cstdint>

inline constexpr float kFrameDeltaClamp = 0.05f;     // s: a stalled timer advances 50 ms at most
inline constexpr float kHoverRate = 12.0f;           // per s
inline constexpr float kLogPanelRate = 9.0f;         // per s
inline constexpr float kSuccessFlashDecay = 0.8f;    // per s: a full flash fades in 1.25 s
inline constexpr float kMinimumJobSeconds = 3.4f;    // no job is shown finished sooner
inline constexpr float kShownProgressRate = 5.0f;    // per s
inline constexpr float kCompletionThreshold = 0.997f;
inline constexpr float kBusRate = 8.0f;              // per s
inline constexpr float kBusTravel = 264.4f;          // px of track the bus covers
inline constexpr float kBusWheelRadius = 5.4f;       // wheel turn = travel / radius

// One frame: reads the performance counter and the tick count, then advances.
void animateFrame();

// The same step at given clock readings (performance counter, tick count), so that the
// time line can be exercised exactly.
void advanceFrame(int64_t counterNow, uint32_t tickNow);

// value + (target - value) * min(dt * rate, 1), in single precision.
inline float easeToward(float value, float target, float dt, float rate) {
    float k = dt * rate;
    if (k > 1.0f) k = 1.0f;
    return value + (target - value) * k;
}
