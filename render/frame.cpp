#include "render/frame.h"

#include <algorithm>
#include <cmath>

#include "core/state.h"
#include "platform/resources.h"
#include "render/main_screen.h"

void loadBackgroundImage() {
    LauncherState& st = launcherState;
    st.backgroundImage.reset();
    const platform::ResourceBytes jpeg = platform::backgroundJpeg();
    if (jpeg) st.backgroundImage = platform::decodeImage(jpeg.data, jpeg.size);
}

int32_t pictureLeft() { return static_cast<int32_t>(std::floor(kPictureLeft * launcherState.uiScale)); }

void drawBackground(platform::Surface* s, int32_t width, int32_t height) {
    const LauncherState& st = launcherState;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    platform::fillRectI(s, platform::Brush::solid(st.palette.background), 0, 0, width, height);
    const float L = static_cast<float>(pictureLeft());
    const float PW = W - L;
    const platform::Image* picture = st.backgroundImage.get();
    const SizeI size = platform::imageSize(picture);
    if (!picture || size.width <= 0 || size.height <= 0) {
        platform::fillRect(s, platform::Brush::solid(0xFFD6C8B6), {L, 0, PW, H});
        return;
    }
    const float iw = static_cast<float>(size.width), ih = static_cast<float>(size.height);
    const uint32_t saved = platform::saveState(s);
    // Cover: the picture fills the area and is cropped, never letterboxed.
    const float scale = std::max(H / ih, PW / iw);
    const float dw = iw * scale, dh = ih * scale;
    platform::setClipRect(s, {L, 0, PW, H}, platform::ClipMode::Replace);
    platform::drawImage(s, picture, 0, 0, size.width, size.height,
                        {L + (PW - dw) / 2, (H - dh) / 2, dw, dh});
    const float g = kFootBandHeight * st.uiScale;
    platform::fillRect(s, platform::Brush::linear({0, H - g - 1}, {0, H + 1}, 0x00000000, 0x50000000),
                       {L, H - g, PW, g});
    platform::restoreState(s, saved);
}

namespace {

// The back buffer goes DC first: the DC holds the bitmap selected.
void releaseBackBuffer(LauncherState& st) {
    st.backBufferDC.reset();
    st.backBufferBitmap.reset();
    st.backBufferSize = {};
}

}  // namespace

void paintFrame(platform::NativeHandle target, int32_t width, int32_t height) {
    LauncherState& st = launcherState;
    if (!target || width <= 0 || height <= 0) return;

    if (st.backBufferDC && (st.backBufferSize.width != width || st.backBufferSize.height != height))
        releaseBackBuffer(st);
    if (!st.backBufferDC) {
        if (!platform::createBackBuffer(target, width, height, st.backBufferDC, st.backBufferBitmap)) return;
        st.backBufferSize = {width, height};
    }

    const platform::SurfaceHandle surface = platform::openBackBufferSurface(st.backBufferDC.get());

    if (!st.backgroundCache || st.backgroundCacheSize.width != width || st.backgroundCacheSize.height != height) {
        st.backgroundCache.reset();
        st.backgroundCacheSize = {};
        // The picture is scaled once per client size; frames only copy the result.
        const platform::ImageHandle bitmap =
            platform::createBitmap(width, height, platform::PixelFormat::PremultipliedArgb32);
        if (bitmap) {
            {
                const platform::SurfaceHandle bs = platform::openImageSurface(bitmap.get());
                if (bs) {
                    platform::setInterpolationBicubic(bs.get());
                    platform::setSmoothingAntiAlias(bs.get());
                    drawBackground(bs.get(), width, height);
                }
            }
            st.backgroundCache = platform::createCachedImage(bitmap.get(), surface.get());
            if (st.backgroundCache) st.backgroundCacheSize = {width, height};
        }
    }

    if (surface) {
        platform::drawCachedImage(surface.get(), st.backgroundCache.get(), 0, 0);
        platform::setSmoothingAntiAlias(surface.get());
        platform::setTextAntiAliasGridFit(surface.get());
        platform::setPixelOffsetHalf(surface.get());
        platform::scaleWorld(surface.get(), st.uiScale, st.uiScale);
        drawMainScreen(surface.get());
    }
    platform::copyToWindow(target, st.backBufferDC.get(), width, height);
}

void releaseFrameResources() {
    LauncherState& st = launcherState;
    st.backgroundCache.reset();
    st.backgroundCacheSize = {};
    st.backgroundImage.reset();
    releaseBackBuffer(st);
}

int32_t renderShot(const std::u16string& path) {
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
