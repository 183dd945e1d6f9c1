#include "render/frame.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/state.h"
#include "platform/resources.h"
#include "platform/startup.h"
#include "render/main_screen.h"
#include "render/toolkit.h"

namespace {

platform::ImageHandle decodeBackgroundJpeg() {
    const platform::ResourceBytes jpeg = platform::backgroundJpeg();
    if (!jpeg) return {};
    return platform::decodeImage(jpeg.data, jpeg.size);
}

int32_t pictureLeftAt(float scale) { return static_cast<int32_t>(std::floor(kPictureLeft * scale)); }

// The background of width x height at scale, from picture (may be null), over the panel
// colour; reads no launcher state, so the start-up thread can draw it too.
void drawBackgroundOf(platform::Surface* s, int32_t width, int32_t height, const platform::Image* picture,
                      float scale, uint32_t panel) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    platform::fillRectI(s, platform::Brush::solid(panel), 0, 0, width, height);
    const float L = static_cast<float>(pictureLeftAt(scale));
    const float PW = W - L;
    const SizeI size = platform::imageSize(picture);
    if (!picture || size.width <= 0 || size.height <= 0) {
        platform::fillRect(s, platform::Brush::solid(0xFFD6C8B6), {L, 0, PW, H});
        return;
    }
    const float iw = static_cast<float>(size.width), ih = static_cast<float>(size.height);
    const uint32_t saved = platform::saveState(s);
    // Cover: the picture fills the area and is cropped, never letterboxed.
    const float fit = std::max(H / ih, PW / iw);
    const float dw = iw * fit, dh = ih * fit;
    platform::setClipRect(s, {L, 0, PW, H}, platform::ClipMode::Replace);
    platform::drawImage(s, picture, 0, 0, size.width, size.height, {L + (PW - dw) / 2, (H - dh) / 2, dw, dh});
    const float g = kFootBandHeight * scale;
    platform::fillRect(s, platform::Brush::linear({0, H - g - 1}, {0, H + 1}, 0x00000000, 0x50000000),
                       {L, H - g, PW, g});
    platform::restoreState(s, saved);
}

// The bitmap the background cache is made from: 32bppPARGB, drawn bicubic and smooth.
platform::ImageHandle backgroundBitmap(int32_t width, int32_t height, const platform::Image* picture, float scale,
                                       uint32_t panel) {
    platform::ImageHandle bitmap = platform::createBitmap(width, height, platform::PixelFormat::PremultipliedArgb32);
    if (!bitmap) return {};
    const platform::SurfaceHandle bs = platform::openImageSurface(bitmap.get());
    if (bs) {
        platform::setInterpolationBicubic(bs.get());
        platform::setSmoothingAntiAlias(bs.get());
        drawBackgroundOf(bs.get(), width, height, picture, scale, panel);
    }
    return bitmap;
}

// Making the fonts, decoding the picture and drawing the background for the first client
// size take longer than making the window: threads of their own do them meanwhile, and
// the first paint takes the result. Until those threads are joined, only they touch the
// fonts and the picture.
struct StartupGraphics {
    std::mutex mutex;
    std::condition_variable told;
    std::thread thread;  // the picture and the background
    std::thread fonts;   // beside it: the fonts
    // Under mutex.
    bool sized = false;     // the first client size is known
    bool unwanted = false;  // nobody will ask for a background any more
    int32_t width = 0, height = 0;
    float scale = 1;
    uint32_t panel = 0;
    // The thread's results, read once it is joined.
    platform::ImageHandle picture;
    platform::ImageHandle background;  // for width x height

    void run() {
        platform::ShellThreadScope com;  // the component runtime the Windows codecs may want on this thread
        picture = decodeBackgroundJpeg();
        std::unique_lock<std::mutex> lock(mutex);
        told.wait(lock, [this] { return sized || unwanted; });
        if (!sized) return;
        const int32_t w = width, h = height;
        const float sc = scale;
        const uint32_t p = panel;
        lock.unlock();
        background = backgroundBitmap(w, h, picture.get(), sc, p);
    }
};
StartupGraphics gStartup;

// Ends the start-up threads, if they run, and hands the picture to the launcher state
// (the fonts are there already).
void joinStartupGraphics() {
    if (gStartup.fonts.joinable()) gStartup.fonts.join();
    if (!gStartup.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(gStartup.mutex);
        gStartup.unwanted = true;
    }
    gStartup.told.notify_one();
    gStartup.thread.join();
    launcherState.backgroundImage = std::move(gStartup.picture);
}

// The background drawn ahead for width x height, if there is one.
platform::ImageHandle takeStartupBackground(int32_t width, int32_t height) {
    joinStartupGraphics();
    platform::ImageHandle bitmap = std::move(gStartup.background);
    const SizeI size = platform::imageSize(bitmap.get());
    if (bitmap && (size.width != width || size.height != height)) bitmap.reset();  // drawn for another size
    return bitmap;
}

}  // namespace

