// The drawing surface on Linux: cairo for shapes and bitmaps, pango for text,
// fontconfig for the question which families are installed, libjpeg for the JPEG
// (gdk-pixbuf for anything else).
// GTK is not needed: --shot draws without a display.
#include "platform/surface.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h wants FILE
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "platform/owned.h"
#include "platform/surface_fingerprint.h"
#include "platform/posix/os_text.h"
#include "platform/linux/surface_testing.h"
#include "platform/text.h"

namespace platform {

// ---- Backend structs. ----

struct PathData {
    enum class Op { Arc, Line, Close };
    struct Element {
        Op op;
        float a, b, c, d, e, f;
    };
    std::vector<Element> elements;
};

using DevicePath = std::shared_ptr<cairo_path_t>;

// The clip as a list of device-space figures, each intersected with the others, so that
// it can be kept and put back independently of the transform (cairo itself only knows
// save/restore for that).
struct ClipData {
    std::vector<DevicePath> figures;
};

struct TextFormat {
    uint32_t flags = 0;
};

struct FontFamily {
    std::string name;  // an installed fontconfig family
};

struct Font {
    Owned<PangoFontDescription*, pango_font_description_free> desc;
    std::string family;
    float emSize = 0;
    bool ok = false;
    uint64_t id = 0;  // unique for the process: keys the layout cache
    mutable float labelDrop = -1e9f;  // worked out on first use
};

using CairoSurface = Owned<cairo_surface_t*, cairo_surface_destroy>;
using CairoContext = Owned<cairo_t*, cairo_destroy>;
using CairoPattern = Owned<cairo_pattern_t*, cairo_pattern_destroy>;

struct Image {
    CairoSurface surface;  // ARGB32, premultiplied
};

struct CachedImage {
    CairoSurface surface;
    int32_t width = 0;
    int32_t height = 0;
};

struct Surface {
    cairo_t* cr = nullptr;  // referenced; closeSurface drops the reference
    bool ownsState = false;  // a back-buffer context is borrowed: its state is put back
    struct Modes {
        bool bicubic = false;
        bool gridFit = false;
    } modes;
    std::vector<DevicePath> clip;
    struct Saved {
        std::vector<DevicePath> clip;
        Modes modes;
    };
    std::vector<Saved> saved;
    // A fingerprint surface draws nothing: each call goes into print instead.
    bool printing = false;
    Fingerprint print;
};

namespace {

PangoFontMap* gFontMap = nullptr;

// ---- Fingerprints: every call with its arguments, folded in as it comes. ----

void foldPath(Surface* s, const PathData* path) {
    s->print.add(path ? path->elements.size() : size_t{0});
    if (!path) return;
    for (const auto& e : path->elements) {
        s->print.add(e.op);
        for (float v : {e.a, e.b, e.c, e.d, e.e, e.f}) s->print.add(v);
    }
}
// True when s only takes fingerprints (the caller then folds the call in).
bool printing(const Surface* s) { return s->printing; }

PangoFontMap* fontMap() {
    if (!gFontMap) gFontMap = pango_cairo_font_map_new();
    return gFontMap;
}

void setSourceColor(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

void addStop(cairo_pattern_t* p, double offset, uint32_t argb) {
    cairo_pattern_add_color_stop_rgba(p, offset, ((argb >> 16) & 0xFF) / 255.0,
                                      ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                                      ((argb >> 24) & 0xFF) / 255.0);
}

// Sets the brush as the source; false when it cannot be made.
bool setSource(cairo_t* cr, const Brush& b) {
    if (b.kind == Brush::Kind::Solid) {
        setSourceColor(cr, b.color);
        return true;
    }
    const CairoPattern p(cairo_pattern_create_linear(b.from.x, b.from.y, b.to.x, b.to.y));
    if (cairo_pattern_status(p.get()) != CAIRO_STATUS_SUCCESS) return false;
    addStop(p.get(), 0, b.color1);
    addStop(p.get(), 1, b.color2);
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REFLECT);  // mirrored beyond both ends
    cairo_set_source(cr, p.get());
    return true;
}

void setPen(cairo_t* cr, const Pen& p) {
    setSourceColor(cr, p.color);
    cairo_set_line_width(cr, p.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
}

constexpr double kPi = 3.14159265358979323846;

void appendPath(cairo_t* cr, const PathData* path) {
    bool newFigure = true;
    for (const auto& e : path->elements) {
        switch (e.op) {
            case PathData::Op::Arc: {
                if (newFigure) cairo_new_sub_path(cr);
                newFigure = false;
                const double cx = e.a + e.c / 2.0, cy = e.b + e.d / 2.0;
                const double start = e.e * kPi / 180.0, end = (e.e + e.f) * kPi / 180.0;
                if (e.c <= 0 || e.d <= 0) {
                    cairo_line_to(cr, cx, cy);
                    break;
                }
                cairo_save(cr);
                cairo_translate(cr, cx, cy);
                cairo_scale(cr, e.c / 2.0, e.d / 2.0);
                if (e.f >= 0)
                    cairo_arc(cr, 0, 0, 1, start, end);
                else
                    cairo_arc_negative(cr, 0, 0, 1, start, end);
                cairo_restore(cr);
                break;
            }
            case PathData::Op::Line:
                if (newFigure) cairo_new_sub_path(cr);
                newFigure = false;
                cairo_line_to(cr, e.a, e.b);
                cairo_line_to(cr, e.c, e.d);
                break;
            case PathData::Op::Close:
                if (!newFigure) cairo_close_path(cr);
                newFigure = true;  // the next element starts a figure of its own
                break;
        }
    }
}

// The current cairo path in device space.
DevicePath copyDevicePath(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_path_t* p = cairo_copy_path(cr);
    cairo_set_matrix(cr, &m);
    if (!p) return {};
    if (p->status != CAIRO_STATUS_SUCCESS) {
        cairo_path_destroy(p);
        return {};
    }
    return DevicePath(p, cairo_path_destroy);
}

// Clips to the figure already set as the current path and records it.
void clipToCurrentPath(Surface* s) {
    DevicePath p = copyDevicePath(s->cr);
    cairo_clip(s->cr);
    if (p) s->clip.push_back(std::move(p));
}

void applyClip(Surface* s, const std::vector<DevicePath>& figures) {
    cairo_reset_clip(s->cr);
    cairo_matrix_t m;
    cairo_get_matrix(s->cr, &m);
    cairo_identity_matrix(s->cr);
    for (const auto& f : figures) {
        cairo_new_path(s->cr);
        cairo_append_path(s->cr, f.get());
        cairo_clip(s->cr);
    }
    cairo_set_matrix(s->cr, &m);
    s->clip = figures;
}

cairo_font_options_t* makeFontOptions(bool gridFit) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, gridFit ? CAIRO_HINT_STYLE_SLIGHT : CAIRO_HINT_STYLE_NONE);
    // Unhinted metrics keep text widths proportional to the world scale.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
}

// Laid-out text, kept across frames. Shaping a paragraph is the dear part of text, and
// the launcher draws the same few dozen strings every 15 ms (the update log measures and
// draws each of its items on every frame), so layouts are kept per text, font, box
// width and transform. A layout belongs to a pango context whose transform and font
// options it was shaped for.
struct LayoutKey {
    std::string text;
    uint64_t font = 0;
    int width = -1;
    double xx = 1, yx = 0, xy = 0, yy = 1;
    bool gridFit = false;
    bool operator==(const LayoutKey& o) const {
        return font == o.font && width == o.width && xx == o.xx && yx == o.yx && xy == o.xy && yy == o.yy &&
               gridFit == o.gridFit && text == o.text;
    }
};

struct LayoutKeyHash {
    size_t operator()(const LayoutKey& k) const {
        size_t h = std::hash<std::string>()(k.text);
        auto mix = [&h](size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
        mix(std::hash<uint64_t>()(k.font));
        mix(std::hash<int>()(k.width));
        mix(std::hash<double>()(k.xx));
        mix(std::hash<double>()(k.yy));
        mix(std::hash<double>()(k.xy));
        mix(std::hash<double>()(k.yx));
        mix(k.gridFit ? 1 : 0);
        return h;
    }
};

struct TextCache {
    struct Context {
        double xx, yx, xy, yy;
        bool gridFit;
        PangoContext* context;
    };
    std::vector<Context> contexts;
    std::unordered_map<LayoutKey, PangoLayout*, LayoutKeyHash> layouts;

