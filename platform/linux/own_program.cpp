// The launcher's own program file on Linux: what /proc/self/exe names.
#include "platform/own_program.h"

#include <unistd.h>

#include <string>

#include "platform/posix/os_text.h"

namespace platform {

std::u16string ownProgramFile() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    // A file replaced or deleted since the start is no longer this program's name.
    if (path.front() != '/' || path.ends_with(" (deleted)")) return {};
    return posix::osToWide(path);
}

}  // namespace platform
