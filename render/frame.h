// A frame in two layers: the background (left panel and the cover-scaled picture, in
// device pixels, cached per client size) and the main screen over it under uiScale.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handles.h"
#include "platform/surface.h"

// The logical layout.
inline constexpr float kLayoutWidth = 1120;
inline constexpr float kLayoutHeight = 660;
inline constexpr float kPictureLeft = 470;  // logical x where the picture area begins
inline constexpr float kFootBandHeight = 70;
// --shot refuses scales beyond this (8 x 96 DPI): a bitmap of a few hundred megabytes.
inline constexpr float kMaxShotScale = 8;

// Start-up: decodes the embedded picture into launcherState.backgroundImage; leaves it
// null when the picture is missing or does not decode.
void loadBackgroundImage();

// The window's paint: target is the window's drawing target of this paint (as the
// backend hands it to windowPaint); width and height are the client size in device
// pixels.
void paintFrame(platform::NativeHandle target, int32_t width, int32_t height);

// End of the window mode: the background cache, the picture and the back buffer go.
void releaseFrameResources();

// The background layer into a surface of width x height device pixels without a
// world transform.
void drawBackground(platform::Surface* s, int32_t width, int32_t height);

// One frame at the current uiScale as a PNG file: 0 written, 2 no PNG encoder,
// 3 saving failed (also for a scale that cannot make a picture).
int32_t renderShot(const std::u16string& path);

// floor(470 x uiScale).
int32_t pictureLeft();