    void clear() {
        for (auto& [key, layout] : layouts) g_object_unref(layout);
        layouts.clear();
        for (auto& c : contexts) g_object_unref(c.context);
        contexts.clear();
    }
};

TextCache gText;
constexpr size_t kMaxCachedLayouts = 2048;
constexpr size_t kMaxCachedContexts = 16;
uint64_t gNextFontId = 1;

PangoContext* contextFor(Surface* s, const LayoutKey& k) {
    for (const auto& c : gText.contexts)
        if (c.xx == k.xx && c.yx == k.yx && c.xy == k.xy && c.yy == k.yy && c.gridFit == k.gridFit)
            return c.context;
    if (gText.contexts.size() >= kMaxCachedContexts) gText.clear();
    PangoContext* context = pango_font_map_create_context(fontMap());
    if (!context) return nullptr;
    // Pango rounds each glyph's advance to a whole device pixel by default, which makes
    // small text several percent wider than the font's own advances (and than Windows).
    pango_context_set_round_glyph_positions(context, FALSE);
    cairo_font_options_t* o = makeFontOptions(k.gridFit);
    pango_cairo_context_set_font_options(context, o);
    cairo_font_options_destroy(o);
    pango_cairo_update_context(s->cr, context);  // the transform this context shapes for
    gText.contexts.push_back({k.xx, k.yx, k.xy, k.yy, k.gridFit, context});
    return context;
}

// Lays the text out in the box as GDI+ would: a box with a width wraps (words first),
// a zero-size box is one line. The layout stays owned by the cache.
PangoLayout* prepareLayout(Surface* s, const std::u16string& text, const Font* font, RectF box,
                           const TextFormat* format, bool dropTrailingSpaces) {
    LayoutKey key;
    key.text = wideToUtf8(text);
    if (dropTrailingSpaces) {
        while (!key.text.empty() && key.text.back() == ' ') key.text.pop_back();
    }
    const uint32_t flags = format ? format->flags : 0;
    key.font = font->id;
    if (box.width > 0 && !(flags & kFormatNoWrap)) key.width = static_cast<int>(std::lround(box.width * PANGO_SCALE));
    cairo_matrix_t m;
    cairo_get_matrix(s->cr, &m);
    key.xx = m.xx;
    key.yx = m.yx;
    key.xy = m.xy;
    key.yy = m.yy;
    key.gridFit = s->modes.gridFit;

    auto it = gText.layouts.find(key);
    if (it != gText.layouts.end()) return it->second;

    PangoContext* context = contextFor(s, key);
    if (!context) return nullptr;
    PangoLayout* layout = pango_layout_new(context);
    if (!layout) return nullptr;
    pango_layout_set_font_description(layout, font->desc.get());
    pango_layout_set_text(layout, key.text.data(), static_cast<int>(key.text.size()));
    pango_layout_set_width(layout, key.width);
    if (key.width >= 0) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    if (gText.layouts.size() >= kMaxCachedLayouts) {
        for (auto& [k, l] : gText.layouts) g_object_unref(l);
        gText.layouts.clear();
    }
    gText.layouts.emplace(std::move(key), layout);
    return layout;
}

// A surface on a context of its own; borrowed: a long-lived context (the back buffer's)
// whose state is put back when the surface closes.
Surface* wrapContext(CairoContext cr, bool borrowed) {
    if (!cr || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    auto* s = new (std::nothrow) Surface;
    if (!s) return nullptr;
    s->cr = cr.release();
    s->ownsState = borrowed;
    if (borrowed) {
        // A fresh surface on a long-lived context: no transform, no clip.
        cairo_save(s->cr);
        cairo_identity_matrix(s->cr);
        cairo_reset_clip(s->cr);
    }
    cairo_set_fill_rule(s->cr, CAIRO_FILL_RULE_EVEN_ODD);  // GDI+'s Alternate
    cairo_set_antialias(s->cr, CAIRO_ANTIALIAS_NONE);      // until smoothing is asked for
    return s;
}

}  // namespace

// ---- Start and stop. ----

// The font map; pango sets fontconfig up beside it on a thread of its own (some 10 ms of
// reading its configuration and caches), which the making of the fonts then waits for.
bool startGraphics() { return fontMap() != nullptr; }

void stopGraphics() {
    gText.clear();
    if (gFontMap) {
        g_object_unref(gFontMap);
        gFontMap = nullptr;
    }
}

// ---- Paths. ----

Path createPath() { return Path(new (std::nothrow) PathData); }
void deletePath(PathData* path) { delete path; }

void addPathArc(PathData* path, float x, float y, float w, float h, float startDeg, float sweepDeg) {
    if (path) path->elements.push_back({PathData::Op::Arc, x, y, w, h, startDeg, sweepDeg});
}

void addPathLine(PathData* path, float x1, float y1, float x2, float y2) {
    if (path) path->elements.push_back({PathData::Op::Line, x1, y1, x2, y2, 0, 0});
}

void closePathFigure(PathData* path) {
    if (path) path->elements.push_back({PathData::Op::Close, 0, 0, 0, 0, 0, 0});
}

// ---- Modes. ----

void setSmoothingAntiAlias(Surface* s) {
    if (!s) return;
    if (printing(s)) fold::mode(s->print, DrawCall::Smoothing);
    cairo_set_antialias(s->cr, CAIRO_ANTIALIAS_GRAY);
}

void setTextAntiAliasGridFit(Surface* s) {
    if (!s) return;
    if (printing(s)) fold::mode(s->print, DrawCall::GridFit);
    s->modes.gridFit = true;
}

// cairo's pixel grid already has the pixel centres at half coordinates, which is what
// GDI+'s Half mode asks for; there is nothing to switch.
void setPixelOffsetHalf(Surface* s) {
    if (s && printing(s)) fold::mode(s->print, DrawCall::PixelOffset);
}

void setInterpolationBicubic(Surface* s) {
    if (!s) return;
    if (printing(s)) fold::mode(s->print, DrawCall::Bicubic);
    s->modes.bicubic = true;
}

// ---- Transform and state. ----

void translateWorld(Surface* s, float dx, float dy) {
    if (!s) return;
    if (printing(s)) fold::translate(s->print, dx, dy);
    cairo_translate(s->cr, dx, dy);
}

void scaleWorld(Surface* s, float sx, float sy) {
    if (!s || sx == 0 || sy == 0) return;
    if (printing(s)) fold::scale(s->print, sx, sy);
    cairo_scale(s->cr, sx, sy);
}

uint32_t saveState(Surface* s) {
    if (!s) return 0;
    if (printing(s)) fold::save(s->print);
    cairo_save(s->cr);
    s->saved.push_back({s->clip, s->modes});
    return static_cast<uint32_t>(s->saved.size());
}

void restoreState(Surface* s, uint32_t saved) {
    if (!s || saved == 0) return;
    if (printing(s)) fold::restore(s->print, saved);
    while (s->saved.size() >= saved) {
        cairo_restore(s->cr);
        s->clip = std::move(s->saved.back().clip);
        s->modes = s->saved.back().modes;
        s->saved.pop_back();
    }
}

// ---- Clip. ----

void setClipRect(Surface* s, RectF r, ClipMode mode) {
    if (!s) return;
    if (printing(s)) fold::clipRect(s->print, r, mode);
    if (mode == ClipMode::Replace) {
        cairo_reset_clip(s->cr);
        s->clip.clear();
    }
    cairo_new_path(s->cr);
    cairo_rectangle(s->cr, r.x, r.y, r.width, r.height);
    clipToCurrentPath(s);
}

KeptClip getClip(Surface* s) {
    if (!s) return {};
    KeptClip c(new (std::nothrow) ClipData);
    if (c) c->figures = s->clip;
    return c;
}

void intersectClipPath(Surface* s, const PathData* path) {
    if (!s || !path) return;
    if (printing(s)) {
        fold::clipPath(s->print);
        foldPath(s, path);
    }
    cairo_new_path(s->cr);
    appendPath(s->cr, path);
    clipToCurrentPath(s);
}

void setClip(Surface* s, const ClipData* clip) {
    if (!s || !clip) return;
    if (printing(s)) {
        fold::clip(s->print);
        // The figures as they lie in device space.
        s->print.add(clip->figures.size());
        for (const auto& f : clip->figures) {
            if (!f) continue;
            for (int i = 0; i < f->num_data; ++i) {
                s->print.add(f->data[i].point.x);
                s->print.add(f->data[i].point.y);
            }
        }
    }
    applyClip(s, clip->figures);
}

void deleteClip(ClipData* clip) { delete clip; }

// ---- Filling and drawing. ----

void fillRect(Surface* s, const Brush& b, RectF r) {
    if (!s) return;
    if (printing(s)) return fold::fillRect(s->print, b, r);
    if (!setSource(s->cr, b)) return;
    cairo_new_path(s->cr);
    cairo_rectangle(s->cr, r.x, r.y, r.width, r.height);
    cairo_fill(s->cr);
}

void fillRectI(Surface* s, const Brush& b, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (s && printing(s)) return fold::fillRectI(s->print, b, x, y, w, h);
    fillRect(s, b, {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)});
}

void fillEllipse(Surface* s, const Brush& b, RectF r) {
    if (!s) return;
    if (printing(s)) return fold::fillEllipse(s->print, b, r);
    if (r.width <= 0 || r.height <= 0 || !setSource(s->cr, b)) return;
    cairo_new_path(s->cr);
    cairo_save(s->cr);
    cairo_translate(s->cr, r.x + r.width / 2.0, r.y + r.height / 2.0);
    cairo_scale(s->cr, r.width / 2.0, r.height / 2.0);
    cairo_arc(s->cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(s->cr);
    cairo_fill(s->cr);
}

void fillPolygon(Surface* s, const Brush& b, const PointF* points, size_t count) {
    if (!s) return;
    if (printing(s)) return fold::fillPolygon(s->print, b, points, count);
    if (count < 3 || !setSource(s->cr, b)) return;
    cairo_new_path(s->cr);
    cairo_move_to(s->cr, points[0].x, points[0].y);
    for (size_t i = 1; i < count; ++i) cairo_line_to(s->cr, points[i].x, points[i].y);
    cairo_close_path(s->cr);
    cairo_fill(s->cr);
}

void fillPath(Surface* s, const Brush& b, const PathData* path) {
    if (!s) return;
    if (printing(s)) {
        fold::fillPath(s->print, b);
        return foldPath(s, path);
    }
    if (!path || !setSource(s->cr, b)) return;
    cairo_new_path(s->cr);
    appendPath(s->cr, path);
    cairo_fill(s->cr);
}

void drawLine(Surface* s, const Pen& p, PointF a, PointF b) {
    if (!s) return;
    if (printing(s)) return fold::line(s->print, p, a, b);
    setPen(s->cr, p);
    cairo_new_path(s->cr);
    cairo_move_to(s->cr, a.x, a.y);
    cairo_line_to(s->cr, b.x, b.y);
    cairo_stroke(s->cr);
}

void drawLines(Surface* s, const Pen& p, const PointF* points, size_t count) {
    if (!s) return;
    if (printing(s)) return fold::lines(s->print, p, points, count);
    if (count < 2) return;
    setPen(s->cr, p);
    cairo_new_path(s->cr);
    cairo_move_to(s->cr, points[0].x, points[0].y);
    for (size_t i = 1; i < count; ++i) cairo_line_to(s->cr, points[i].x, points[i].y);
    cairo_stroke(s->cr);
}

void drawRect(Surface* s, const Pen& p, RectF r) {
    if (!s) return;
    if (printing(s)) return fold::rect(s->print, p, r);
    setPen(s->cr, p);
    cairo_new_path(s->cr);
    cairo_rectangle(s->cr, r.x, r.y, r.width, r.height);
    cairo_stroke(s->cr);
}

void drawPath(Surface* s, const Pen& p, const PathData* path) {
    if (!s) return;
    if (printing(s)) {
        fold::strokePath(s->print, p);
        return foldPath(s, path);
    }
    if (!path) return;
    setPen(s->cr, p);
    cairo_new_path(s->cr);
    appendPath(s->cr, path);
    cairo_stroke(s->cr);
}

// ---- Fonts. ----

namespace {

using FcPatternHandle = Owned<FcPattern*, FcPatternDestroy>;

// pango sets fontconfig up on a thread of its own as soon as a font map exists. Asking
// fontconfig directly meanwhile would set it up a second time beside it: both would scan
// the fonts and write their caches at once (with "No writable cache directories" on the
// console when the cache folder is new). pango's font map answers once it is done.
void awaitFontconfig() {
    PangoFontMap* map = fontMap();
    if (map && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(map));
}

bool familyInstalled(const char* name) {
    const FcPatternHandle pattern(FcPatternCreate());
    if (!pattern) return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    const Owned<FcObjectSet*, FcObjectSetDestroy> objects(FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
    const Owned<FcFontSet*, FcFontSetDestroy> set(objects ? FcFontList(nullptr, pattern.get(), objects.get())
                                                          : nullptr);
    return set && set->nfont > 0;
}

}  // namespace

FontFamilyHandle createFontFamily(const std::u16string& name) {
    const std::string utf8 = wideToUtf8(name);
    if (utf8.empty()) return {};
    awaitFontconfig();
    // The family itself, then the metric-compatible families that fontconfig's rules bind
    // to it strongly (Liberation Sans for Arial). Weak aliases are mere look-alikes.
    std::vector<std::string> candidates{utf8};
    if (const FcPatternHandle pattern{FcPatternCreate()}) {
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
        if (FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) {
            FcValue value;
            FcValueBinding binding;
            for (int i = 0;
                 FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
                if (binding == FcValueBindingWeak || value.type != FcTypeString) continue;
                candidates.emplace_back(reinterpret_cast<const char*>(value.u.s));
            }
        }
    }
    for (const auto& c : candidates) {
        if (familyInstalled(c.c_str())) {
            FontFamilyHandle f(new (std::nothrow) FontFamily);
            if (f) f->name = c;
            return f;
        }
    }
    return {};
}

FontFamily* genericSansSerifFamily() {
    awaitFontconfig();
    const FcPatternHandle pattern(FcPatternCreate());
    if (!pattern) return nullptr;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const FcPatternHandle match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch) return nullptr;
    auto* family = new (std::nothrow) FontFamily;  // kept by the caller for the process
    if (family) family->name = reinterpret_cast<const char*>(name);
    return family;
}

void deleteFontFamily(FontFamily* family) { delete family; }

FontHandle createFont(const FontFamily* family, float emSize) {
    FontHandle font(new (std::nothrow) Font);
    if (!font) return {};
    if (!family || !(emSize > 0)) return font;  // a failed creation: draws nothing
    font->desc.reset(pango_font_description_new());
    if (!font->desc) return font;
    font->id = gNextFontId++;
    font->family = family->name;
    font->emSize = emSize;
    PangoFontDescription* desc = font->desc.get();
    pango_font_description_set_family(desc, family->name.c_str());
    pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
    pango_font_description_set_weight(desc, PANGO_WEIGHT_NORMAL);
    // Em size in pixels (device units of the surface, before the world transform).
    pango_font_description_set_absolute_size(desc, emSize * PANGO_SCALE);
    font->ok = true;
    return font;
}

bool fontOk(const Font* font) { return font && font->ok; }

void deleteFont(Font* font) { delete font; }

std::u16string fontFamilyName(const Font* font) { return font ? utf8ToWide(font->family) : std::u16string(); }

namespace {

// Segoe UI (and its Semibold): the line box is usWinAscent 2210 + usWinDescent 514 of
// 2048 units, its capitals 1434 tall; GDI+ puts the baseline 2210 units below the top.
constexpr double kSegoeAscent = 2210.0 / 2048;
constexpr double kSegoeCapHeight = 1434.0 / 2048;

// The middle of the font's capitals below the top of its line, in the font's pixels:
// the ink of an "H" laid out as every text is, without the world's transform.
double capitalsMiddle(const Font* font) {
    const Owned<PangoContext*, g_object_unref> context(pango_font_map_create_context(fontMap()));
    if (!context) return -1;
    cairo_font_options_t* o = makeFontOptions(false);
    pango_cairo_context_set_font_options(context.get(), o);
    cairo_font_options_destroy(o);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    const Owned<PangoLayout*, g_object_unref> layout(pango_layout_new(context.get()));
    if (!layout) return -1;
    pango_layout_set_font_description(layout.get(), font->desc.get());
    pango_layout_set_text(layout.get(), "H", 1);
    PangoRectangle ink;
    pango_layout_get_extents(layout.get(), &ink, nullptr);
    if (ink.height <= 0) return -1;
    return (ink.y + ink.height / 2.0) / PANGO_SCALE;
}

}  // namespace

float labelDrop(const Font* font) {
    if (!fontOk(font) || font->family.rfind("Segoe UI", 0) == 0) return 0;
    if (font->labelDrop == -1e9f) {
        const double middle = capitalsMiddle(font);
        font->labelDrop =
            middle < 0 ? 0.0f : static_cast<float>(font->emSize * (kSegoeAscent - kSegoeCapHeight / 2) - middle);
    }
    return font->labelDrop;
}

// ---- String formats. ----

TextFormatHandle cloneGenericTypographicFormat() {
    TextFormatHandle f(new (std::nothrow) TextFormat);
    if (f) f->flags = kFormatNoFitBlackBox | kFormatLineLimit | kFormatNoClip;
    return f;
}

TextFormatHandle createStringFormat(uint32_t flags) {
    TextFormatHandle f(new (std::nothrow) TextFormat);
    if (f) f->flags = flags;
    return f;
}

uint32_t stringFormatFlags(const TextFormat* f) { return f ? f->flags : 0; }

void setStringFormatFlags(TextFormat* f, uint32_t flags) {
    if (f) f->flags = flags;
}

void deleteStringFormat(TextFormat* f) { delete f; }

// ---- Text. ----

void drawString(Surface* s, const std::u16string& text, const Font* font, const Brush& b, RectF layoutBox,
                const TextFormat* format) {
    if (!s) return;
    if (printing(s))
        return fold::text(s->print, text, font, font ? font->id : 0, b, layoutBox, stringFormatFlags(format));
    if (!fontOk(font) || text.empty()) return;
    PangoLayout* layout = prepareLayout(s, text, font, layoutBox, format, false);
    if (!layout) return;
    const uint32_t flags = format ? format->flags : 0;
    const bool clip = layoutBox.width > 0 && layoutBox.height > 0 && !(flags & kFormatNoClip);
    cairo_save(s->cr);
    if (clip) {
        cairo_new_path(s->cr);
        cairo_rectangle(s->cr, layoutBox.x, layoutBox.y, layoutBox.width, layoutBox.height);
        cairo_clip(s->cr);
    }
    if (setSource(s->cr, b)) {
        cairo_new_path(s->cr);
        cairo_move_to(s->cr, layoutBox.x, layoutBox.y);
        pango_cairo_show_layout(s->cr, layout);
    }
    cairo_restore(s->cr);
}

bool measureString(Surface* s, const std::u16string& text, const Font* font, RectF layoutBox,
                   const TextFormat* format, RectF& bounds) {
    bounds = {layoutBox.x, layoutBox.y, 0, 0};
    if (!s || !fontOk(font)) return false;
    if (text.empty()) return true;
    const uint32_t flags = format ? format->flags : 0;
    PangoLayout* layout = prepareLayout(s, text, font, layoutBox, format, !(flags & kFormatMeasureTrailingSpaces));
    if (!layout) return false;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    bounds.width = static_cast<float>(logical.width) / PANGO_SCALE;
    bounds.height = static_cast<float>(logical.height) / PANGO_SCALE;
    // Like GDI+, a box with a height bounds the measure too: text that runs past the box's
    // foot measures as tall as the box.
    if (layoutBox.width > 0 && layoutBox.height > 0) bounds.height = std::min(bounds.height, layoutBox.height);
    return true;
}

// ---- Bitmaps. ----

namespace {

// An image around a fresh surface; empty when the surface failed or no entry fits.
ImageHandle imageOf(CairoSurface surface) {
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    ImageHandle image(new (std::nothrow) Image);
    if (image) image->surface = std::move(surface);
    return image;
}

// libjpeg reports a broken stream through error_exit, which must not return.
struct JpegError {
    jpeg_error_mgr manager;  // first, so that info->err points at the whole
    std::jmp_buf escape;
    bool warned = false;
};

[[noreturn]] void leaveJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1); }
// Nothing on the console. A warning (a stream cut short, say, which libjpeg fills up with
// grey) makes the picture as bad as an error does.
void noteJpeg(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<JpegError*>(info->err)->warned = true;
}

// A JPEG decoded by libjpeg straight into cairo's ARGB (its B, G, R, A bytes in memory),
// with the decoder's own defaults, as gdk-pixbuf's JPEG loader decodes it: the same
// pixels, without gdk-pixbuf's loader modules, its RGB copy and a conversion on the way
// to the first frame. Null when libjpeg does not take the stream whole (the caller then
// asks gdk-pixbuf). Nothing here may need a destructor: a broken stream jumps back to
// setjmp.
cairo_surface_t* decodeJpeg(const uint8_t* data, size_t size) {
    jpeg_decompress_struct info;
    JpegError error;
    cairo_surface_t* volatile surface = nullptr;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveJpeg;
    error.manager.emit_message = noteJpeg;
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB &&
         info.jpeg_color_space != JCS_GRAYSCALE)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(info.output_width),
                                         static_cast<int>(info.output_height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rows + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (error.warned) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace

ImageHandle decodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0) return {};
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {  // a JPEG
        if (cairo_surface_t* jpeg = decodeJpeg(data, size)) return imageOf(CairoSurface(jpeg));
    }
    // The loader owns the pixbuf it makes.
    const Owned<GdkPixbufLoader*, g_object_unref> loader(gdk_pixbuf_loader_new());
    if (!loader) return {};
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), data, size, &error);
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
    ok = gdk_pixbuf_loader_close(loader.get(), &error) && ok;
    if (error) g_error_free(error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return {};
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != 3 && channels != 4) return {};
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(surface.get());
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    unsigned char* dst = cairo_image_surface_get_data(surface.get());
    const int dstride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        const guchar* sp = src + static_cast<size_t>(y) * rowstride;
        auto* dp = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstride);
        for (int x = 0; x < w; ++x, sp += channels) {
            const uint32_t a = alpha ? sp[3] : 255;
            const uint32_t r = sp[0] * a / 255, g = sp[1] * a / 255, bl = sp[2] * a / 255;
            dp[x] = (a << 24) | (r << 16) | (g << 8) | bl;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return imageOf(std::move(surface));
}

