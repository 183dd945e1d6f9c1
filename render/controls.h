// The interactive controls of the main screen and the bus on the progress track.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"
#include "platform/surface.h"

// Progress track geometry.
inline constexpr RectF kTrackRect{48, 624, 374, 4};
inline constexpr float kBusTravel = 264.4f;
inline constexpr float kBusScale = 0.6f;
inline constexpr float kBusMiddle = 46.8f;  // fill end under the bus, from its rear
inline constexpr float kStopSignX = 419;

void drawButton(platform::Surface* s, HitItem item, const std::u16string& label, bool primary, bool enabled);
// Sets the item's rect from the text's width.
void drawLink(platform::Surface* s, HitItem item, const std::u16string& text, float x, float y, uint32_t color);
void drawWindowButton(platform::Surface* s, HitItem item);
void drawCheckbox(platform::Surface* s);
void drawProgressTrack(platform::Surface* s);
// Ground line at y, rear end at x, 156 units long, facing right.
void drawBus(platform::Surface* s, float x, float y, float wheelAngle, float bounce);

// The fill colour of the primary button for its hover and press state.
uint32_t primaryButtonColor(bool enabled, float hover, bool pressed);
