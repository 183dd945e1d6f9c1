// The drawing surface on Windows: the GDI+ flat API, and GDI for the back buffer.
// Brushes, pens and image attributes are made for one call and deleted right after.
#include "platform/surface.h"

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/owned.h"
#include "platform/surface_fingerprint.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/wide.h"

namespace gp = Gdiplus;
namespace gdip = Gdiplus::DllExports;

namespace platform {

// An entry that owns one GDI+ object, released with it.
template <typename GdiplusObject, auto Release>
struct OneObject {
    using Object = Owned<GdiplusObject*, Release>;
    Object object;
};

struct PathData : OneObject<gp::GpPath, gdip::GdipDeletePath> {};
struct ClipData : OneObject<gp::GpRegion, gdip::GdipDeleteRegion> {};
struct TextFormat : OneObject<gp::GpStringFormat, gdip::GdipDeleteStringFormat> {};
struct FontFamily {
    // null for the generic family, which GDI+ owns
    Owned<gp::GpFontFamily*, gdip::GdipDeleteFontFamily> owned;
    gp::GpFontFamily* family = nullptr;
    std::u16string name;
};
struct Font {
    Owned<gp::GpFont*, gdip::GdipDeleteFont> font;
    gp::GpStatus status = gp::GenericError;
    std::u16string family;
};
struct Image : OneObject<gp::GpBitmap, gdip::GdipDisposeImage> {};
struct CachedImage : OneObject<gp::GpCachedBitmap, gdip::GdipDeleteCachedBitmap> {};
struct Surface : OneObject<gp::GpGraphics, gdip::GdipDeleteGraphics> {
    // A fingerprint surface draws nothing: each call goes into print instead.
    bool printing = false;
    Fingerprint print;
};

namespace {

// ---- Fingerprints: every call with its arguments, folded in as it comes. ----

// A path's points and point types, as GDI+ keeps them.
void foldPath(Surface* s, const PathData* path) {
    INT count = 0;
    if (!path || gdip::GdipGetPointCount(path->object.get(), &count) != gp::Ok || count <= 0) {
        s->print.add(0);
        return;
    }
    std::vector<gp::PointF> points(static_cast<size_t>(count));
    std::vector<BYTE> types(static_cast<size_t>(count));
    gdip::GdipGetPathPoints(path->object.get(), points.data(), count);
    gdip::GdipGetPathTypes(path->object.get(), types.data(), count);
    s->print.add(count);
    s->print.add(points.data(), points.size() * sizeof(gp::PointF));
    s->print.add(types.data(), types.size());
}
// True when s only takes fingerprints (the caller then folds the call in).
bool printing(const Surface* s) { return s && s->printing; }

ULONG_PTR gToken = 0;
bool gStarted = false;

using BrushHandle = Owned<gp::GpBrush*, gdip::GdipDeleteBrush>;
using PenHandle = Owned<gp::GpPen*, gdip::GdipDeletePen>;

// One brush for one call; empty when GDI+ cannot make it.
BrushHandle makeBrush(const Brush& b) {
    if (b.kind == Brush::Kind::Solid) {
        gp::GpSolidFill* fill = nullptr;
        if (gdip::GdipCreateSolidFill(b.color, &fill) != gp::Ok) return {};
        return BrushHandle(fill);
    }
    gp::PointF from(b.from.x, b.from.y), to(b.to.x, b.to.y);
    gp::GpLineGradient* line = nullptr;
    if (gdip::GdipCreateLineBrush(&from, &to, b.color1, b.color2, gp::WrapModeTile, &line) != gp::Ok) return {};
    BrushHandle brush(line);
    gdip::GdipSetLineWrapMode(line, gp::WrapModeTileFlipXY);  // mirrored beyond its ends
    return brush;
}

PenHandle makePen(const Pen& p) {
    gp::GpPen* pen = nullptr;
    if (gdip::GdipCreatePen1(p.color, p.width, gp::UnitWorld, &pen) != gp::Ok) return {};  // widths scale
    return PenHandle(pen);
}

gp::GpGraphics* G(Surface* s) { return s ? s->object.get() : nullptr; }

// Our entry around a GDI+ object just made: the entry owns it from here on, and when no
// entry can be allocated the object goes at once.
template <typename Handle, typename Created>
Handle adopt(Created created) {
    using Entry = std::remove_pointer_t<decltype(std::declval<Handle&>().get())>;
    typename Entry::Object object(created);
    Handle entry(new (std::nothrow) Entry);
    if (entry) entry->object = std::move(object);
    return entry;
}

}  // namespace

// ---- Start and stop. ----

// GdiplusStartup (version 1) / GdiplusShutdown.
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

Path createPath() {
    gp::GpPath* created = nullptr;
    if (gdip::GdipCreatePath(gp::FillModeAlternate, &created) != gp::Ok) return {};
    return adopt<Path>(created);
}

void deletePath(PathData* path) { delete path; }

void addPathArc(PathData* path, float x, float y, float w, float h, float startDeg, float sweepDeg) {
    if (path) gdip::GdipAddPathArc(path->object.get(), x, y, w, h, startDeg, sweepDeg);
}

void addPathLine(PathData* path, float x1, float y1, float x2, float y2) {
    if (path) gdip::GdipAddPathLine(path->object.get(), x1, y1, x2, y2);
}

void closePathFigure(PathData* path) {
    if (path) gdip::GdipClosePathFigure(path->object.get());
}

// ---- Modes. ----

void setSmoothingAntiAlias(Surface* s) {
    if (printing(s)) fold::mode(s->print, DrawCall::Smoothing);
    gdip::GdipSetSmoothingMode(G(s), gp::SmoothingModeAntiAlias);
}
void setTextAntiAliasGridFit(Surface* s) {
    if (printing(s)) fold::mode(s->print, DrawCall::GridFit);
    gdip::GdipSetTextRenderingHint(G(s), gp::TextRenderingHintAntiAliasGridFit);
}
void setPixelOffsetHalf(Surface* s) {
    if (printing(s)) fold::mode(s->print, DrawCall::PixelOffset);
    gdip::GdipSetPixelOffsetMode(G(s), gp::PixelOffsetModeHalf);
}
void setInterpolationBicubic(Surface* s) {
    if (printing(s)) fold::mode(s->print, DrawCall::Bicubic);
    gdip::GdipSetInterpolationMode(G(s), gp::InterpolationModeHighQualityBicubic);
}

// ---- Transform and state. ----

void translateWorld(Surface* s, float dx, float dy) {
    if (printing(s)) fold::translate(s->print, dx, dy);
    gdip::GdipTranslateWorldTransform(G(s), dx, dy, gp::MatrixOrderPrepend);
}

void scaleWorld(Surface* s, float sx, float sy) {
    if (printing(s)) fold::scale(s->print, sx, sy);
    gdip::GdipScaleWorldTransform(G(s), sx, sy, gp::MatrixOrderPrepend);
}

uint32_t saveState(Surface* s) {
    if (printing(s)) fold::save(s->print);
    gp::GraphicsState state = 0;
    if (gdip::GdipSaveGraphics(G(s), &state) != gp::Ok) return 0;
    return static_cast<uint32_t>(state);
}

void restoreState(Surface* s, uint32_t saved) {
    if (printing(s)) fold::restore(s->print, saved);
    gdip::GdipRestoreGraphics(G(s), saved);
}

// ---- Clip. ----

void setClipRect(Surface* s, RectF r, ClipMode mode) {
    if (printing(s)) fold::clipRect(s->print, r, mode);
    gdip::GdipSetClipRect(G(s), r.x, r.y, r.width, r.height,
                          mode == ClipMode::Replace ? gp::CombineModeReplace : gp::CombineModeIntersect);
}

KeptClip getClip(Surface* s) {
    gp::GpRegion* region = nullptr;
    if (gdip::GdipCreateRegion(&region) != gp::Ok) return {};
    KeptClip c = adopt<KeptClip>(region);
    if (!c || gdip::GdipGetClip(G(s), region) != gp::Ok) return {};
    return c;
}

void intersectClipPath(Surface* s, const PathData* path) {
    if (printing(s)) {
        fold::clipPath(s->print);
        foldPath(s, path);
    }
    if (path) gdip::GdipSetClipPath(G(s), path->object.get(), gp::CombineModeIntersect);
}

void setClip(Surface* s, const ClipData* clip) {
    if (printing(s) && clip) {
        fold::clip(s->print);
        // The region as GDI+ describes it.
        UINT size = 0;
        if (gdip::GdipGetRegionDataSize(clip->object.get(), &size) == gp::Ok && size > 0) {
            std::vector<BYTE> data(size);
            UINT filled = 0;
            if (gdip::GdipGetRegionData(clip->object.get(), data.data(), size, &filled) == gp::Ok)
                s->print.add(data.data(), filled);
        }
    }
    if (clip) gdip::GdipSetClipRegion(G(s), clip->object.get(), gp::CombineModeReplace);
}

void deleteClip(ClipData* clip) { delete clip; }

// ---- Filling and drawing. ----

void fillRect(Surface* s, const Brush& b, RectF r) {
    if (printing(s)) return fold::fillRect(s->print, b, r);
    const BrushHandle brush = makeBrush(b);
    if (brush.get()) gdip::GdipFillRectangle(G(s), brush.get(), r.x, r.y, r.width, r.height);
}

void fillRectI(Surface* s, const Brush& b, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (printing(s)) return fold::fillRectI(s->print, b, x, y, w, h);
    const BrushHandle brush = makeBrush(b);
    if (brush.get()) gdip::GdipFillRectangleI(G(s), brush.get(), x, y, w, h);
}

void fillEllipse(Surface* s, const Brush& b, RectF r) {
    if (printing(s)) return fold::fillEllipse(s->print, b, r);
    const BrushHandle brush = makeBrush(b);
    if (brush.get()) gdip::GdipFillEllipse(G(s), brush.get(), r.x, r.y, r.width, r.height);
}

namespace {

std::vector<gp::PointF> gdiplusPoints(const PointF* points, size_t count) {
    std::vector<gp::PointF> pts;
    pts.reserve(count);
    for (size_t i = 0; i < count; ++i) pts.emplace_back(points[i].x, points[i].y);
    return pts;
}

}  // namespace

void fillPolygon(Surface* s, const Brush& b, const PointF* points, size_t count) {
    if (printing(s)) return fold::fillPolygon(s->print, b, points, count);
    if (count < 3) return;
    const std::vector<gp::PointF> pts = gdiplusPoints(points, count);
    const BrushHandle brush = makeBrush(b);
    if (brush.get())
        gdip::GdipFillPolygon(G(s), brush.get(), pts.data(), static_cast<INT>(pts.size()), gp::FillModeAlternate);
}

void fillPath(Surface* s, const Brush& b, const PathData* path) {
    if (printing(s)) {
        fold::fillPath(s->print, b);
        return foldPath(s, path);
    }
    if (!path) return;
    const BrushHandle brush = makeBrush(b);
    if (brush.get()) gdip::GdipFillPath(G(s), brush.get(), path->object.get());
}

void drawLine(Surface* s, const Pen& p, PointF a, PointF b) {
    if (printing(s)) return fold::line(s->print, p, a, b);
    const PenHandle pen = makePen(p);
    if (pen.get()) gdip::GdipDrawLine(G(s), pen.get(), a.x, a.y, b.x, b.y);
}

void drawLines(Surface* s, const Pen& p, const PointF* points, size_t count) {
    if (printing(s)) return fold::lines(s->print, p, points, count);
    if (count < 2) return;
    const std::vector<gp::PointF> pts = gdiplusPoints(points, count);
    const PenHandle pen = makePen(p);
    if (pen.get()) gdip::GdipDrawLines(G(s), pen.get(), pts.data(), static_cast<INT>(pts.size()));
}

void drawRect(Surface* s, const Pen& p, RectF r) {
    if (printing(s)) return fold::rect(s->print, p, r);
    const PenHandle pen = makePen(p);
    if (pen.get()) gdip::GdipDrawRectangle(G(s), pen.get(), r.x, r.y, r.width, r.height);
}

void drawPath(Surface* s, const Pen& p, const PathData* path) {
    if (printing(s)) {
        fold::strokePath(s->print, p);
        return foldPath(s, path);
    }
    if (!path) return;
    const PenHandle pen = makePen(p);
    if (pen.get()) gdip::GdipDrawPath(G(s), pen.get(), path->object.get());
}

// ---- Fonts. ----

FontFamilyHandle createFontFamily(const std::u16string& name) {
    gp::GpFontFamily* family = nullptr;
    // Fails for a family that is not installed.
    if (gdip::GdipCreateFontFamilyFromName(win32::W(name), nullptr /* system collection */, &family) != gp::Ok)
        return {};
    Owned<gp::GpFontFamily*, gdip::GdipDeleteFontFamily> owned(family);
    FontFamilyHandle f(new (std::nothrow) FontFamily);
    if (!f) return {};
    f->owned = std::move(owned);
    f->family = family;
    f->name = name;
    return f;
}

namespace {

void deleteGdiFont(HFONT font) { DeleteObject(font); }

// The face GDI's font mapper picks for a nameless sans-serif: Wine without its own
// fonts has none of GDI+'s generic families, yet maps this to a host font (Liberation
// Sans, DejaVu Sans). Empty when there is none.
std::u16string mappedSansSerifFace() {
    LOGFONTW wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wanted.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const Owned<HFONT, deleteGdiFont> font(CreateFontIndirectW(&wanted));
    const Owned<HDC, DeleteDC> dc(CreateCompatibleDC(nullptr));
    if (!font || !dc) return {};
    const HGDIOBJ before = SelectObject(dc.get(), font.get());
    WCHAR face[LF_FACESIZE] = {};
    const int length = GetTextFaceW(dc.get(), LF_FACESIZE, face);
    SelectObject(dc.get(), before);
    return length > 0 ? win32::fromW(face) : std::u16string();
}

}  // namespace

FontFamily* genericSansSerifFamily() {
    gp::GpFontFamily* family = nullptr;
    if (gdip::GdipGetGenericFontFamilySansSerif(&family) != gp::Ok) {
        const std::u16string face = mappedSansSerifFace();
        return face.empty() ? nullptr : createFontFamily(face).release();
    }
    auto* f = new (std::nothrow) FontFamily;
    if (!f) return nullptr;
    f->family = family;
    WCHAR name[LF_FACESIZE] = {};
    if (gdip::GdipGetFamilyName(family, name, LANG_NEUTRAL) == gp::Ok) f->name = win32::fromW(name);
    return f;
}

void deleteFontFamily(FontFamily* family) { delete family; }

FontHandle createFont(const FontFamily* family, float emSize) {
    FontHandle font(new (std::nothrow) Font);
    if (!font) return {};
    if (!family) return font;
    font->family = family->name;
    gp::GpFont* created = nullptr;
    font->status = gdip::GdipCreateFont(family->family, emSize, gp::FontStyleRegular, gp::UnitPixel, &created);
    font->font.reset(created);
    return font;
}

bool fontOk(const Font* font) { return font && font->font && font->status == gp::Ok; }

void deleteFont(Font* font) { delete font; }

std::u16string fontFamilyName(const Font* font) { return font ? font->family : std::u16string(); }

// GDI+ places every label as the layout was made for it, whatever font stands in.
float labelDrop(const Font*) { return 0; }

// ---- String formats. ----

TextFormatHandle cloneGenericTypographicFormat() {
    gp::GpStringFormat* typographic = nullptr;  // a shared object of GDI+, never deleted
    if (gdip::GdipStringFormatGetGenericTypographic(&typographic) != gp::Ok) return {};
    gp::GpStringFormat* clone = nullptr;
    if (gdip::GdipCloneStringFormat(typographic, &clone) != gp::Ok) return {};
    return adopt<TextFormatHandle>(clone);
}

TextFormatHandle createStringFormat(uint32_t flags) {
    gp::GpStringFormat* created = nullptr;
    if (gdip::GdipCreateStringFormat(static_cast<INT>(flags), LANG_NEUTRAL, &created) != gp::Ok) return {};
    return adopt<TextFormatHandle>(created);
}

uint32_t stringFormatFlags(const TextFormat* f) {
    INT flags = 0;
    if (f) gdip::GdipGetStringFormatFlags(f->object.get(), &flags);
    return static_cast<uint32_t>(flags);
}

void setStringFormatFlags(TextFormat* f, uint32_t flags) {
    if (f) gdip::GdipSetStringFormatFlags(f->object.get(), static_cast<INT>(flags));
}

void deleteStringFormat(TextFormat* f) { delete f; }

// ---- Text. ----

void drawString(Surface* s, const std::u16string& text, const Font* font, const Brush& b, RectF layout,
                const TextFormat* format) {
    // A font is known by its object alone here.
    if (printing(s)) return fold::text(s->print, text, font, 0, b, layout, stringFormatFlags(format));
    if (!fontOk(font)) return;
    const BrushHandle brush = makeBrush(b);
    if (!brush.get()) return;
    gp::RectF box(layout.x, layout.y, layout.width, layout.height);
    gdip::GdipDrawString(G(s), win32::W(text), -1 /* NUL-terminated */, font->font.get(), &box,
                         format ? format->object.get() : nullptr, brush.get());
}

bool measureString(Surface* s, const std::u16string& text, const Font* font, RectF layout, const TextFormat* format,
                   RectF& bounds) {
    bounds = {layout.x, layout.y, 0, 0};
    if (!fontOk(font)) return false;
    gp::RectF box(layout.x, layout.y, layout.width, layout.height);
    gp::RectF out;
    if (gdip::GdipMeasureString(G(s), win32::W(text), -1, font->font.get(), &box, format ? format->object.get() : nullptr, &out,
                                nullptr /* codepointsFitted */, nullptr /* linesFilled */) != gp::Ok)
        return false;
    bounds = {out.X, out.Y, out.Width, out.Height};
    return true;
}

// ---- Bitmaps. ----

ImageHandle decodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > 0xFFFFFFFFu) return {};
    const win32::ComPtr<IStream> stream(SHCreateMemStream(data, static_cast<UINT>(size)));
    if (!stream) return {};
    gp::GpBitmap* bitmap = nullptr;
    const gp::GpStatus status = gdip::GdipCreateBitmapFromStream(stream.get(), &bitmap);
    if (status != gp::Ok) {
        if (bitmap) gdip::GdipDisposeImage(bitmap);
        return {};
    }
    return adopt<ImageHandle>(bitmap);
}

