// Draws the launcher's background picture: an old-town street in the evening with a red
// city bus waiting at a stop. Deterministic: the same program writes the same picture.
// Usage: wendlorf-make-background OUT.jpg   (1400 x 1421, JPEG quality 92)
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 1421;
constexpr double kHorizon = 780;  // eye level
constexpr double kVanishX = 640;

// Small fixed-seed generator, so that windows and stars land in the same places.
struct Rng {
    uint32_t s = 0x5EED1234u;
    double next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s & 0xFFFFFF) / double(0x1000000);
    }
    double range(double a, double b) { return a + (b - a) * next(); }
};

void rgb(cairo_t* cr, uint32_t c, double a = 1) {
    cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, a);
}

void stop(cairo_pattern_t* p, double o, uint32_t c, double a = 1) {
    cairo_pattern_add_color_stop_rgba(p, o, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                                      a);
}

void glow(cairo_t* cr, double x, double y, double r, uint32_t c, double a) {
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, r);
    stop(p, 0, c, a);
    stop(p, 0.35, c, a * 0.35);
    stop(p, 1, c, 0);
    cairo_set_source(cr, p);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void sky(cairo_t* cr, Rng& rng) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, kHorizon + 60);
    stop(p, 0.0, 0x141c38);
    stop(p, 0.35, 0x2c3565);
    stop(p, 0.62, 0x7a4f78);
    stop(p, 0.82, 0xd9786a);
    stop(p, 1.0, 0xf6b36f);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, kWidth, kHorizon + 60);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    for (int i = 0; i < 90; ++i) {
        const double x = rng.range(0, kWidth), y = rng.range(0, 380);
        rgb(cr, 0xffffff, rng.range(0.25, 0.8) * (1 - y / 420));
        cairo_arc(cr, x, y, rng.range(0.6, 1.6), 0, 2 * M_PI);
        cairo_fill(cr);
    }
    glow(cr, kVanishX + 40, kHorizon - 10, 520, 0xffc27a, 0.55);
    // Thin evening clouds.
    for (int i = 0; i < 7; ++i) {
        const double y = rng.range(420, 700), x = rng.range(-200, kWidth), w = rng.range(260, 620);
        cairo_save(cr);
        cairo_translate(cr, x + w / 2, y);
        cairo_scale(cr, w / 2, rng.range(7, 16));
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);
        rgb(cr, 0xf0a08a, 0.22);
        cairo_fill(cr);
    }
}