ImageHandle createBitmap(int32_t width, int32_t height, PixelFormat) {
    // cairo keeps every ARGB surface premultiplied; the PNG writer un-premultiplies.
    if (width <= 0 || height <= 0) return {};
    return imageOf(CairoSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)));
}

SizeI imageSize(const Image* image) {
    if (!image) return {};
    return {cairo_image_surface_get_width(image->surface.get()), cairo_image_surface_get_height(image->surface.get())};
}

void disposeImage(Image* image) { delete image; }

namespace {

constexpr unsigned kMaxImageThreads = 8;
std::atomic<unsigned> gImageThreadsForTests{0};

// A scaled picture drawn with the bicubic filter costs about the same for any size (it is
// the filter's width that counts), some 200 ms for the launcher's background: that is
// spread over a few threads, each drawing some rows. cairo turns the pattern's matrix into
// pixman's fixed-point one around the centre of what the drawing covers, so each thread
// clips to two bands that lie mirrored about that centre: what it covers then has the same
// centre, its pixels come out exactly as in one drawing, and the bands of all threads
// together are the whole. Each thread has cairo surfaces of its own over the same pixels,
// so nothing of cairo's is shared between them; they write disjoint rows.
struct Bands {
    cairo_format_t format;
    unsigned char* data;
    int width, height, stride;
    cairo_format_t sourceFormat;
    unsigned char* sourceData;
    int sourceWidth, sourceHeight, sourceStride;
    cairo_matrix_t matrix;  // the pattern's
    cairo_antialias_t antialias;
    cairo_operator_t op;
    cairo_fill_rule_t fillRule;
    RectF dest;
    cairo_rectangle_int_t clip;  // the one rectangle the drawing covers
    unsigned count;