void loadBackgroundImage() {
    LauncherState& st = launcherState;
    joinStartupGraphics();
    st.backgroundImage.reset();
    st.backgroundImage = decodeBackgroundJpeg();
}

void startGraphicsSetUp() {
    joinStartupGraphics();
    gStartup.background.reset();
    gStartup.sized = gStartup.unwanted = false;
    try {
        gStartup.fonts = std::thread([] { createFonts(); });
    } catch (...) {  // no thread to be had: made here
        createFonts();
    }
    try {
        gStartup.thread = std::thread([] { gStartup.run(); });
    } catch (...) {  // decoded here, and drawn by the first paint
        loadBackgroundImage();
    }
}

void prepareBackground(int32_t width, int32_t height) {
    if (!gStartup.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(gStartup.mutex);
        if (gStartup.sized || gStartup.unwanted) return;
        gStartup.sized = true;
        gStartup.width = width;
        gStartup.height = height;
        gStartup.scale = launcherState.uiScale;
        gStartup.panel = launcherState.palette.background;
    }
    gStartup.told.notify_one();
}

void finishGraphicsSetUp() { takeStartupBackground(0, 0); }

int32_t pictureLeft() { return pictureLeftAt(launcherState.uiScale); }

void drawBackground(platform::Surface* s, int32_t width, int32_t height) {
    joinStartupGraphics();
    const LauncherState& st = launcherState;
    drawBackgroundOf(s, width, height, st.backgroundImage.get(), st.uiScale, st.palette.background);
}

namespace {

// The back buffer goes DC first: the DC holds the bitmap selected.
void releaseBackBuffer(LauncherState& st) {
    st.backBufferDC.reset();
    st.backBufferBitmap.reset();
    st.backBufferSize = {};
}

// The frame up to the main screen's tail (background and body), kept in a second back
// buffer with the fingerprint of the drawing that made it. While a frame's body would
// draw the same, the back buffer (which holds the frame before) only gets these pixels
// back where the last tail was, and the tail is drawn again: the frame is the very one a
// whole drawing makes, at the cost of the tail alone.
struct KeptBody {
    platform::BackBufferBitmap bitmap;
    platform::BackBufferDC dc;  // declared after the bitmap it holds: it goes first
    int32_t width = 0, height = 0;
    uint64_t fingerprint = 0;
    bool valid = false;
    uint64_t last = 0;               // the body's fingerprint in the frame before
    int32_t tail[4] = {0, 0, 0, 0};  // device x, y, w, h of the last tail
};
KeptBody gKept;
bool gKeepBodies = true;

void dropKeptBody() {
    gKept.dc.reset();
    gKept.bitmap.reset();
    gKept.width = gKept.height = 0;
    gKept.fingerprint = gKept.last = 0;
    gKept.valid = false;
}

// The tail's bounds in device pixels: rounded out, with a pixel more, inside the frame.
void tailRect(int32_t width, int32_t height, int32_t out[4]) {
    const float k = launcherState.uiScale;
    const RectF r = mainScreenTailBounds();
    const double x0 = std::floor(static_cast<double>(r.x) * k) - 1, y0 = std::floor(static_cast<double>(r.y) * k) - 1;
    const double x1 = std::ceil((static_cast<double>(r.x) + r.width) * k) + 1;
    const double y1 = std::ceil((static_cast<double>(r.y) + r.height) * k) + 1;
    const auto clampTo = [](double v, int32_t hi) { return static_cast<int32_t>(std::clamp(v, 0.0, double(hi))); };
    out[0] = clampTo(x0, width);
    out[1] = clampTo(y0, height);
    out[2] = clampTo(x1, width) - out[0];
    out[3] = clampTo(y1, height) - out[1];
}

// The main screen's modes and scale on a surface over the background.
void prepareForMainScreen(platform::Surface* s) {
    const LauncherState& st = launcherState;
    platform::setSmoothingAntiAlias(s);
    platform::setTextAntiAliasGridFit(s);
    platform::setPixelOffsetHalf(s);
    platform::scaleWorld(s, st.uiScale, st.uiScale);
}

}  // namespace

