// errno as the launcher's failure kinds.
#pragma once

#include <cerrno>

#include "platform/status.h"

namespace platform::posix {

inline Status errnoStatus(int error = errno) {
    using K = FailureKind;
    static constexpr CodeKind kKinds[] = {
        {ENOSPC, K::DiskFull},     {EDQUOT, K::DiskFull}, {EACCES, K::AccessDenied}, {EPERM, K::AccessDenied},
        {EROFS, K::AccessDenied},  {ETXTBSY, K::InUse},   {EBUSY, K::InUse},         {EWOULDBLOCK, K::InUse},
        {ENOENT, K::NotFound},     {ENOTDIR, K::NotFound}, {ENOMEM, K::OutOfMemory},
    };
    return statusFor(error, kKinds);
}

}  // namespace platform::posix