    // Band k of count: rows [top, bottom) from the clip's top and the same from its foot.
    void draw(unsigned k) const {
        const int half = (clip.height + 1) / 2;
        const int top = static_cast<int>(static_cast<int64_t>(half) * k / count);
        const int bottom = static_cast<int>(static_cast<int64_t>(half) * (k + 1) / count);
        if (bottom <= top) return;
        const CairoSurface target(cairo_image_surface_create_for_data(data, format, width, height, stride));
        const CairoSurface source(
            cairo_image_surface_create_for_data(sourceData, sourceFormat, sourceWidth, sourceHeight, sourceStride));
        const CairoContext cr(cairo_create(target.get()));
        const CairoPattern p(cairo_pattern_create_for_surface(source.get()));
        cairo_set_antialias(cr.get(), antialias);
        cairo_set_operator(cr.get(), op);
        // The two bands share the middle row when the rows are odd in number: it must
        // count once, so the clip is taken with the winding rule.
        cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
        cairo_rectangle(cr.get(), clip.x, clip.y + top, clip.width, bottom - top);
        cairo_rectangle(cr.get(), clip.x, clip.y + clip.height - bottom, clip.width, bottom - top);
        cairo_clip(cr.get());
        cairo_set_fill_rule(cr.get(), fillRule);
        cairo_pattern_set_matrix(p.get(), &matrix);
        cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REFLECT);
        cairo_pattern_set_filter(p.get(), CAIRO_FILTER_BEST);
        cairo_set_source(cr.get(), p.get());
        cairo_new_path(cr.get());
        cairo_rectangle(cr.get(), dest.x, dest.y, dest.width, dest.height);
        cairo_fill(cr.get());  // a failure leaves the band out, as any failed drawing
    }
};