// A row of gabled old-town houses between the screen edge and the vanishing point.
void houses(cairo_t* cr, Rng& rng, bool left) {
    static const uint32_t kWalls[] = {0x5b4a52, 0x6b5148, 0x4e4a5e, 0x735a4c, 0x5e5a66, 0x6a4d4d};
    double x = left ? -20 : kWidth + 20;
    const double end = left ? kVanishX - 150 : kVanishX + 170;
    int n = 0;
    while (left ? x < end : x > end) {
        const double dist = std::fabs(x - kVanishX) / (kWidth / 2.0);  // 1 near, 0 far
        const double w = 60 + 190 * dist;
        const double top = kHorizon - 80 - 520 * dist - rng.range(0, 80) * dist;
        const double base = kHorizon + 330 * dist;
        const double x0 = left ? x : x - w;
        const double gable = w * rng.range(0.35, 0.55);
        cairo_new_path(cr);
        cairo_move_to(cr, x0, base);
        cairo_line_to(cr, x0, top);
        cairo_line_to(cr, x0 + w / 2, top - gable);
        cairo_line_to(cr, x0 + w, top);
        cairo_line_to(cr, x0 + w, base);
        cairo_close_path(cr);
        rgb(cr, kWalls[n % 6]);
        cairo_fill_preserve(cr);
        // Evening light from the street end: the side facing the vanishing point is warmer.
        cairo_pattern_t* shade = cairo_pattern_create_linear(x0, 0, x0 + w, 0);
        stop(shade, 0, left ? 0x000000 : 0xffa060, left ? 0.35 : 0.12);
        stop(shade, 1, left ? 0xffa060 : 0x000000, left ? 0.12 : 0.35);
        cairo_set_source(cr, shade);
        cairo_fill(cr);
        cairo_pattern_destroy(shade);
        // Roof.
        cairo_move_to(cr, x0 - 4, top + 2);
        cairo_line_to(cr, x0 + w / 2, top - gable - 4);
        cairo_line_to(cr, x0 + w + 4, top + 2);
        cairo_set_line_width(cr, 4 + 6 * dist);
        rgb(cr, 0x2a2126);
        cairo_stroke(cr);
        // Windows, many of them lit.
        const int cols = std::max(2, int(w / (38 + 20 * (1 - dist))));
        const int rows = std::max(2, int((base - top - 90 * dist) / (70 * dist + 26)));
        const double cw = w / cols;
        const double rh = (base - top - 60 * dist) / (rows + 1);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const double wx = x0 + c * cw + cw * 0.28, wy = top + 18 * dist + r * rh + rh * 0.3;
                const double ww = cw * 0.44, wh = rh * 0.5;
                const bool lit = rng.next() < 0.55;
                if (lit) {
                    cairo_pattern_t* p = cairo_pattern_create_linear(0, wy, 0, wy + wh);
                    stop(p, 0, 0xffd98a);
                    stop(p, 1, 0xf2a24e);
                    cairo_set_source(cr, p);
                    cairo_rectangle(cr, wx, wy, ww, wh);
                    cairo_fill(cr);
                    cairo_pattern_destroy(p);
                    glow(cr, wx + ww / 2, wy + wh / 2, ww * 1.6, 0xffc070, 0.18);
                } else {
                    rgb(cr, 0x2a2a38);
                    cairo_rectangle(cr, wx, wy, ww, wh);
                    cairo_fill(cr);
                }
                rgb(cr, 0x1c1a20, 0.8);
                cairo_set_line_width(cr, 1 + 1.5 * dist);
                cairo_rectangle(cr, wx, wy, ww, wh);
                cairo_stroke(cr);
            }
        }
        // Shop front at street level with a warm window.
        if (dist > 0.35) {
            const double sy = base - 150 * dist, sh = 110 * dist;
            rgb(cr, 0xffcf8a, 0.85);
            cairo_rectangle(cr, x0 + w * 0.12, sy, w * 0.76, sh);
            cairo_fill(cr);
            rgb(cr, 0x8a2f2a);
            cairo_rectangle(cr, x0 + w * 0.08, sy - 22 * dist, w * 0.84, 18 * dist);
            cairo_fill(cr);
        }
        x += left ? w - 2 : -(w - 2);
        ++n;
    }
}

void street(cairo_t* cr) {
    // Road surface in perspective, with the warm sky mirrored faintly on the asphalt.
    cairo_new_path(cr);
    cairo_move_to(cr, kVanishX - 40, kHorizon);
    cairo_line_to(cr, kVanishX + 60, kHorizon);
    cairo_line_to(cr, kWidth + 300, kHeight);
    cairo_line_to(cr, -500, kHeight);
    cairo_close_path(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, kHorizon, 0, kHeight);
    stop(p, 0, 0x8a6a6a);
    stop(p, 0.25, 0x4a4248);
    stop(p, 1, 0x232228);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    // Sidewalks and curbs on both sides.
    for (int side = -1; side <= 1; side += 2) {
        const double nearX = side < 0 ? -500 : kWidth + 300;
        const double farX = side < 0 ? kVanishX - 40 : kVanishX + 60;
        const double curbNear = side < 0 ? 60 : 1290;
        cairo_new_path(cr);
        cairo_move_to(cr, farX, kHorizon);
        cairo_line_to(cr, nearX, kHeight);
        cairo_line_to(cr, curbNear, kHeight);
        cairo_close_path(cr);
        rgb(cr, 0x6e6468);
        cairo_fill(cr);
        cairo_move_to(cr, farX, kHorizon);
        cairo_line_to(cr, curbNear, kHeight);
        cairo_set_line_width(cr, 6);
        rgb(cr, 0xb8a8a0);
        cairo_stroke(cr);
    }
    // Dashed centre line.
    for (int i = 0; i < 14; ++i) {
        const double t0 = std::pow(i / 14.0, 2.2), t1 = std::pow((i + 0.5) / 14.0, 2.2);
        const double y0 = kHorizon + (kHeight - kHorizon) * t0, y1 = kHorizon + (kHeight - kHorizon) * t1;
        const double x0 = kVanishX + 10 + (520 - 10) * t0 * 0.2, x1 = kVanishX + 10 + (520 - 10) * t1 * 0.2;
        const double w0 = 1 + 16 * t0, w1 = 1 + 16 * t1;
        cairo_new_path(cr);
        cairo_move_to(cr, x0 - w0, y0);
        cairo_line_to(cr, x0 + w0, y0);
        cairo_line_to(cr, x1 + w1, y1);
        cairo_line_to(cr, x1 - w1, y1);
        cairo_close_path(cr);
        rgb(cr, 0xe8dcc0, 0.75);
        cairo_fill(cr);
    }
}

