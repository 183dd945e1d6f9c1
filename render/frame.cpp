#include "render/frame.h"

#include <algorithm>
#include <cmath>

#include "core/state.h"
#include "platform/resources.h"
#include "render/main_screen.h"

void loadBackgroundImage() {
    LauncherState& st = launcherState;
    platform::disposeImage(st.backgroundImage);
    st.backgroundImage = nullptr;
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
    const SizeI size = platform::imageSize(st.backgroundImage);
    if (!st.backgroundImage || size.width <= 0 || size.height <= 0) {
        platform::fillRect(s, platform::Brush::solid(0xFFD6C8B6), {L, 0, PW, H});
        return;
    }
    const float iw = static_cast<float>(size.width), ih = static_cast<float>(size.height);
    const uint32_t saved = platform::saveState(s);
    // Cover: the picture fills the area and is cropped, never letterboxed.
    const float scale = std::max(H / ih, PW / iw);
    const float dw = iw * scale, dh = ih * scale;
    platform::setClipRect(s, {L, 0, PW, H}, platform::ClipMode::Replace);
    platform::drawImage(s, st.backgroundImage, 0, 0, size.width, size.height,
                        {L + (PW - dw) / 2, (H - dh) / 2, dw, dh});
    const float g = kFootBandHeight * st.uiScale;
    platform::fillRect(s, platform::Brush::linear({0, H - g - 1}, {0, H + 1}, 0x00000000, 0x50000000),
                       {L, H - g, PW, g});
    platform::restoreState(s, saved);
}

void paintFrame(platform::NativeHandle target, int32_t width, int32_t height) {
    LauncherState& st = launcherState;
    if (!target || width <= 0 || height <= 0) return;

    if (st.backBufferDC &&
        (st.backBufferSize.width != width || st.backBufferSize.height != height)) {
        platform::releaseBackBuffer(st.backBufferDC, st.backBufferBitmap);
        st.backBufferDC = nullptr;
        st.backBufferBitmap = nullptr;
        st.backBufferSize = {};
    }
    if (!st.backBufferDC) {
        if (!platform::createBackBuffer(target, width, height, st.backBufferDC, st.backBufferBitmap)) return;
        st.backBufferSize = {width, height};
    }

    platform::SurfaceHandle surface(platform::openBackBufferSurface(st.backBufferDC));

    if (!st.backgroundCache || st.backgroundCacheSize.width != width || st.backgroundCacheSize.height != height) {
        platform::deleteCachedImage(st.backgroundCache);
        st.backgroundCache = nullptr;
        st.backgroundCacheSize = {};
        // The picture is scaled once per client size; frames only copy the result.
        platform::Image* bitmap = platform::createBitmap(width, height, platform::PixelFormat::PremultipliedArgb32);
        if (bitmap) {
            {
                platform::SurfaceHandle bs(platform::openImageSurface(bitmap));
                if (bs) {
                    platform::setInterpolationBicubic(bs.get());
                    platform::setSmoothingAntiAlias(bs.get());
                    drawBackground(bs.get(), width, height);
                }
            }
            st.backgroundCache = platform::createCachedImage(bitmap, surface.get());
            if (st.backgroundCache) st.backgroundCacheSize = {width, height};
            platform::disposeImage(bitmap);
        }
    }

    if (surface) {
        platform::drawCachedImage(surface.get(), st.backgroundCache, 0, 0);
        platform::setSmoothingAntiAlias(surface.get());
        platform::setTextAntiAliasGridFit(surface.get());
        platform::setPixelOffsetHalf(surface.get());
        platform::scaleWorld(surface.get(), st.uiScale, st.uiScale);
        drawMainScreen(surface.get());
    }
    platform::copyToWindow(target, st.backBufferDC, width, height);
}

void releaseFrameResources() {
    LauncherState& st = launcherState;
    platform::deleteCachedImage(st.backgroundCache);
    st.backgroundCache = nullptr;
    st.backgroundCacheSize = {};
    platform::disposeImage(st.backgroundImage);
    st.backgroundImage = nullptr;
    platform::releaseBackBuffer(st.backBufferDC, st.backBufferBitmap);
    st.backBufferDC = nullptr;
    st.backBufferBitmap = nullptr;
    st.backBufferSize = {};
}

int32_t renderShot(const std::u16string& path) {
    const float scale = launcherState.uiScale;
    platform::Image* bitmap = nullptr;
    // A scale that is not a positive number of sane size makes no bitmap, which the
    // export below reports as a failed save.
    if (scale > 0 && scale <= kMaxShotScale) {
        const auto W = static_cast<int32_t>(scale * kLayoutWidth);
        const auto H = static_cast<int32_t>(scale * kLayoutHeight);
        bitmap = platform::createBitmap(W, H, platform::PixelFormat::Argb32);
        if (bitmap) {
            platform::SurfaceHandle s(platform::openImageSurface(bitmap));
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
            result = platform::saveImage(bitmap, path, e) ? 0 : 3;
            break;
        }
    }
    platform::disposeImage(bitmap);
    return result;
}