unsigned imageThreads() {
    const unsigned n = gImageThreadsForTests.load();
    if (n) return n;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxImageThreads);
}

// Draws the picture in bands when that gives the very pixels of one drawing: an image
// surface without a transform, clipped to one pixel-aligned rectangle that the picture
// covers. False: draw it in one go.
bool drawImageInBands(Surface* s, const Image* image, const cairo_matrix_t& m, RectF dest) {
    cairo_surface_t* target = cairo_get_target(s->cr);
    cairo_surface_t* picture = image->surface.get();
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    cairo_matrix_t ctm;
    cairo_get_matrix(s->cr, &ctm);
    double ox = 0, oy = 0, dsx = 1, dsy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &dsx, &dsy);
    if (ctm.xx != 1 || ctm.yx != 0 || ctm.xy != 0 || ctm.yy != 1 || ctm.x0 != 0 || ctm.y0 != 0 || ox != 0 ||
        oy != 0 || dsx != 1 || dsy != 1)
        return false;
    Bands b{};
    b.width = cairo_image_surface_get_width(target);
    b.height = cairo_image_surface_get_height(target);
    const Owned<cairo_rectangle_list_t*, cairo_rectangle_list_destroy> rects(cairo_copy_clip_rectangle_list(s->cr));
    bool oneRect = rects->status == CAIRO_STATUS_SUCCESS && rects->num_rectangles == 1;
    if (oneRect) {
        const cairo_rectangle_t& r = rects->rectangles[0];
        oneRect = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) &&
                  r.height == std::floor(r.height) && r.x >= 0 && r.y >= 0 && r.x + r.width <= b.width &&
                  r.y + r.height <= b.height;
        b.clip = {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
    }
    // The clip is all the drawing covers when the picture's rectangle, rounded out to
    // whole pixels, holds it.
    if (!oneRect || std::floor(dest.x) > b.clip.x || std::floor(dest.y) > b.clip.y ||
        std::ceil(static_cast<double>(dest.x) + dest.width) < b.clip.x + b.clip.width ||
        std::ceil(static_cast<double>(dest.y) + dest.height) < b.clip.y + b.clip.height)
        return false;
    constexpr int kRowsPerBand = 32;
    b.count = std::min<unsigned>(imageThreads(), static_cast<unsigned>(b.clip.height / kRowsPerBand));
    if (b.count < 2 || static_cast<int64_t>(b.clip.width) * b.clip.height < 65536) return false;

    cairo_surface_flush(target);
    cairo_surface_flush(picture);
    b.format = cairo_image_surface_get_format(target);
    b.data = cairo_image_surface_get_data(target);
    b.stride = cairo_image_surface_get_stride(target);
    b.sourceFormat = cairo_image_surface_get_format(picture);
    b.sourceData = cairo_image_surface_get_data(picture);
    b.sourceWidth = cairo_image_surface_get_width(picture);
    b.sourceHeight = cairo_image_surface_get_height(picture);
    b.sourceStride = cairo_image_surface_get_stride(picture);
    if (!b.data || !b.sourceData) return false;
    b.matrix = m;
    b.antialias = cairo_get_antialias(s->cr);
    b.op = cairo_get_operator(s->cr);
    b.fillRule = cairo_get_fill_rule(s->cr);
    b.dest = dest;

    std::vector<std::thread> threads;
    unsigned next = 1;  // band 0 is this thread's
    try {
        threads.reserve(b.count - 1);
        for (; next < b.count; ++next) threads.emplace_back([&b, k = next] { b.draw(k); });
    } catch (...) {  // fewer threads, or none: this one draws the bands left over
    }
    b.draw(0);
    for (unsigned k = next; k < b.count; ++k) b.draw(k);
    for (std::thread& t : threads) t.join();
    cairo_surface_mark_dirty(target);  // drawn to behind its back
    return true;
}

}  // namespace

