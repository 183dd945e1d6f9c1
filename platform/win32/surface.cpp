// The drawing surface on Windows: the GDI+ flat API, and GDI for the back buffer.
// Brushes, pens and image attributes are made for one call and deleted right after.
#include "platform/surface.h"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cstring>
#include <new>

#include "platform/win32/wide.h"

namespace gp = Gdiplus;
namespace gdip = Gdiplus::DllExports;

namespace platform {

struct PathData {
    gp::GpPath* path = nullptr;
};
struct ClipData {
    gp::GpRegion* region = nullptr;
};
struct TextFormat {
    gp::GpStringFormat* format = nullptr;
};
struct FontFamily {
    gp::GpFontFamily* family = nullptr;
    std::u16string name;
};
struct Font {
    gp::GpFont* font = nullptr;
    gp::GpStatus status = gp::GenericError;
    std::u16string family;
};
struct Image {
    gp::GpBitmap* bitmap = nullptr;
};
struct CachedImage {
    gp::GpCachedBitmap* cached = nullptr;
};
struct Surface {
    gp::GpGraphics* graphics = nullptr;
};

namespace {

ULONG_PTR gToken = 0;
bool gStarted = false;

// One brush for one call.
class BrushHandle {
public:
    explicit BrushHandle(const Brush& b) {
        if (b.kind == Brush::Kind::Solid) {
            gp::GpSolidFill* fill = nullptr;
            if (gdip::GdipCreateSolidFill(b.color, &fill) == gp::Ok) brush_ = fill;
            return;
        }
        gp::PointF from(b.from.x, b.from.y), to(b.to.x, b.to.y);
        gp::GpLineGradient* line = nullptr;
        if (gdip::GdipCreateLineBrush(&from, &to, b.color1, b.color2, gp::WrapModeTile, &line) != gp::Ok) return;
        gdip::GdipSetLineWrapMode(line, gp::WrapModeTileFlipXY);  // mirrored beyond its ends
        brush_ = line;
    }
    ~BrushHandle() {
        if (brush_) gdip::GdipDeleteBrush(brush_);
    }
    BrushHandle(const BrushHandle&) = delete;
    BrushHandle& operator=(const BrushHandle&) = delete;
    gp::GpBrush* get() const { return brush_; }

private:
    gp::GpBrush* brush_ = nullptr;
};

class PenHandle {
public:
    explicit PenHandle(const Pen& p) {
        gdip::GdipCreatePen1(p.color, p.width, gp::UnitWorld, &pen_);  // widths scale with the world
    }
    ~PenHandle() {
        if (pen_) gdip::GdipDeletePen(pen_);
    }
    PenHandle(const PenHandle&) = delete;
    PenHandle& operator=(const PenHandle&) = delete;
    gp::GpPen* get() const { return pen_; }

private:
    gp::GpPen* pen_ = nullptr;
};

gp::GpGraphics* G(Surface* s) { return s ? s->graphics : nullptr; }

}  // namespace

// ---- Start and stop. ----

bool startGraphics() {
    gp::GdiplusStartupInput input;  // version 1, no debug callback
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    gStarted = gp::GdiplusStartup(&gToken, &input, nullptr) == gp::Ok;
    return gStarted;
}

void stopGraphics() {
    if (gStarted) gp::GdiplusShutdown(gToken);
    gStarted = false;
}

// ---- Paths. ----

PathData* createPath() {
    auto* p = new (std::nothrow) PathData;
    if (!p) return nullptr;
    if (gdip::GdipCreatePath(gp::FillModeAlternate, &p->path) != gp::Ok) {
        delete p;
        return nullptr;
    }
    return p;
}

void deletePath(PathData* path) {
    if (!path) return;
    gdip::GdipDeletePath(path->path);
    delete path;
}

void addPathArc(PathData* path, float x, float y, float w, float h, float startDeg, float sweepDeg) {
    gdip::GdipAddPathArc(path->path, x, y, w, h, startDeg, sweepDeg);
}

void addPathLine(PathData* path, float x1, float y1, float x2, float y2) {
    gdip::GdipAddPathLine(path->path, x1, y1, x2, y2);
}

void closePathFigure(PathData* path) { gdip::GdipClosePathFigure(path->path); }

// ---- Modes. ----

void setSmoothingAntiAlias(Surface* s) { gdip::GdipSetSmoothingMode(G(s), gp::SmoothingModeAntiAlias); }
void setTextAntiAliasGridFit(Surface* s) {
    gdip::GdipSetTextRenderingHint(G(s), gp::TextRenderingHintAntiAliasGridFit);
}
void setPixelOffsetHalf(Surface* s) { gdip::GdipSetPixelOffsetMode(G(s), gp::PixelOffsetModeHalf); }
void setInterpolationBicubic(Surface* s) {
    gdip::GdipSetInterpolationMode(G(s), gp::InterpolationModeHighQualityBicubic);
}

// ---- Transform and state. ----

void translateWorld(Surface* s, float dx, float dy) {
    gdip::GdipTranslateWorldTransform(G(s), dx, dy, gp::MatrixOrderPrepend);
}

void scaleWorld(Surface* s, float sx, float sy) {
    gdip::GdipScaleWorldTransform(G(s), sx, sy, gp::MatrixOrderPrepend);
}

uint32_t saveState(Surface* s) {
    gp::GraphicsState state = 0;
    if (gdip::GdipSaveGraphics(G(s), &state) != gp::Ok) return 0;
    return static_cast<uint32_t>(state);
}

void restoreState(Surface* s, uint32_t saved) { gdip::GdipRestoreGraphics(G(s), saved); }

// ---- Clip. ----

void setClipRect(Surface* s, RectF r, ClipMode mode) {
    gdip::GdipSetClipRect(G(s), r.x, r.y, r.width, r.height,
                          mode == ClipMode::Replace ? gp::CombineModeReplace : gp::CombineModeIntersect);
}

ClipData* getClip(Surface* s) {
    auto* c = new (std::nothrow) ClipData;
    if (!c) return nullptr;
    if (gdip::GdipCreateRegion(&c->region) != gp::Ok) {
        delete c;
        return nullptr;
    }
    if (gdip::GdipGetClip(G(s), c->region) != gp::Ok) {
        deleteClip(c);
        return nullptr;
    }
    return c;
}

void intersectClipPath(Surface* s, const PathData* path) {
    if (path) gdip::GdipSetClipPath(G(s), path->path, gp::CombineModeIntersect);
}

void setClip(Surface* s, const ClipData* clip) {
    if (clip) gdip::GdipSetClipRegion(G(s), clip->region, gp::CombineModeReplace);
}

void deleteClip(ClipData* clip) {
    if (!clip) return;
    if (clip->region) gdip::GdipDeleteRegion(clip->region);
    delete clip;
}

// ---- Filling and drawing. ----

void fillRect(Surface* s, const Brush& b, RectF r) {
    BrushHandle brush(b);
    if (brush.get()) gdip::GdipFillRectangle(G(s), brush.get(), r.x, r.y, r.width, r.height);
}

void fillRectI(Surface* s, const Brush& b, int32_t x, int32_t y, int32_t w, int32_t h) {
    BrushHandle brush(b);
    if (brush.get()) gdip::GdipFillRectangleI(G(s), brush.get(), x, y, w, h);
}

void fillEllipse(Surface* s, const Brush& b, RectF r) {
    BrushHandle brush(b);
    if (brush.get()) gdip::GdipFillEllipse(G(s), brush.get(), r.x, r.y, r.width, r.height);
}

void fillPolygon(Surface* s, const Brush& b, const PointF* points, size_t count) {
    if (count < 3) return;
    std::vector<gp::PointF> pts;
    for (size_t i = 0; i < count; ++i) pts.emplace_back(points[i].x, points[i].y);
    BrushHandle brush(b);
    if (brush.get())
        gdip::GdipFillPolygon(G(s), brush.get(), pts.data(), static_cast<INT>(pts.size()), gp::FillModeAlternate);
}

void fillPath(Surface* s, const Brush& b, const PathData* path) {
    if (!path) return;
    BrushHandle brush(b);
    if (brush.get()) gdip::GdipFillPath(G(s), brush.get(), path->path);
}

void drawLine(Surface* s, const Pen& p, PointF a, PointF b) {
    PenHandle pen(p);
    if (pen.get()) gdip::GdipDrawLine(G(s), pen.get(), a.x, a.y, b.x, b.y);
}

void drawLines(Surface* s, const Pen& p, const PointF* points, size_t count) {
    if (count < 2) return;
    std::vector<gp::PointF> pts;
    for (size_t i = 0; i < count; ++i) pts.emplace_back(points[i].x, points[i].y);
    PenHandle pen(p);
    if (pen.get()) gdip::GdipDrawLines(G(s), pen.get(), pts.data(), static_cast<INT>(pts.size()));
}

void drawRect(Surface* s, const Pen& p, RectF r) {
    PenHandle pen(p);
    if (pen.get()) gdip::GdipDrawRectangle(G(s), pen.get(), r.x, r.y, r.width, r.height);
}

void drawPath(Surface* s, const Pen& p, const PathData* path) {
    if (!path) return;
    PenHandle pen(p);
    if (pen.get()) gdip::GdipDrawPath(G(s), pen.get(), path->path);
}

// ---- Fonts. ----

FontFamily* createFontFamily(const std::u16string& name) {
    gp::GpFontFamily* family = nullptr;
    // Fails for a family that is not installed.
    if (gdip::GdipCreateFontFamilyFromName(win32::W(name), nullptr /* system collection */, &family) != gp::Ok)
        return nullptr;
    auto* f = new (std::nothrow) FontFamily;
    if (!f) {
        gdip::GdipDeleteFontFamily(family);
        return nullptr;
    }
    f->family = family;
    f->name = name;
    return f;
}

FontFamily* genericSansSerifFamily() {
    gp::GpFontFamily* family = nullptr;
    if (gdip::GdipGetGenericFontFamilySansSerif(&family) != gp::Ok) return nullptr;
    auto* f = new (std::nothrow) FontFamily;
    if (!f) return nullptr;
    f->family = family;
    WCHAR name[LF_FACESIZE] = {};
    if (gdip::GdipGetFamilyName(family, name, LANG_NEUTRAL) == gp::Ok) f->name = win32::fromW(name);
    return f;
}

void deleteFontFamily(FontFamily* family) {
    if (!family) return;
    if (family->family) gdip::GdipDeleteFontFamily(family->family);
    delete family;
}

Font* createFont(const FontFamily* family, float emSize) {
    auto* font = new (std::nothrow) Font;
    if (!font) return nullptr;
    if (!family) return font;
    font->family = family->name;
    font->status = gdip::GdipCreateFont(family->family, emSize, gp::FontStyleRegular, gp::UnitPixel, &font->font);
    return font;
}

bool fontOk(const Font* font) { return font && font->font && font->status == gp::Ok; }

void deleteFont(Font* font) {
    if (!font) return;
    if (font->font) gdip::GdipDeleteFont(font->font);
    delete font;
}

std::u16string fontFamilyName(const Font* font) { return font ? font->family : std::u16string(); }

// ---- String formats. ----

TextFormat* cloneGenericTypographicFormat() {
    gp::GpStringFormat* typographic = nullptr;  // a shared object of GDI+, never deleted
    if (gdip::GdipStringFormatGetGenericTypographic(&typographic) != gp::Ok) return nullptr;
    auto* f = new (std::nothrow) TextFormat;
    if (!f) return nullptr;
    if (gdip::GdipCloneStringFormat(typographic, &f->format) != gp::Ok) {
        delete f;
        return nullptr;
    }
    return f;
}

TextFormat* createStringFormat(uint32_t flags) {
    auto* f = new (std::nothrow) TextFormat;
    if (!f) return nullptr;
    if (gdip::GdipCreateStringFormat(static_cast<INT>(flags), LANG_NEUTRAL, &f->format) != gp::Ok) {
        delete f;
        return nullptr;
    }
    return f;
}

uint32_t stringFormatFlags(const TextFormat* f) {
    INT flags = 0;
    if (f) gdip::GdipGetStringFormatFlags(f->format, &flags);
    return static_cast<uint32_t>(flags);
}

void setStringFormatFlags(TextFormat* f, uint32_t flags) {
    if (f) gdip::GdipSetStringFormatFlags(f->format, static_cast<INT>(flags));
}

void deleteStringFormat(TextFormat* f) {
    if (!f) return;
    gdip::GdipDeleteStringFormat(f->format);
    delete f;
}

// ---- Text. ----

void drawString(Surface* s, const std::u16string& text, const Font* font, const Brush& b, RectF layout,
                const TextFormat* format) {
    if (!fontOk(font)) return;
    BrushHandle brush(b);
    if (!brush.get()) return;
    gp::RectF box(layout.x, layout.y, layout.width, layout.height);
    gdip::GdipDrawString(G(s), win32::W(text), -1 /* NUL-terminated */, font->font, &box,
                         format ? format->format : nullptr, brush.get());
}

bool measureString(Surface* s, const std::u16string& text, const Font* font, RectF layout, const TextFormat* format,
                   RectF& bounds) {
    bounds = {layout.x, layout.y, 0, 0};
    if (!fontOk(font)) return false;
    gp::RectF box(layout.x, layout.y, layout.width, layout.height);
    gp::RectF out;
    if (gdip::GdipMeasureString(G(s), win32::W(text), -1, font->font, &box, format ? format->format : nullptr, &out,
                                nullptr /* codepointsFitted */, nullptr /* linesFilled */) != gp::Ok)
        return false;
    bounds = {out.X, out.Y, out.Width, out.Height};
    return true;
}

// ---- Bitmaps. ----

Image* decodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > 0xFFFFFFFFu) return nullptr;
    IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
    if (!stream) return nullptr;
    gp::GpBitmap* bitmap = nullptr;
    const gp::GpStatus status = gdip::GdipCreateBitmapFromStream(stream, &bitmap);
    stream->Release();
    if (status != gp::Ok) {
        if (bitmap) gdip::GdipDisposeImage(bitmap);
        return nullptr;
    }
    auto* image = new (std::nothrow) Image;
    if (!image) {
        gdip::GdipDisposeImage(bitmap);
        return nullptr;
    }
    image->bitmap = bitmap;
    return image;
}

