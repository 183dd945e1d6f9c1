// Fresh anonymous memory gets each of its pages on the first write there, and on some
// machines (virtual ones above all) that fault costs several times what writing the page
// does: 200 MiB can take 200 ms of faults to fill. Big pages make it one fault per 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Smaller buffers are left as they are. From this size on glibc's malloc gives every
// buffer a mapping of its own (its threshold never rises above 32 MiB), so the advice
// reaches no memory that other, smaller allocations share and may leave part-used.
inline constexpr size_t kHugePageAdviceMinimum = size_t{32} << 20;

// Asks the kernel for transparent huge pages for the whole pages inside
// [begin, begin + size), memory about to be written throughout. Only advice: it changes
// no byte, and where the kernel has no huge pages (or gives them to nobody) nothing
// changes at all.
void adviseHugePages(uint8_t* begin, size_t size);

}  // namespace platform
