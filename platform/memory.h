// Room for large buffers that are filled once, from front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// bytes.reserve(size), contents and size as they were. Where fresh memory costs a page
// fault per small page on its first write and the system offers bigger pages on request
// (Linux: transparent huge pages in "madvise" mode), room it newly allocates is asked for
// in big pages, so that filling it takes a fault per 2 MiB rather than per 4 KiB.
// Windows: the reservation alone; it hands out large pages only to privileged processes
// allocating them as such.
void reserveForFilling(std::vector<uint8_t>& bytes, size_t size);

// The same request for memory that is already allocated, [begin, begin + size), and about
// to be written throughout, once. Only advice: it changes no byte. Windows: nothing to
// ask, for the reason above.
void adviseFilling(uint8_t* begin, size_t size);

}  // namespace platform
