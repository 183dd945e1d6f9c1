// The plain geometry the core and the platform share: logical or device pixels.
#pragma once

#include <cstdint>

struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct SizeI {
    int32_t width = 0;
    int32_t height = 0;
};
