#include "core/shot.h"

// Rendering arrives with the drawing toolkit; until then the mode does nothing.
int32_t runShot(const std::u16string&, const std::vector<std::u16string>&) { return 0; }
