#include "core/window.h"

// Window mode comes with the window backends; until then it does nothing.
int runWindowMode() { return 0; }