void streetLamp(cairo_t* cr, double x, double base, double height) {
    const double top = base - height;
    rgb(cr, 0x1e1c22);
    cairo_rectangle(cr, x - height * 0.012, top, height * 0.024, height);
    cairo_fill(cr);
    cairo_move_to(cr, x, top + 4);
    cairo_curve_to(cr, x, top - height * 0.08, x + height * 0.1, top - height * 0.08, x + height * 0.14, top);
    cairo_set_line_width(cr, height * 0.018);
    cairo_stroke(cr);
    glow(cr, x + height * 0.14, top + height * 0.02, height * 0.42, 0xffd08a, 0.55);
    rgb(cr, 0xfff1c8);
    cairo_arc(cr, x + height * 0.14, top + height * 0.02, height * 0.022, 0, 2 * M_PI);
    cairo_fill(cr);
}

void busStop(cairo_t* cr) {
    // Shelter behind the bus on the right sidewalk.
    const double x = 1030, base = 1040;
    rgb(cr, 0x2a2c33);
    cairo_rectangle(cr, x, base - 330, 300, 18);
    cairo_fill(cr);
    rgb(cr, 0x9fb4c8, 0.28);
    cairo_rectangle(cr, x + 10, base - 312, 280, 300);
    cairo_fill(cr);
    rgb(cr, 0x2a2c33);
    for (double px : {x + 6, x + 150, x + 288}) {
        cairo_rectangle(cr, px, base - 320, 8, 320);
        cairo_fill(cr);
    }
    // Lit advertising panel.
    glow(cr, x + 220, base - 170, 140, 0xfff2d0, 0.35);
    rgb(cr, 0xf4ecd8);
    cairo_rectangle(cr, x + 170, base - 270, 100, 200);
    cairo_fill(cr);
    rgb(cr, 0xc96442);
    cairo_rectangle(cr, x + 180, base - 255, 80, 60);
    cairo_fill(cr);
    // Stop sign: yellow disc with a green inner disc and the H.
    const double sx = 1340, sy = 600;
    rgb(cr, 0x969086);
    cairo_rectangle(cr, sx - 5, sy, 10, base + 20 - sy);
    cairo_fill(cr);
    rgb(cr, 0xf0c400);
    cairo_arc(cr, sx, sy, 48, 0, 2 * M_PI);
    cairo_fill(cr);
    rgb(cr, 0x007a44);
    cairo_arc(cr, sx, sy, 36, 0, 2 * M_PI);
    cairo_fill(cr);
    rgb(cr, 0xf0c400);
    cairo_rectangle(cr, sx - 17, sy - 22, 9, 44);
    cairo_rectangle(cr, sx + 8, sy - 22, 9, 44);
    cairo_rectangle(cr, sx - 8, sy - 4, 16, 8);
    cairo_fill(cr);
}