void setImageThreadsForTests(unsigned threads) { gImageThreadsForTests.store(threads); }

void drawImage(Surface* s, const Image* image, int32_t sx, int32_t sy, int32_t sw, int32_t sh, RectF dest) {
    if (!s) return;
    if (printing(s)) return fold::image(s->print, image, sx, sy, sw, sh, dest);
    if (!image || sw <= 0 || sh <= 0 || !(dest.width > 0) || !(dest.height > 0)) return;
    // Pattern space = source pixels: user point -> (u - dest) * source/dest + source origin.
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, sx, sy);
    cairo_matrix_scale(&m, sw / static_cast<double>(dest.width), sh / static_cast<double>(dest.height));
    cairo_matrix_translate(&m, -dest.x, -dest.y);
    if (s->modes.bicubic && drawImageInBands(s, image, m, dest)) return;
    const CairoPattern p(cairo_pattern_create_for_surface(image->surface.get()));
    if (cairo_pattern_status(p.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_pattern_set_matrix(p.get(), &m);
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REFLECT);  // mirrored edges, no dark seam
    cairo_pattern_set_filter(p.get(), s->modes.bicubic ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD);
    cairo_save(s->cr);
    cairo_set_source(s->cr, p.get());
    cairo_new_path(s->cr);
    cairo_rectangle(s->cr, dest.x, dest.y, dest.width, dest.height);
    cairo_fill(s->cr);
    cairo_restore(s->cr);
}

