// The drawing surface: exactly the graphics operations the launcher's painting uses,
// with the drawing model of the Windows program (paths filled by the alternate rule,
// text laid out in boxes, string format flags), which the Linux backend follows.
// Coordinates are floats in the surface's world space; colours are ARGB words. A
// failing operation is ignored by its caller: its element is simply missing from the
// frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "platform/handles.h"
#include "platform/owned.h"

namespace platform {

struct Surface;      // something to draw on, with its transform, clip and modes
struct PathData;     // a path of figures
struct ClipData;     // a kept clip
struct TextFormat;   // a string format: its flags
struct FontFamily;   // an installed font family

// The drawing library for the process: startGraphics once before the first font,
// stopGraphics once at exit.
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
void deletePath(PathData* path);
using Path = Owned<PathData*, deletePath>;
Path createPath();  // empty on failure
// Arc in the box (x, y, w, h): start and sweep in degrees, clockwise from +x. Joined to
// the figure's last point by a line. Adding to a missing path does nothing.
void addPathArc(PathData* path, float x, float y, float w, float h, float startDeg, float sweepDeg);
void addPathLine(PathData* path, float x1, float y1, float x2, float y2);
void closePathFigure(PathData* path);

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
void intersectClipPath(Surface* s, const PathData* path);
// A kept clip: taken with getClip (empty on failure), put back with setClip, which
// replaces the current clip (and does nothing for an empty one).
void deleteClip(ClipData* clip);
using KeptClip = Owned<ClipData*, deleteClip>;
KeptClip getClip(Surface* s);
void setClip(Surface* s, const ClipData* clip);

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
void deleteFontFamily(FontFamily* family);
using FontFamilyHandle = Owned<FontFamily*, deleteFontFamily>;
// Empty when the family is not installed. On Linux a family counts as installed when
// fontconfig has it or a metric-compatible substitute named by its own rules.
FontFamilyHandle createFontFamily(const std::u16string& name);
// The platform's generic sans-serif family; fetch it once and keep it (never deleted).
FontFamily* genericSansSerifFamily();
// Style Regular, unit Pixel. The entry holds the handle and the status of its creation;
// empty only when the entry itself cannot be allocated. Text drawn with a font whose
// creation failed comes out empty.
void deleteFont(Font* font);
using FontHandle = Owned<Font*, deleteFont>;
FontHandle createFont(const FontFamily* family, float emSize);
bool fontOk(const Font* font);
// The family a font was made from (tests).
std::u16string fontFamilyName(const Font* font);
// How far to move a label in font down so that its capitals stand where Segoe UI's
// stand: the layout places the button and checkbox labels by Segoe UI's line box, which
// centres their capitals. Windows: 0, it draws as the layout was made. Linux: 0 for
// Segoe UI itself; for a stand-in the difference of the two fonts' capital middles
// below the line's top (Liberation Sans puts its capitals 2 to 3 px higher).
float labelDrop(const Font* font);

// ---- String formats. ----
inline constexpr uint32_t kFormatNoFitBlackBox = 0x0004;
inline constexpr uint32_t kFormatMeasureTrailingSpaces = 0x0800;
inline constexpr uint32_t kFormatNoWrap = 0x1000;
inline constexpr uint32_t kFormatLineLimit = 0x2000;
inline constexpr uint32_t kFormatNoClip = 0x4000;

void deleteStringFormat(TextFormat* f);
using TextFormatHandle = Owned<TextFormat*, deleteStringFormat>;
TextFormatHandle cloneGenericTypographicFormat();
TextFormatHandle createStringFormat(uint32_t flags);  // neutral language
uint32_t stringFormatFlags(const TextFormat* f);
void setStringFormatFlags(TextFormat* f, uint32_t flags);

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
void disposeImage(Image* image);
using ImageHandle = Owned<Image*, disposeImage>;
ImageHandle decodeImage(const uint8_t* data, size_t size);  // JPEG and the like; empty on failure
ImageHandle createBitmap(int32_t width, int32_t height, PixelFormat format);
SizeI imageSize(const Image* image);
// Source rectangle in pixels into a float destination, bicubic when the surface asks for
// it, with the picture's edges mirrored so that they do not darken.
void drawImage(Surface* s, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
               RectF dest);

// A bitmap prepared for fast copies to surfaces like `target`.
void deleteCachedImage(CachedImage* cached);
using CachedImageHandle = Owned<CachedImage*, deleteCachedImage>;
CachedImageHandle createCachedImage(const Image* image, Surface* target);
void drawCachedImage(Surface* s, const CachedImage* cached, int32_t x, int32_t y);  // unscaled

// ---- Surfaces. ----
void closeSurface(Surface* s);
using SurfaceHandle = Owned<Surface*, closeSurface>;
SurfaceHandle openImageSurface(Image* image);
// On the memory device context of a back buffer.
SurfaceHandle openBackBufferSurface(NativeHandle dc);
// On the same, but it draws nothing: each drawing call, with its arguments, and each
// change of mode, transform, state or clip goes into a 64-bit fingerprint instead.
// Measuring works as on openBackBufferSurface. The same drawing code run twice gives the
// same fingerprint exactly when it would draw the same pixels (which a frame relies on
// to keep what has not changed).
SurfaceHandle openFingerprintSurface(NativeHandle dc);
uint64_t surfaceFingerprint(const Surface* s);

// ---- The window's back buffer. ----
// A drawing target in memory (backBufferDC) and the picture it draws into
// (backBufferBitmap), both like the window's. The target goes before its picture, which
// it holds: reset backBufferDC first.
void releaseBackBufferDC(NativeHandle dc);
void releaseBackBufferBitmap(NativeHandle bitmap);
using BackBufferDC = Owned<NativeHandle, releaseBackBufferDC>;
using BackBufferBitmap = Owned<NativeHandle, releaseBackBufferBitmap>;
// window is the window's drawing target of this paint. Makes a back buffer like it of
// w x h device pixels; false (both empty) on failure.
bool createBackBuffer(NativeHandle window, int32_t width, int32_t height, BackBufferDC& dc,
                      BackBufferBitmap& bitmap);
// Copies w x h pixels from the back buffer at 0,0 to the window at 0,0, as they are.
void copyToWindow(NativeHandle window, NativeHandle dc, int32_t width, int32_t height);
// The same between two back buffers (from createBackBuffer, the second made with the
// first as its window): the rectangle x, y, w, h copied pixel for pixel to the same
// place. No surface may be open on `to` meanwhile.
bool copyBackBuffer(NativeHandle from, NativeHandle to, int32_t x, int32_t y, int32_t width, int32_t height);

// ---- PNG export. ----
// The picture formats the platform can write, by MIME type; codecId is the backend's own
// name for the writer.
struct ImageEncoder {
    std::u16string mimeType;
    std::array<uint8_t, 16> codecId{};
};
std::vector<ImageEncoder> imageEncoders();
bool saveImage(Image* image, const std::u16string& path, const ImageEncoder& encoder);

// Reads back one pixel as ARGB (tests and benchmarks).
uint32_t imagePixel(Image* image, int32_t x, int32_t y);

}  // namespace platform