ImageHandle createBitmap(int32_t width, int32_t height, PixelFormat format) {
    gp::GpBitmap* bitmap = nullptr;
    const gp::PixelFormat pf = format == PixelFormat::PremultipliedArgb32 ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
    if (gdip::GdipCreateBitmapFromScan0(width, height, 0 /* stride */, pf, nullptr /* no pixels */, &bitmap) !=
        gp::Ok)
        return {};
    return adopt<ImageHandle>(bitmap);
}

SizeI imageSize(const Image* image) {
    if (!image) return {};
    UINT w = 0, h = 0;
    gdip::GdipGetImageWidth(image->object.get(), &w);
    gdip::GdipGetImageHeight(image->object.get(), &h);
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void disposeImage(Image* image) { delete image; }

void drawImage(Surface* s, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh, RectF dest) {
    if (printing(s)) return fold::image(s->print, image, sx, sy, sw, sh, dest);
    if (!image) return;
    gp::GpImageAttributes* created = nullptr;
    if (gdip::GdipCreateImageAttributes(&created) != gp::Ok) return;
    const Owned<gp::GpImageAttributes*, gdip::GdipDisposeImageAttributes> attributes(created);
    // Mirrored edges keep the bicubic filter from pulling in black at the border.
    gdip::GdipSetImageAttributesWrapMode(created, gp::WrapModeTileFlipXY, 0xFF000000, FALSE /* clamp */);
    gdip::GdipDrawImageRectRect(G(s), image->object.get(), dest.x, dest.y, dest.width, dest.height,
                                static_cast<gp::REAL>(sx), static_cast<gp::REAL>(sy), static_cast<gp::REAL>(sw),
                                static_cast<gp::REAL>(sh), gp::UnitPixel, attributes.get(),
                                nullptr /* abort callback */, nullptr /* callback data */);
}

CachedImageHandle createCachedImage(const Image* image, Surface* target) {
    if (!image || !target) return {};
    gp::GpCachedBitmap* created = nullptr;
    if (gdip::GdipCreateCachedBitmap(image->object.get(), target->object.get(), &created) != gp::Ok) return {};
    return adopt<CachedImageHandle>(created);
}

void drawCachedImage(Surface* s, const CachedImage* cached, int32_t x, int32_t y) {
    if (printing(s)) return fold::cached(s->print, cached, x, y);
    if (cached) gdip::GdipDrawCachedBitmap(G(s), cached->object.get(), x, y);
}

void deleteCachedImage(CachedImage* cached) { delete cached; }

// ---- Surfaces. ----

SurfaceHandle openImageSurface(Image* image) {
    if (!image) return {};
    gp::GpGraphics* g = nullptr;
    if (gdip::GdipGetImageGraphicsContext(image->object.get(), &g) != gp::Ok) return {};
    return adopt<SurfaceHandle>(g);
}

SurfaceHandle openBackBufferSurface(NativeHandle dc) {
    if (!dc) return {};
    gp::GpGraphics* g = nullptr;
    if (gdip::GdipCreateFromHDC(static_cast<HDC>(dc), &g) != gp::Ok) return {};
    return adopt<SurfaceHandle>(g);
}

SurfaceHandle openFingerprintSurface(NativeHandle dc) {
    SurfaceHandle s = openBackBufferSurface(dc);
    if (s) s->printing = true;
    return s;
}

uint64_t surfaceFingerprint(const Surface* s) { return s ? s->print.value() : 0; }

void closeSurface(Surface* s) { delete s; }

// ---- Back buffer. ----

bool createBackBuffer(NativeHandle window, int32_t width, int32_t height, BackBufferDC& dc,
                      BackBufferBitmap& bitmap) {
    dc.reset();
    bitmap.reset();
    HDC windowDC = static_cast<HDC>(window);
    BackBufferDC memory(CreateCompatibleDC(windowDC));
    if (!memory) return false;
    BackBufferBitmap bmp(CreateCompatibleBitmap(windowDC, width, height));
    if (!bmp) return false;
    SelectObject(static_cast<HDC>(memory.get()), static_cast<HBITMAP>(bmp.get()));
    dc = std::move(memory);
    bitmap = std::move(bmp);
    return true;
}

// Deleting the DC first frees the bitmap selected into it, which can then go.
void releaseBackBufferDC(NativeHandle dc) { DeleteDC(static_cast<HDC>(dc)); }

void releaseBackBufferBitmap(NativeHandle bitmap) { DeleteObject(static_cast<HBITMAP>(bitmap)); }

bool copyBackBuffer(NativeHandle from, NativeHandle to, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!from || !to || width <= 0 || height <= 0) return false;
    return BitBlt(static_cast<HDC>(to), x, y, width, height, static_cast<HDC>(from), x, y, SRCCOPY) != FALSE;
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
        std::memcpy(e.codecId.data(), &codecs[i].Clsid, 16);  // the encoder's CLSID
        list.push_back(std::move(e));
    }
    return list;
}

bool saveImage(Image* image, const std::u16string& path, const ImageEncoder& encoder) {
    if (!image) return false;
    CLSID clsid;
    std::memcpy(&clsid, encoder.codecId.data(), 16);
    return gdip::GdipSaveImageToFile(image->object.get(), win32::W(path), &clsid, nullptr /* no parameters */) == gp::Ok;
}

uint32_t imagePixel(Image* image, int32_t x, int32_t y) {
    gp::ARGB argb = 0;
    if (image) gdip::GdipBitmapGetPixel(image->object.get(), x, y, &argb);
    return argb;
}

}  // namespace platform
