// The interactive mode: the launcher window, its message handling and hit testing.
#pragma once

#include <cstdint>

int runWindowMode();
