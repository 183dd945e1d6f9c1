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

// Decodes the embedded picture into launcherState.backgroundImage now; leaves it null
// when the picture is missing or does not decode.
void loadBackgroundImage();

// Start-up, once graphics are started: the 13 fonts (createFonts) and the picture on a
// thread of their own (here, when no thread can start), so that the window can be made
// meanwhile. The paint, the screenshot and the background wait for that thread first.
void startGraphicsSetUp();
// Window mode, once the first client size is known: that thread then draws the
// background for it as well, for the first paint to take. Pixels as the paint's own.
void prepareBackground(int32_t width, int32_t height);
// Waits for the start-up thread: the fonts are made and launcherState.backgroundImage is
// the picture. A background drawn ahead and not taken goes.
void finishGraphicsSetUp();

// The window's paint: target is the window's drawing target of this paint (as the
// backend hands it to windowPaint); width and height are the client size in device
// pixels.
void paintFrame(platform::NativeHandle target, int32_t width, int32_t height);

// Tests: false makes every paint draw its whole frame (and keep nothing), for a frame to
// compare with; true (the default) again.
void keepFrameBodiesForTests(bool keep);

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
