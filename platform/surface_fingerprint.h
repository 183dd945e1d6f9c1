// What the backends' fingerprint surfaces (openFingerprintSurface) fold their calls
// into: FNV-1a over each drawing call and its arguments, in the order they come. Two
// runs of the same drawing code give the same value exactly when they make the same
// calls with the same arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/surface.h"

namespace platform {

// The calls a fingerprint tells apart.
enum class DrawCall : uint8_t {
    Smoothing = 1, GridFit, PixelOffset, Bicubic, Translate, Scale, Save, Restore, ClipRect, ClipPath, Clip,
    FillRect, FillRectI, FillEllipse, FillPolygon, FillPath, Line, Lines, Rect, StrokePath, Text, Image, Cached,
};

class Fingerprint {
public:
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) value_ = (value_ ^ p[i]) * 0x100000001B3ull;
    }
    // A value by its bytes: numbers, enums, and pointers for the objects a frame keeps.
    template <class T>
        requires(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
    void add(const T& v) {
        add(&v, sizeof v);
    }
    void add(RectF r) {
        for (float v : {r.x, r.y, r.width, r.height}) add(v);
    }
    void add(PointF p) {
        add(p.x);
        add(p.y);
    }
    void add(const Brush& b) {
        add(b.kind);
        add(b.color);
        add(b.from);
        add(b.to);
        add(b.color1);
        add(b.color2);
    }
    void add(const Pen& p) {
        add(p.color);
        add(p.width);
    }

    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

}  // namespace platform
