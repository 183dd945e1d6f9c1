// A POSIX file descriptor, owned.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "platform/owned.h"

namespace platform::posix {

// close()'s own result matters where a late write error shows only there: such callers
// take the descriptor out with release() and close it themselves.
inline void closeDescriptor(int fd) { ::close(fd); }

using Fd = Owned<int, closeDescriptor, -1>;

// An open folder listing.
inline void closeDirectory(DIR* d) { ::closedir(d); }
using Directory = Owned<DIR*, closeDirectory>;

// The listing of a folder open as fd, which it takes over: empty, and fd closed, when
// no listing can be made of it.
inline Directory directoryOf(Fd fd) {
    if (!fd) return {};
    DIR* d = ::fdopendir(fd.get());
    if (d) (void)fd.release();  // closedir closes it now
    return Directory(d);
}

}  // namespace platform::posix
