// What the Windows tests reach in the HTTP backend, and nothing else calls.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace platform {

// A TLS failure of WinHTTP in the log's words: error is the failed call's error,
// flags the WINHTTP_CALLBACK_STATUS_FLAG_* of its secure-failure notification (0: none
// came).
Status secureFailureStatus(uint32_t error, uint32_t flags);

}  // namespace platform
