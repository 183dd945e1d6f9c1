// The update-log panel over the picture: slides and fades with logAnim, scrolls with
// logScroll, and reports how far it can scroll in logScrollMax.
#pragma once

#include "platform/surface.h"

void drawUpdateLog(platform::Surface* s);
