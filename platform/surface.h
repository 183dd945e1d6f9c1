// The drawing surface: exactly the graphics operations the launcher's painting uses.
// Windows draws with the GDI+ flat API, Linux with cairo and pango. Coordinates are
// floats in the surface's world space; colours are ARGB words. A failing operation is
// ignored by its caller: its element is simply missing from the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"
#include "platform/handles.h"

namespace platform {

struct Surface;      // GDI+ graphics / cairo context with our clip bookkeeping
struct PathData;     // GDI+ path / a recorded figure list
struct ClipData;     // a kept clip (GDI+ region / recorded clip in device space)
struct TextFormat;   // GDI+ string format / its flags
struct FontFamily;   // GDI+ font family / a fontconfig family name

// GdiplusStartup / GdiplusShutdown on Windows; on Linux the font map and its options.
// startGraphics is called once before the first font; stopGraphics once at exit.
bool startGraphics();
void stopGraphics();

struct PointF {
    float x = 0;
    float y = 0;
};

// A brush is made by the backend for one fill and deleted right after.
struct Brush {
    enum class Kind { Solid, LinearGradient };
    Kind kind = Kind::Solid;
    uint32_t color = 0;  // solid
    PointF from, to;     // gradient: colour1 at from, colour2 at to, mirrored beyond its ends
    uint32_t color1 = 0;
    uint32_t color2 = 0;

