#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.h"
#include "platform/text.h"

namespace platform {

PathKind pathKind(const std::u16string& path) {
    struct stat st {};
    if (path.empty() || ::stat(wideToUtf8(path).c_str(), &st) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out) {
    out.clear();
    if (path.empty()) return ReadResult::CannotOpen;
    posix::Fd fd(::open(wideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return ReadResult::CannotOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return ReadResult::CannotOpen;
    out.resize(maxBytes);
    size_t got = 0;
    while (got < maxBytes) {
        ssize_t n = ::read(fd.get(), out.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.resize(got);
            return ReadResult::ReadFailed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return ReadResult::Ok;
}

}  // namespace platform
