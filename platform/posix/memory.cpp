#include "platform/posix/fresh_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.h"

namespace platform {

void adviseHugePages(uint8_t* begin, size_t size) {
#ifdef MADV_HUGEPAGE
    if (begin == nullptr || size < kHugePageAdviceMinimum) return;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    // madvise takes whole pages; the ones the buffer shares with its neighbours stay as they are.
    const auto mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) & ~mask;
    if (end <= first) return;
    // Refused (EINVAL without transparent huge pages), the pages come as before.
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)size;
#endif
}

void adviseFilling(uint8_t* begin, size_t size) { adviseHugePages(begin, size); }

}  // namespace platform