void wheel(cairo_t* cr, double cx, double cy, double r) {
    rgb(cr, 0x0c0d0f);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
    rgb(cr, 0x2a2c30);
    cairo_arc(cr, cx, cy, r * 0.8, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_t* p = cairo_pattern_create_radial(cx - r * 0.15, cy - r * 0.15, 0, cx, cy, r * 0.55);
    stop(p, 0, 0xdfe3e8);
    stop(p, 1, 0x8a9098);
    cairo_set_source(cr, p);
    cairo_arc(cr, cx, cy, r * 0.52, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    rgb(cr, 0x54585f);
    cairo_set_line_width(cr, r * 0.06);
    for (int j = 0; j < 5; ++j) {
        const double a = 0.3 + j * 2 * M_PI / 5;
        cairo_move_to(cr, cx + r * 0.14 * std::cos(a), cy + r * 0.14 * std::sin(a));
        cairo_line_to(cr, cx + r * 0.46 * std::cos(a), cy + r * 0.46 * std::sin(a));
        cairo_stroke(cr);
    }
    rgb(cr, 0x464a50);
    cairo_arc(cr, cx, cy, r * 0.14, 0, 2 * M_PI);
    cairo_fill(cr);
}

// The bus in side view, front to the right, standing at the stop.
void bus(cairo_t* cr) {
    const double X = 190, Y = 1180, L = 1060, Hh = 360;
    const double T = Y - Hh, B = Y - 40;
    // Shadow on the road.
    cairo_save(cr);
    cairo_translate(cr, X + L / 2, Y + 8);
    cairo_scale(cr, L / 2 + 40, 26);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    rgb(cr, 0x000000, 0.5);
    cairo_fill(cr);
    // Body.
    roundedRect(cr, X, T, L, B - T, 34);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, T, 0, B);
    stop(body, 0, 0xf2f3f5);
    stop(body, 0.06, 0xd6d9de);
    stop(body, 0.07, 0xde2822);
    stop(body, 0.75, 0xc01c18);
    stop(body, 1, 0x8a1210);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // Warm rim light from the sunset on the roof edge.
    rgb(cr, 0xffc48a, 0.5);
    cairo_rectangle(cr, X + 30, T + 2, L - 60, 5);
    cairo_fill(cr);
    // Window band.
    const double wy = T + 42, wh = 150;
    cairo_pattern_t* glass = cairo_pattern_create_linear(0, wy, 0, wy + wh);
    stop(glass, 0, 0x3a4456);
    stop(glass, 1, 0x12151b);
    cairo_set_source(cr, glass);
    cairo_rectangle(cr, X + 8, wy, L - 90, wh);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);
    // Passengers' warm interior light in some windows.
    for (int i = 0; i < 7; ++i) {
        const double px = X + 30 + i * 128;
        rgb(cr, 0xffd9a0, 0.16 + 0.06 * (i % 3));
        cairo_rectangle(cr, px, wy + 30, 100, wh - 40);
        cairo_fill(cr);
    }
    rgb(cr, 0x0a0c0f);
    for (double px = X + 120; px < X + L - 120; px += 128) {
        cairo_rectangle(cr, px, wy, 9, wh);
        cairo_fill(cr);
    }
    // Reflections.
    for (double px = X + 40; px < X + L - 140; px += 240) {
        cairo_move_to(cr, px, wy);
        cairo_line_to(cr, px + 60, wy);
        cairo_line_to(cr, px + 20, wy + wh);
        cairo_line_to(cr, px - 40, wy + wh);
        cairo_close_path(cr);
        rgb(cr, 0xffffff, 0.08);
        cairo_fill(cr);
    }
    // Windscreen wrapping round the front.
    cairo_move_to(cr, X + L - 78, wy - 10);
    cairo_line_to(cr, X + L - 6, wy - 10);
    cairo_line_to(cr, X + L - 4, B - 90);
    cairo_line_to(cr, X + L - 40, B - 90);
    cairo_close_path(cr);
    cairo_pattern_t* screen = cairo_pattern_create_linear(0, wy, 0, B - 90);
    stop(screen, 0, 0x4a5468);
    stop(screen, 1, 0x151820);
    cairo_set_source(cr, screen);
    cairo_fill(cr);
    cairo_pattern_destroy(screen);
    // Destination display: amber LED "42 Marktplatz".
    rgb(cr, 0x0c0c0c);
    cairo_rectangle(cr, X + L - 230, T + 12, 200, 26);
    cairo_fill(cr);
    rgb(cr, 0xffa830);
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, X + L - 222, T + 32);
    cairo_show_text(cr, "42 Marktplatz");
    // Doors: open at the stop, warm light spilling out.
    for (double dx : {X + L - 200, X + 470.0}) {
        rgb(cr, 0xffd9a0, 0.9);
        cairo_rectangle(cr, dx, wy - 6, 100, B - wy + 4);
        cairo_fill(cr);
        glow(cr, dx + 50, B - 20, 150, 0xffd090, 0.35);
        rgb(cr, 0x161a21);
        cairo_rectangle(cr, dx - 8, wy - 6, 20, B - wy + 4);
        cairo_rectangle(cr, dx + 88, wy - 6, 20, B - wy + 4);
        cairo_fill(cr);
        rgb(cr, 0x80868e);
        cairo_set_line_width(cr, 3);
        cairo_rectangle(cr, dx - 8, wy - 6, 116, B - wy + 4);
        cairo_stroke(cr);
    }
    // Skirt, headlight and tail light.
    rgb(cr, 0x2c2e34);
    cairo_rectangle(cr, X + 20, B - 24, L - 40, 24);
    cairo_fill(cr);
    rgb(cr, 0xfff8de);
    roundedRect(cr, X + L - 44, B - 78, 40, 20, 8);
    cairo_fill(cr);
    glow(cr, X + L + 10, B - 68, 160, 0xfff2c0, 0.5);
    rgb(cr, 0xff2c22);
    cairo_rectangle(cr, X, T + 200, 12, 60);
    cairo_fill(cr);
    glow(cr, X - 4, T + 230, 60, 0xff2c22, 0.4);
    // Wheels.
    wheel(cr, X + 230, Y - 44, 62);
    wheel(cr, X + L - 300, Y - 44, 62);
}

