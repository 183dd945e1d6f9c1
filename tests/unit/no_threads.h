// For death-test children: makes the creation of new threads fail for real, by capping
// the address space just above what the process holds, so that no thread stack can be
// mapped while a few small buffers still can.
#pragma once

#ifdef WL_HAS_LINUX_KERNEL
#include <sys/resource.h>

#include <cstdio>
#include <thread>

namespace testutil {

// False when a thread could still be started after the cap (a stack kept from an earlier
// thread, say): the child then cannot show what it is meant to.
inline bool capAddressSpaceBelowAThread() {
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit capped{};
    getrlimit(RLIMIT_AS, &capped);
    capped.rlim_cur = pages * 4096 + (2u << 20);  // 2 MiB spare; a thread stack needs 8
    if (pages == 0 || setrlimit(RLIMIT_AS, &capped) != 0) return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (...) {
        return true;
    }
}

}  // namespace testutil
#endif
