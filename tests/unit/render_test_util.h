// Helpers of the rendering tests: graphics started once per test program, real
// bitmaps to draw on, and pixel reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/state.h"
#include "platform/surface.h"
#include "render/toolkit.h"
#include "test_util.h"

namespace rendertest {

// Graphics and the 13 fonts live for the test program, as they do for the launcher.
class GraphicsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        platform::startGraphics();
        createFonts();
    }
};

inline const ::testing::Environment* const kGraphics =
    ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

// A transparent ARGB bitmap with a surface on it in the modes the main screen uses.
class Canvas {
public:
    Canvas(int32_t w, int32_t h, float scale = 1)
        : image_(platform::createBitmap(w, h, platform::PixelFormat::Argb32)),
          surface_(platform::openImageSurface(image_.get())) {
        if (!surface_) return;
        platform::setSmoothingAntiAlias(surface_.get());
        platform::setTextAntiAliasGridFit(surface_.get());
        platform::setPixelOffsetHalf(surface_.get());
        if (scale != 1) platform::scaleWorld(surface_.get(), scale, scale);
    }
    platform::Surface* surface() const { return surface_.get(); }
    platform::Image* image() const { return image_.get(); }
    // Ends drawing (GDI+ draws into the bitmap only once its graphics are gone).
    void finish() { surface_.reset(); }
    uint32_t pixel(int32_t x, int32_t y) {
        finish();
        return platform::imagePixel(image_.get(), x, y);
    }

private:
    platform::ImageHandle image_;       // declared first: it outlives the surface on it
    platform::SurfaceHandle surface_;
};

inline int channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Every channel within tol.
inline bool colorNear(uint32_t a, uint32_t b, int tol) {
    for (int s = 0; s <= 24; s += 8)
        if (std::abs(channel(a, s) - channel(b, s)) > tol) return false;
    return true;
}

inline std::string hex(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", c);
    return buf;
}

// The fixed rects the launcher sets at start-up.
inline void setStartupRects() {
    auto& items = launcherState.hitItems;
    items[PrimaryButton].rect = {48, 428, 196, 46};
    items[LogButton].rect = {256, 428, 136, 46};
    items[ShortcutCheckbox].rect = {48, 534, 230, 22};
    items[MinimizeButton].rect = {1030, 16, 32, 32};
    items[CloseButton].rect = {1070, 16, 32, 32};
    launcherState.logPanelRect = {498, 66, 594, 566};
}

inline bool fontsUsable() { return platform::fontOk(launcherState.fonts[smallFont]); }

}  // namespace rendertest

#define WL_REQUIRE_FONTS()                                                                          \
    do {                                                                                            \
        if (!rendertest::fontsUsable())                                                             \
            GTEST_SKIP() << "no usable font family here (Wine without an Arial replacement?)";      \
    } while (0)
