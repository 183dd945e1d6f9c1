// A POSIX file descriptor, owned.
#pragma once

#include <unistd.h>

#include "platform/owned.h"

namespace platform::posix {

// close()'s own result matters where a late write error shows only there: such callers
// take the descriptor out with release() and close it themselves.
inline void closeDescriptor(int fd) { ::close(fd); }

using Fd = Owned<int, closeDescriptor, -1>;

}  // namespace platform::posix