CachedImageHandle createCachedImage(const Image* image, Surface* target) {
    if (!image || !target) return {};
    const SizeI size = imageSize(image);
    // A surface of the target's own kind (an X pixmap under X11), so copies are cheap.
    CairoSurface surface(cairo_surface_create_similar(cairo_get_target(target->cr), CAIRO_CONTENT_COLOR_ALPHA,
                                                      size.width, size.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    {
        const CairoContext cr(cairo_create(surface.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), image->surface.get(), 0, 0);
        cairo_paint(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return {};
    }
    CachedImageHandle cached(new (std::nothrow) CachedImage);
    if (!cached) return {};
    cached->surface = std::move(surface);
    cached->width = size.width;
    cached->height = size.height;
    return cached;
}

void drawCachedImage(Surface* s, const CachedImage* cached, int32_t x, int32_t y) {
    if (!s) return;
    if (printing(s)) return fold::cached(s->print, cached, x, y);
    if (!cached) return;
    cairo_save(s->cr);
    cairo_identity_matrix(s->cr);  // device pixels, unscaled
    cairo_set_operator(s->cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(s->cr, cached->surface.get(), x, y);
    cairo_new_path(s->cr);
    cairo_rectangle(s->cr, x, y, cached->width, cached->height);
    cairo_fill(s->cr);
    cairo_restore(s->cr);
}

void deleteCachedImage(CachedImage* cached) { delete cached; }

// ---- Surfaces. ----

SurfaceHandle openImageSurface(Image* image) {
    if (!image) return {};
    return SurfaceHandle(wrapContext(CairoContext(cairo_create(image->surface.get())), false));
}

SurfaceHandle openBackBufferSurface(NativeHandle dc) {
    if (!dc) return {};
    // A reference of its own: the back buffer keeps the context.
    return SurfaceHandle(wrapContext(CairoContext(cairo_reference(static_cast<cairo_t*>(dc))), true));
}

SurfaceHandle openFingerprintSurface(NativeHandle dc) {
    SurfaceHandle s = openBackBufferSurface(dc);
    if (s) s->printing = true;
    return s;
}

uint64_t surfaceFingerprint(const Surface* s) { return s ? s->print.value() : 0; }

void closeSurface(Surface* s) {
    if (!s) return;
    if (s->ownsState) {
        while (!s->saved.empty()) {
            cairo_restore(s->cr);
            s->saved.pop_back();
        }
        cairo_restore(s->cr);
    }
    if (!s->printing) cairo_surface_flush(cairo_get_target(s->cr));
    cairo_destroy(s->cr);
    delete s;
}

// ---- Back buffer. ----

bool createBackBuffer(NativeHandle window, int32_t width, int32_t height, BackBufferDC& dc,
                      BackBufferBitmap& bitmap) {
    dc.reset();
    bitmap.reset();
    if (!window || width <= 0 || height <= 0) return false;
    cairo_surface_t* target = cairo_get_target(static_cast<cairo_t*>(window));
    CairoSurface surface(cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    CairoContext cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    dc.reset(cr.release());
    bitmap.reset(surface.release());
    return true;
}

void releaseBackBufferDC(NativeHandle dc) { cairo_destroy(static_cast<cairo_t*>(dc)); }

void releaseBackBufferBitmap(NativeHandle bitmap) { cairo_surface_destroy(static_cast<cairo_surface_t*>(bitmap)); }

bool copyBackBuffer(NativeHandle from, NativeHandle to, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!from || !to || width <= 0 || height <= 0) return false;
    auto* cr = static_cast<cairo_t*>(to);
    cairo_surface_t* source = cairo_get_target(static_cast<cairo_t*>(from));
    cairo_surface_flush(source);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_reset_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_flush(cairo_get_target(cr));
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

void copyToWindow(NativeHandle window, NativeHandle dc, int32_t width, int32_t height) {
    if (!window || !dc) return;
    auto* cr = static_cast<cairo_t*>(window);
    cairo_surface_t* buffer = cairo_get_target(static_cast<cairo_t*>(dc));
    cairo_surface_flush(buffer);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, buffer, 0, 0);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---- PNG export. ----

std::vector<ImageEncoder> imageEncoders() {
    std::vector<ImageEncoder> list;
#if CAIRO_HAS_PNG_FUNCTIONS
    list.push_back({u"image/png", {}});
#endif
    return list;
}

bool saveImage(Image* image, const std::u16string& path, const ImageEncoder& encoder) {
    if (!image || encoder.mimeType != u"image/png" || path.empty()) return false;
#if CAIRO_HAS_PNG_FUNCTIONS
    cairo_surface_flush(image->surface.get());
    return cairo_surface_write_to_png(image->surface.get(), posix::wideToOs(path).c_str()) == CAIRO_STATUS_SUCCESS;
#else
    return false;
#endif
}

uint32_t imagePixel(Image* image, int32_t x, int32_t y) {
    if (!image) return 0;
    const SizeI size = imageSize(image);
    if (x < 0 || y < 0 || x >= size.width || y >= size.height) return 0;
    cairo_surface_flush(image->surface.get());
    const unsigned char* data = cairo_image_surface_get_data(image->surface.get());
    const int stride = cairo_image_surface_get_stride(image->surface.get());
    const uint32_t p = *reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride + x * 4);
    const uint32_t a = p >> 24;
    if (a == 0) return 0;
    auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

}  // namespace platform
