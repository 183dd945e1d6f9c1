// The file operations of the cache folder: plain POSIX calls that never follow a link
// and never block on a special file. Where the folder is, is the system's
// (platform/linux/shell.cpp).
#include "platform/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/os_text.h"

namespace platform {

using posix::osToWide;
using posix::wideToOs;

namespace {

// The folder itself, never a link in its place: a link would have the cache's files
// listed, written and deleted wherever it points.
posix::Fd openFolderItself(const std::string& path) {
    return posix::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

bool createCacheFolder(const std::u16string& folder) {
    const std::string p = wideToOs(folder);
    if (p.empty()) return false;
    // Every parent first; their failures show in the last mkdir.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        ::mkdir(p.substr(0, i).c_str(), 0700);
    }
    ::mkdir(p.c_str(), 0700);
    // A link there is left as it is: the cache is then none, and the parts go elsewhere.
    const posix::Fd fd = openFolderItself(p);
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::u16string> folderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    const std::string p = wideToOs(folder);
    if (p.empty()) return names;
    const posix::Directory d = posix::directoryOf(openFolderItself(p));
    if (!d) return names;
    while (struct dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.push_back(osToWide(e->d_name));
    }
    return names;
}

Status PartFile::open(const std::u16string& path) {
    close();
    const std::string p = wideToOs(path);
    if (p.empty()) return posix::errnoStatus(ENOENT);
    // O_NOFOLLOW: a link of the name fails (ELOOP) instead of being written through;
    // O_NONBLOCK: a FIFO opens at once, and is then refused as what it is.
    posix::Fd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return posix::errnoStatus();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return posix::errnoStatus();
    if (!S_ISREG(st.st_mode)) return posix::errnoStatus(EINVAL);
    // A second name (a hard link) would have a file elsewhere cut or grown by it.
    if (st.st_nlink > 1) return posix::errnoStatus(EMLINK);
    // Another launcher receiving the same part holds the lock: EWOULDBLOCK, in use.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return posix::errnoStatus();
    size_ = static_cast<uint64_t>(st.st_size);
    file_ = fd.release();
    return {};
}

bool PartFile::isOpen() const { return file_ >= 0; }

Status PartFile::readAt(uint64_t offset, uint8_t* to, size_t n) {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    return posix::readAt(static_cast<int>(file_), offset, to, n);
}

Status PartFile::writeAt(uint64_t offset, const uint8_t* data, size_t n) {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    if (offset > static_cast<uint64_t>(INT64_MAX) - n) return posix::errnoStatus(EFBIG);
    const int fd = static_cast<int>(file_);
    uint64_t at = offset;
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const Status failed = posix::errnoStatus(put == 0 ? ENOSPC : errno);  // took nothing: no room
            // What got in beyond the end goes again, so that the file stays as long as size() says.
            if (at > size_) {
                [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(size_));
            }
            return failed;
        }
        data += put;
        n -= static_cast<size_t>(put);
        at += static_cast<uint64_t>(put);
    }
    if (at > size_) size_ = at;
    return {};
}

Status PartFile::truncate(uint64_t size) {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    if (size > size_) return posix::errnoStatus(EINVAL);  // cuts only
    if (::ftruncate(static_cast<int>(file_), static_cast<off_t>(size)) != 0) return posix::errnoStatus();
    size_ = size;
    return {};
}

Status PartFile::flush() {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    return ::fsync(static_cast<int>(file_)) == 0 ? Status() : posix::errnoStatus();
}

void PartFile::close() {
    // And with it the lock.
    if (file_ >= 0) ::close(static_cast<int>(file_));
    file_ = -1;
    size_ = 0;
}

bool renameCacheFile(const std::u16string& from, const std::u16string& to) {
    const std::string f = wideToOs(from), t = wideToOs(to);
    return !f.empty() && !t.empty() && ::rename(f.c_str(), t.c_str()) == 0;
}

bool removeFile(const std::u16string& path) {
    const std::string p = wideToOs(path);
    return !p.empty() && ::unlink(p.c_str()) == 0;
}

}  // namespace platform