void paintFrame(platform::NativeHandle target, int32_t width, int32_t height) {
    LauncherState& st = launcherState;
    if (!target || width <= 0 || height <= 0) return;
    joinStartupGraphics();  // the fonts and the picture

    if (st.backBufferDC && (st.backBufferSize.width != width || st.backBufferSize.height != height))
        releaseBackBuffer(st);
    if (!st.backBufferDC) {
        gKept.valid = false;
        if (!platform::createBackBuffer(target, width, height, st.backBufferDC, st.backBufferBitmap)) return;
        st.backBufferSize = {width, height};
    }
    platform::NativeHandle buffer = st.backBufferDC.get();

    if (!st.backgroundCache || st.backgroundCacheSize.width != width || st.backgroundCacheSize.height != height) {
        gKept.valid = false;
        st.backgroundCache.reset();
        st.backgroundCacheSize = {};
        // The picture is scaled once per client size; frames only copy the result. The
        // first one may have been drawn already, while the window was being made.
        platform::ImageHandle bitmap = takeStartupBackground(width, height);
        if (!bitmap)
            bitmap = backgroundBitmap(width, height, st.backgroundImage.get(), st.uiScale, st.palette.background);
        if (bitmap) {
            const platform::SurfaceHandle surface = platform::openBackBufferSurface(buffer);
            st.backgroundCache = platform::createCachedImage(bitmap.get(), surface.get());
            if (st.backgroundCache) st.backgroundCacheSize = {width, height};
        }
    }

    if (gKept.dc && (gKept.width != width || gKept.height != height)) dropKeptBody();

    // What the body would draw, without drawing it.
    uint64_t fingerprint = 0;
    bool printed = false;
    if (gKeepBodies) {
        const platform::SurfaceHandle print = platform::openFingerprintSurface(buffer);
        if (print) {
            platform::drawCachedImage(print.get(), st.backgroundCache.get(), 0, 0);
            prepareForMainScreen(print.get());
            drawMainScreenBody(print.get());
            fingerprint = platform::surfaceFingerprint(print.get());
            printed = true;
        }
    }
    if (printed && gKept.valid && gKept.fingerprint == fingerprint) {
        // The last frame's tail goes: the body's pixels come back where it was.
        platform::copyBackBuffer(gKept.dc.get(), buffer, gKept.tail[0], gKept.tail[1], gKept.tail[2], gKept.tail[3]);
    } else {
        {
            const platform::SurfaceHandle surface = platform::openBackBufferSurface(buffer);
            if (surface) {
                platform::drawCachedImage(surface.get(), st.backgroundCache.get(), 0, 0);
                prepareForMainScreen(surface.get());
                drawMainScreenBody(surface.get());
            }
        }  // closed: the body is all in the back buffer now
        if (gKeepBodies) gKept.valid = false;
        // Kept once a body stays as it was: while one changes frame by frame (a fading
        // hover, say), keeping it would only cost a copy each time.
        if (printed && fingerprint == gKept.last &&
            (gKept.dc || platform::createBackBuffer(buffer, width, height, gKept.dc, gKept.bitmap))) {
            gKept.width = width;
            gKept.height = height;
            gKept.fingerprint = fingerprint;
            // Its pixels, the tail not yet on them.
            gKept.valid = platform::copyBackBuffer(buffer, gKept.dc.get(), 0, 0, width, height);
        }
    }
    if (gKeepBodies) gKept.last = fingerprint;
    {
        const platform::SurfaceHandle surface = platform::openBackBufferSurface(buffer);
        if (surface) {
            prepareForMainScreen(surface.get());
            drawMainScreenTail(surface.get());
        }
    }
    if (gKeepBodies) tailRect(width, height, gKept.tail);
    platform::copyToWindow(target, buffer, width, height);
}

void keepFrameBodiesForTests(bool keep) { gKeepBodies = keep; }

void releaseFrameResources() {
    LauncherState& st = launcherState;
    finishGraphicsSetUp();
    dropKeptBody();
    st.backgroundCache.reset();
    st.backgroundCacheSize = {};
    st.backgroundImage.reset();
    releaseBackBuffer(st);
}

int32_t renderShot(const std::u16string& path) {
    joinStartupGraphics();  // the fonts and the picture
    const float scale = launcherState.uiScale;
    platform::ImageHandle bitmap;
    // A scale that is not a positive number of sane size makes no bitmap, which the
    // export below reports as a failed save.
    if (scale > 0 && scale <= kMaxShotScale) {
        const auto W = static_cast<int32_t>(scale * kLayoutWidth);
        const auto H = static_cast<int32_t>(scale * kLayoutHeight);
        bitmap = platform::createBitmap(W, H, platform::PixelFormat::Argb32);
        if (bitmap) {
            const platform::SurfaceHandle s = platform::openImageSurface(bitmap.get());
            if (s) {
                platform::setInterpolationBicubic(s.get());
                platform::setSmoothingAntiAlias(s.get());
                drawBackground(s.get(), W, H);
                platform::setTextAntiAliasGridFit(s.get());
                platform::setPixelOffsetHalf(s.get());
                platform::scaleWorld(s.get(), scale, scale);
                drawMainScreen(s.get());
            }
        }
    }
    int32_t result = 2;
    for (const platform::ImageEncoder& e : platform::imageEncoders()) {
        if (e.mimeType == u"image/png") {
            result = platform::saveImage(bitmap.get(), path, e) ? 0 : 3;
            break;
        }
    }
    return result;
}
