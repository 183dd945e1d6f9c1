// GetLastError as the launcher's failure kinds.
#pragma once

#include <windows.h>

#include "platform/status.h"

namespace platform::win32 {

inline Status errorStatus(DWORD error = GetLastError()) {
    using K = FailureKind;
    static constexpr CodeKind kKinds[] = {
        {ERROR_DISK_FULL, K::DiskFull},           {ERROR_HANDLE_DISK_FULL, K::DiskFull},
        {ERROR_ACCESS_DENIED, K::AccessDenied},   {ERROR_WRITE_PROTECT, K::AccessDenied},
        {ERROR_SHARING_VIOLATION, K::InUse},      {ERROR_LOCK_VIOLATION, K::InUse},
        {ERROR_FILE_NOT_FOUND, K::NotFound},      {ERROR_PATH_NOT_FOUND, K::NotFound},
        {ERROR_NOT_ENOUGH_MEMORY, K::OutOfMemory}, {ERROR_OUTOFMEMORY, K::OutOfMemory},
    };
    return statusFor(error, kKinds);
}

}  // namespace platform::win32