Image* createBitmap(int32_t width, int32_t height, PixelFormat format) {
    gp::GpBitmap* bitmap = nullptr;
    const gp::PixelFormat pf = format == PixelFormat::PremultipliedArgb32 ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
    if (gdip::GdipCreateBitmapFromScan0(width, height, 0 /* stride */, pf, nullptr /* no pixels */, &bitmap) !=
        gp::Ok)
        return nullptr;
    auto* image = new (std::nothrow) Image;
    if (!image) {
        gdip::GdipDisposeImage(bitmap);
        return nullptr;
    }
    image->bitmap = bitmap;
    return image;
}

SizeI imageSize(const Image* image) {
    if (!image) return {};
    UINT w = 0, h = 0;
    gdip::GdipGetImageWidth(image->bitmap, &w);
    gdip::GdipGetImageHeight(image->bitmap, &h);
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void disposeImage(Image* image) {
    if (!image) return;
    gdip::GdipDisposeImage(image->bitmap);
    delete image;
}

void drawImage(Surface* s, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh, RectF dest) {
    if (!image) return;
    gp::GpImageAttributes* attributes = nullptr;
    if (gdip::GdipCreateImageAttributes(&attributes) != gp::Ok) return;
    // Mirrored edges keep the bicubic filter from pulling in black at the border.
    gdip::GdipSetImageAttributesWrapMode(attributes, gp::WrapModeTileFlipXY, 0xFF000000, FALSE /* clamp */);
    gdip::GdipDrawImageRectRect(G(s), image->bitmap, dest.x, dest.y, dest.width, dest.height,
                                static_cast<gp::REAL>(sx), static_cast<gp::REAL>(sy), static_cast<gp::REAL>(sw),
                                static_cast<gp::REAL>(sh), gp::UnitPixel, attributes, nullptr /* abort callback */,
                                nullptr /* callback data */);
    gdip::GdipDisposeImageAttributes(attributes);
}

CachedImage* createCachedImage(const Image* image, Surface* target) {
    if (!image || !target) return nullptr;
    gp::GpCachedBitmap* cached = nullptr;
    if (gdip::GdipCreateCachedBitmap(image->bitmap, target->graphics, &cached) != gp::Ok) return nullptr;
    auto* c = new (std::nothrow) CachedImage;
    if (!c) {
        gdip::GdipDeleteCachedBitmap(cached);
        return nullptr;
    }
    c->cached = cached;
    return c;
}

void drawCachedImage(Surface* s, const CachedImage* cached, int32_t x, int32_t y) {
    if (cached) gdip::GdipDrawCachedBitmap(G(s), cached->cached, x, y);
}

void deleteCachedImage(CachedImage* cached) {
    if (!cached) return;
    gdip::GdipDeleteCachedBitmap(cached->cached);
    delete cached;
}

// ---- Surfaces. ----

Surface* openImageSurface(Image* image) {
    if (!image) return nullptr;
    gp::GpGraphics* g = nullptr;
    if (gdip::GdipGetImageGraphicsContext(image->bitmap, &g) != gp::Ok) return nullptr;
    auto* s = new (std::nothrow) Surface;
    if (!s) {
        gdip::GdipDeleteGraphics(g);
        return nullptr;
    }
    s->graphics = g;
    return s;
}

Surface* openBackBufferSurface(NativeHandle dc) {
    if (!dc) return nullptr;
    gp::GpGraphics* g = nullptr;
    if (gdip::GdipCreateFromHDC(static_cast<HDC>(dc), &g) != gp::Ok) return nullptr;
    auto* s = new (std::nothrow) Surface;
    if (!s) {
        gdip::GdipDeleteGraphics(g);
        return nullptr;
    }
    s->graphics = g;
    return s;
}

void closeSurface(Surface* s) {
    if (!s) return;
    gdip::GdipDeleteGraphics(s->graphics);
    delete s;
}

// ---- Back buffer. ----

bool createBackBuffer(NativeHandle window, int32_t width, int32_t height, NativeHandle& dc, NativeHandle& bitmap) {
    dc = nullptr;
    bitmap = nullptr;
    HDC windowDC = static_cast<HDC>(window);
    HDC memory = CreateCompatibleDC(windowDC);
    if (!memory) return false;
    HBITMAP bmp = CreateCompatibleBitmap(windowDC, width, height);
    if (!bmp) {
        DeleteDC(memory);
        return false;
    }
    SelectObject(memory, bmp);
    dc = memory;
    bitmap = bmp;
    return true;
}

void releaseBackBuffer(NativeHandle dc, NativeHandle bitmap) {
    // Deleting the DC first frees the bitmap selected into it, which can then go.
    if (dc) DeleteDC(static_cast<HDC>(dc));
    if (bitmap) DeleteObject(static_cast<HBITMAP>(bitmap));
}

void copyToWindow(NativeHandle window, NativeHandle dc, int32_t width, int32_t height) {
    BitBlt(static_cast<HDC>(window), 0, 0, width, height, static_cast<HDC>(dc), 0, 0, SRCCOPY);
}

// ---- PNG export. ----

std::vector<ImageEncoder> imageEncoders() {
    std::vector<ImageEncoder> list;
    UINT count = 0, bytes = 0;
    if (gdip::GdipGetImageEncodersSize(&count, &bytes) != gp::Ok || count == 0 || bytes == 0) return list;
    std::vector<uint8_t> buffer(bytes);
    auto* codecs = reinterpret_cast<gp::ImageCodecInfo*>(buffer.data());
    if (gdip::GdipGetImageEncoders(count, bytes, codecs) != gp::Ok) return list;
    for (UINT i = 0; i < count; ++i) {
        ImageEncoder e;
        e.mimeType = win32::fromW(codecs[i].MimeType);
        static_assert(sizeof(CLSID) == 16);
        std::memcpy(e.classId.data(), &codecs[i].Clsid, 16);
        list.push_back(std::move(e));
    }
    return list;
}

bool saveImage(Image* image, const std::u16string& path, const ImageEncoder& encoder) {
    if (!image) return false;
    CLSID clsid;
    std::memcpy(&clsid, encoder.classId.data(), 16);
    return gdip::GdipSaveImageToFile(image->bitmap, win32::W(path), &clsid, nullptr /* no parameters */) == gp::Ok;
}

uint32_t imagePixel(Image* image, int32_t x, int32_t y) {
    gp::ARGB argb = 0;
    if (image) gdip::GdipBitmapGetPixel(image->bitmap, x, y, &argb);
    return argb;
}

}  // namespace platform
