// Positioned file reads of the Windows backend, which more than one facility needs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/win32/errors.h"

namespace platform::win32 {

// The position of one read or write: it goes with each call, so that threads may use
// one handle at once.
inline OVERLAPPED at(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// The most one ReadFile or WriteFile is handed.
inline constexpr size_t kMaxIo = 0x40000000;

// Exactly n bytes of h from offset on; a file that ends before fails as cut off.
inline Status readAt(HANDLE h, uint64_t offset, uint8_t* to, size_t n) {
    while (n > 0) {
        OVERLAPPED o = at(offset);
        DWORD got = 0;
        if (!ReadFile(h, to, static_cast<DWORD>(n > kMaxIo ? kMaxIo : n), &got, &o)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) return Status::failure(FailureKind::CutOff, error);
            return errorStatus(error);
        }
        if (got == 0) return Status::failure(FailureKind::CutOff, ERROR_HANDLE_EOF);  // the file ends before
        to += got;
        n -= got;
        offset += got;
    }
    return {};
}

}  // namespace platform::win32
