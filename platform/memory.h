// Advice for large buffers that are filled once, from front to back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Where fresh memory costs a page fault per small page on its first write and the system
// offers bigger pages on request (Linux: transparent huge pages in "madvise" mode),
// [begin, begin + size), allocated and about to be written throughout once, is asked for
// in big pages, so that filling it takes a fault per 2 MiB rather than per 4 KiB. Only
// advice: it changes no byte. Windows: nothing to ask; it hands out large pages only to
// privileged processes allocating them as such.
void adviseFilling(uint8_t* begin, size_t size);

}  // namespace platform
