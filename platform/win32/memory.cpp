#include "platform/memory.h"

namespace platform {

void reserveForFilling(std::vector<uint8_t>& bytes, size_t size) { bytes.reserve(size); }

}  // namespace platform
