// kernel32 handles, owned.
#pragma once

#include <windows.h>

#include "platform/owned.h"

namespace platform::win32 {

// A handle that CloseHandle releases: a file, a process, a thread. Null means none.
using KernelHandle = Owned<HANDLE, CloseHandle>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE where the rest of kernel32 gives
// null; this turns the one into the other before a KernelHandle takes it.
inline HANDLE fileOrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

}  // namespace platform::win32
