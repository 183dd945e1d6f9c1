// GetLastError as the launcher's failure kinds.
#pragma once

#include <windows.h>

#include "platform/status.h"

namespace platform::win32 {

inline Status errorStatus(DWORD error = GetLastError()) {
    const auto code = static_cast<int64_t>(error);
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Status::failure(FailureKind::DiskFull, code);
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return Status::failure(FailureKind::AccessDenied, code);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Status::failure(FailureKind::InUse, code);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Status::failure(FailureKind::NotFound, code);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return Status::failure(FailureKind::OutOfMemory, code);
        default:
            return Status::failure(FailureKind::Other, code);
    }
}

}  // namespace platform::win32
