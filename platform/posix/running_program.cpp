// Whether a program runs from a file, with POSIX alone: a file that a process executes
// cannot be opened for writing (ETXTBSY), as Windows refuses to open a running
// program's image for writing. A process that runs the file without executing it (the
// loader started with it, or Wine) is not seen: a platform that can look at its
// processes lists its own file instead (linux/running_program.cpp).
#include "platform/posix/running_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

bool isRunningProgram(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Opened for writing, never written: neither its bytes nor its times change. Without
    // O_NONBLOCK a FIFO put in its place meanwhile would hold the open.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

}  // namespace platform::posix