    static Brush solid(uint32_t argb) {
        Brush b;
        b.color = argb;
        return b;
    }
    static Brush linear(PointF from, PointF to, uint32_t c1, uint32_t c2) {
        Brush b;
        b.kind = Kind::LinearGradient;
        b.from = from;
        b.to = to;
        b.color1 = c1;
        b.color2 = c2;
        return b;
    }
};

// Width in world units: it scales with the transform.
struct Pen {
    uint32_t color = 0;
    float width = 1;
};

// ---- Paths (fill mode Alternate). ----
PathData* createPath();
void deletePath(PathData* path);
// Arc in the box (x, y, w, h): start and sweep in degrees, clockwise from +x. Joined to
// the figure's last point by a line.
void addPathArc(PathData* path, float x, float y, float w, float h, float startDeg, float sweepDeg);
void addPathLine(PathData* path, float x1, float y1, float x2, float y2);
void closePathFigure(PathData* path);

class Path {
public:
    Path() : p_(createPath()) {}
    ~Path() { deletePath(p_); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    PathData* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void addArc(float x, float y, float w, float h, float start, float sweep) {
        if (p_) addPathArc(p_, x, y, w, h, start, sweep);
    }
    void addLine(float x1, float y1, float x2, float y2) {
        if (p_) addPathLine(p_, x1, y1, x2, y2);
    }
    void closeFigure() {
        if (p_) closePathFigure(p_);
    }

private:
    PathData* p_;
};

// ---- Rendering modes. ----
void setSmoothingAntiAlias(Surface* s);
void setTextAntiAliasGridFit(Surface* s);
void setPixelOffsetHalf(Surface* s);
void setInterpolationBicubic(Surface* s);

// ---- Transform (both prepended to the current one) and state. ----
void translateWorld(Surface* s, float dx, float dy);
void scaleWorld(Surface* s, float sx, float sy);
// Brings back transform and clip. Saves nest; restore the newest first.
uint32_t saveState(Surface* s);
void restoreState(Surface* s, uint32_t saved);

// ---- Clip. ----
enum class ClipMode { Replace = 0, Intersect = 1 };
void setClipRect(Surface* s, RectF r, ClipMode mode);
ClipData* getClip(Surface* s);  // null on failure
void intersectClipPath(Surface* s, const PathData* path);
void setClip(Surface* s, const ClipData* clip);  // replaces the current clip
void deleteClip(ClipData* clip);

// Keeps the current clip and puts it back when it goes.
class KeptClip {
public:
    explicit KeptClip(Surface* s) : s_(s), c_(getClip(s)) {}
    ~KeptClip() { deleteClip(c_); }
    KeptClip(const KeptClip&) = delete;
    KeptClip& operator=(const KeptClip&) = delete;
    void restore() {
        if (c_) setClip(s_, c_);
    }

private:
    Surface* s_;
    ClipData* c_;
};

// ---- Filling and drawing. ----
void fillRect(Surface* s, const Brush& b, RectF r);
void fillRectI(Surface* s, const Brush& b, int32_t x, int32_t y, int32_t w, int32_t h);
void fillEllipse(Surface* s, const Brush& b, RectF r);
void fillPolygon(Surface* s, const Brush& b, const PointF* points, size_t count);
void fillPath(Surface* s, const Brush& b, const PathData* path);
void drawLine(Surface* s, const Pen& p, PointF a, PointF b);
void drawLines(Surface* s, const Pen& p, const PointF* points, size_t count);
void drawRect(Surface* s, const Pen& p, RectF r);
void drawPath(Surface* s, const Pen& p, const PathData* path);

// ---- Fonts. ----
// Null when the family is not installed. On Linux a family counts as installed when
// fontconfig has it or a metric-compatible substitute named by its own rules.
FontFamily* createFontFamily(const std::u16string& name);
// The platform's generic sans-serif family; fetch it once and keep it (never deleted).
FontFamily* genericSansSerifFamily();
void deleteFontFamily(FontFamily* family);
// Style Regular, unit Pixel. The entry holds the handle and the status of its creation;
// null only when the entry itself cannot be allocated. Text drawn with a font whose
// creation failed comes out empty.
Font* createFont(const FontFamily* family, float emSize);
bool fontOk(const Font* font);
void deleteFont(Font* font);
// The family a font was made from (tests).
std::u16string fontFamilyName(const Font* font);

// ---- String formats. ----
inline constexpr uint32_t kFormatNoFitBlackBox = 0x0004;
inline constexpr uint32_t kFormatMeasureTrailingSpaces = 0x0800;
inline constexpr uint32_t kFormatNoWrap = 0x1000;
inline constexpr uint32_t kFormatLineLimit = 0x2000;
inline constexpr uint32_t kFormatNoClip = 0x4000;

TextFormat* cloneGenericTypographicFormat();
TextFormat* createStringFormat(uint32_t flags);  // neutral language
uint32_t stringFormatFlags(const TextFormat* f);
void setStringFormatFlags(TextFormat* f, uint32_t flags);
void deleteStringFormat(TextFormat* f);

// ---- Text. ----
// A layout box of width and height 0 is one unclipped line whose top-left is (x, y).
// A box with a width wraps at word boundaries within it unless the format says NoWrap,
// and clips to the box unless it says NoClip.
void drawString(Surface* s, const std::u16string& text, const Font* font, const Brush& b,
                RectF layout, const TextFormat* format);
// The bounding box of the laid-out text; false when measuring fails.
bool measureString(Surface* s, const std::u16string& text, const Font* font, RectF layout,
                   const TextFormat* format, RectF& bounds);

// ---- Bitmaps. ----
enum class PixelFormat { PremultipliedArgb32, Argb32 };
Image* decodeImage(const uint8_t* data, size_t size);  // JPEG and the like; null on failure
Image* createBitmap(int32_t width, int32_t height, PixelFormat format);
SizeI imageSize(const Image* image);
void disposeImage(Image* image);
// Source rectangle in pixels into a float destination, bicubic when the surface asks for
// it, with the picture's edges mirrored so that they do not darken.
void drawImage(Surface* s, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
               RectF dest);

// A bitmap prepared for fast copies to surfaces like `target`.
CachedImage* createCachedImage(const Image* image, Surface* target);
void drawCachedImage(Surface* s, const CachedImage* cached, int32_t x, int32_t y);  // unscaled
void deleteCachedImage(CachedImage* cached);

// ---- Surfaces. ----
Surface* openImageSurface(Image* image);
// On a memory device context from createBackBuffer.
Surface* openBackBufferSurface(NativeHandle dc);
void closeSurface(Surface* s);

class SurfaceHandle {
public:
    explicit SurfaceHandle(Surface* s) : s_(s) {}
    ~SurfaceHandle() { closeSurface(s_); }
    SurfaceHandle(const SurfaceHandle&) = delete;
    SurfaceHandle& operator=(const SurfaceHandle&) = delete;
    Surface* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    Surface* s_;
};

// ---- The window's back buffer. ----
// window is the window's HDC on Windows and the cairo context of the draw signal on
// Linux. Makes a memory DC compatible with it holding a compatible bitmap of w x h.
bool createBackBuffer(NativeHandle window, int32_t width, int32_t height, NativeHandle& dc,
                      NativeHandle& bitmap);
void releaseBackBuffer(NativeHandle dc, NativeHandle bitmap);
// BitBlt SRCCOPY of w x h from the back buffer at 0,0 to the window at 0,0.
void copyToWindow(NativeHandle window, NativeHandle dc, int32_t width, int32_t height);

// ---- PNG export. ----
struct ImageEncoder {
    std::u16string mimeType;
    std::array<uint8_t, 16> classId{};
};
std::vector<ImageEncoder> imageEncoders();
bool saveImage(Image* image, const std::u16string& path, const ImageEncoder& encoder);

// Reads back one pixel as ARGB (tests and benchmarks).
uint32_t imagePixel(Image* image, int32_t x, int32_t y);

}  // namespace platform
