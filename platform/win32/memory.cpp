#include "platform/memory.h"

namespace platform {

void reserveForFilling(std::vector<uint8_t>& bytes, size_t size) { bytes.reserve(size); }

// Large pages come only to privileged processes allocating them as such: nothing to advise.
void adviseFilling(uint8_t*, size_t) {}

}  // namespace platform
