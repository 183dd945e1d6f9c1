// What the backends' fingerprint surfaces (openFingerprintSurface) fold their calls
// into: FNV-1a over each drawing call and its arguments, in the order they come. Two
// runs of the same drawing code give the same value exactly when they make the same
// calls with the same arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

    // Several values in order: a call and its arguments.
    template <class... Args>
    void addAll(const Args&... args) {
        (add(args), ...);
    }

    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

// How each drawing call folds in: written once here for both backends, so that the same
// calls give the same sequence of values on either. Paths and clips fold the backend's
// own description of their geometry after the call (foldPath, foldClip).
namespace fold {

// The modes: the call alone.
inline void mode(Fingerprint& f, DrawCall call) { f.add(call); }
inline void translate(Fingerprint& f, float dx, float dy) { f.addAll(DrawCall::Translate, dx, dy); }
inline void scale(Fingerprint& f, float sx, float sy) { f.addAll(DrawCall::Scale, sx, sy); }
inline void save(Fingerprint& f) { f.add(DrawCall::Save); }
inline void restore(Fingerprint& f, uint32_t saved) { f.addAll(DrawCall::Restore, saved); }
inline void clipRect(Fingerprint& f, RectF r, ClipMode mode) { f.addAll(DrawCall::ClipRect, r, mode); }
// Followed by the path's or the clip's geometry.
inline void clipPath(Fingerprint& f) { f.add(DrawCall::ClipPath); }
inline void clip(Fingerprint& f) { f.add(DrawCall::Clip); }

inline void fillRect(Fingerprint& f, const Brush& b, RectF r) { f.addAll(DrawCall::FillRect, b, r); }
inline void fillRectI(Fingerprint& f, const Brush& b, int32_t x, int32_t y, int32_t w, int32_t h) {
    f.addAll(DrawCall::FillRectI, b, x, y, w, h);
}
inline void fillEllipse(Fingerprint& f, const Brush& b, RectF r) { f.addAll(DrawCall::FillEllipse, b, r); }
inline void fillPolygon(Fingerprint& f, const Brush& b, const PointF* points, size_t count) {
    f.addAll(DrawCall::FillPolygon, b);
    for (size_t i = 0; i < count; ++i) f.add(points[i]);
}
// Followed by the path's geometry.
inline void fillPath(Fingerprint& f, const Brush& b) { f.addAll(DrawCall::FillPath, b); }
inline void line(Fingerprint& f, const Pen& p, PointF a, PointF b) { f.addAll(DrawCall::Line, p, a, b); }
inline void lines(Fingerprint& f, const Pen& p, const PointF* points, size_t count) {
    f.addAll(DrawCall::Lines, p);
    for (size_t i = 0; i < count; ++i) f.add(points[i]);
}
inline void rect(Fingerprint& f, const Pen& p, RectF r) { f.addAll(DrawCall::Rect, p, r); }
// Followed by the path's geometry.
inline void strokePath(Fingerprint& f, const Pen& p) { f.addAll(DrawCall::StrokePath, p); }
// font: the object, and what the backend knows it by beside its address (0 for none).
inline void text(Fingerprint& f, const std::u16string& text, const Font* font, uint64_t fontId, const Brush& b,
                 RectF layout, uint32_t formatFlags) {
    f.addAll(DrawCall::Text, text.size());
    f.add(text.data(), text.size() * sizeof(char16_t));
    f.addAll(font, fontId, b, layout, formatFlags);
}
inline void image(Fingerprint& f, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh, RectF dest) {
    f.addAll(DrawCall::Image, sx, sy, sw, sh, image, dest);
}
inline void cached(Fingerprint& f, const CachedImage* cached, int32_t x, int32_t y) {
    f.addAll(DrawCall::Cached, cached, x, y);
}

}  // namespace fold

}  // namespace platform
