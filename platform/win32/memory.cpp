#include "platform/memory.h"

namespace platform {

// Large pages come only to privileged processes allocating them as such: nothing to advise.
void adviseFilling(uint8_t*, size_t) {}

}  // namespace platform
