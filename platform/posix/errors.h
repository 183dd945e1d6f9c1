// errno as the launcher's failure kinds.
#pragma once

#include <cerrno>

#include "platform/status.h"

namespace platform::posix {

inline Status errnoStatus(int error = errno) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return Status::failure(FailureKind::DiskFull, error);
        case EACCES:
        case EPERM:
        case EROFS:
            return Status::failure(FailureKind::AccessDenied, error);
        case ETXTBSY:
        case EBUSY:
        case EWOULDBLOCK:
            return Status::failure(FailureKind::InUse, error);
        case ENOENT:
        case ENOTDIR:
            return Status::failure(FailureKind::NotFound, error);
        case ENOMEM:
            return Status::failure(FailureKind::OutOfMemory, error);
        default:
            return Status::failure(FailureKind::Other, error);
    }
}

}  // namespace platform::posix