void vignette(cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_radial(kWidth / 2.0, kHeight * 0.55, kWidth * 0.35, kWidth / 2.0,
                                                     kHeight * 0.55, kWidth * 0.95);
    stop(p, 0, 0x000000, 0);
    stop(p, 1, 0x000000, 0.45);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

bool saveJpeg(cairo_surface_t* surface, const char* path) {
    cairo_surface_flush(surface);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    if (!pixbuf) return false;
    const unsigned char* src = cairo_image_surface_get_data(surface);
    const int sstride = cairo_image_surface_get_stride(surface);
    guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
    const int dstride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < kHeight; ++y) {
        const auto* sp = reinterpret_cast<const uint32_t*>(src + y * sstride);
        guchar* dp = dst + y * dstride;
        for (int x = 0; x < kWidth; ++x) {
            dp[3 * x + 0] = (sp[x] >> 16) & 255;
            dp[3 * x + 1] = (sp[x] >> 8) & 255;
            dp[3 * x + 2] = sp[x] & 255;
        }
    }
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, path, "jpeg", &error, "quality", "92", nullptr);
    if (error) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.jpg\n", argv[0]);
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    Rng rng;
    sky(cr, rng);
    houses(cr, rng, true);
    houses(cr, rng, false);
    street(cr);
    streetLamp(cr, 120, 1180, 620);
    streetLamp(cr, 420, 905, 260);
    streetLamp(cr, 560, 840, 120);
    busStop(cr);
    bus(cr);
    vignette(cr);
    cairo_destroy(cr);
    const bool ok = saveJpeg(surface, argv[1]);
    cairo_surface_destroy(surface);
    return ok ? 0 : 1;
}
