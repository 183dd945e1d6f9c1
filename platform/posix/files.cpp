#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// ---- Writing, moving and deleting ----

namespace platform {

namespace {

// RAII for an open /proc listing.
struct DirStream {
    DIR* d;
    explicit DirStream(const char* path) : d(::opendir(path)) {}
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() {
        if (d) ::closedir(d);
    }
};

bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// One line of /proc/PID/maps: "start-end perms offset major:minor inode   path".
bool mapsLineMatches(const char* line, const struct stat& target, const std::string& realTarget) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pathStart = 0;
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathStart) < 3)
        return false;
    if (inode == 0) return false;  // anonymous memory
    if (inode == static_cast<unsigned long long>(target.st_ino) &&
        makedev(major, minor) == target.st_dev)
        return true;
    // Overlay file systems report the underlying file's device here; the path still matches.
    return !realTarget.empty() && pathStart > 0 && realTarget == line + pathStart;
}

// Windows refuses to replace or delete a program while it runs, and the launcher relies
// on that to notice a running game. Linux allows both, so look for a process that runs
// the file: as its program, or mapped into it (started through the loader, say).
bool isRunningProgram(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    std::string realTarget;
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        realTarget = r;
        ::free(r);
    }
    DirStream proc("/proc");
    if (!proc.d) return false;
    std::string maps;
    while (struct dirent* e = ::readdir(proc.d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;  // only process folders
        const std::string base = std::string("/proc/") + e->d_name;
        struct stat exe {};
        if (::stat((base + "/exe").c_str(), &exe) == 0 && exe.st_dev == target.st_dev &&
            exe.st_ino == target.st_ino)
            return true;
        if (!readWholeFile(base + "/maps", maps)) continue;  // gone, or another user's
        maps.push_back('\n');
        for (size_t pos = 0; pos < maps.size();) {
            const size_t end = maps.find('\n', pos);
            maps[end] = '\0';
            if (mapsLineMatches(maps.c_str() + pos, target, realTarget)) return true;
            pos = end + 1;
        }
    }
    return false;
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool createFolderWithParents(const std::u16string& path) {
    const std::string p = wideToUtf8(path);
    if (p.empty()) return false;
    // Every parent first; their failures show in the last mkdir.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        ::mkdir(p.substr(0, i).c_str(), 0777);
    }
    return ::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST;
}

bool OutputFile::open(const std::u16string& path, bool executable) {
    close();
    if (path.empty()) return false;
    posix::Fd fd(::open(wideToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        executable ? 0755 : 0666));
    if (!fd) return false;
    // A file left by an earlier attempt keeps its old mode under O_TRUNC.
    if (executable && ::fchmod(fd.get(), 0755) != 0) return false;
    handle_ = fd.release();
    return true;
}

bool OutputFile::write(const uint8_t* data, size_t size) {
    if (!isOpen()) return false;
    const int fd = static_cast<int>(handle_);
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::flush() { return isOpen() && ::fsync(static_cast<int>(handle_)) == 0; }

void OutputFile::close() {
    if (!isOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool moveFileReplacing(const std::u16string& from, const std::u16string& to) {
    const std::string src = wideToUtf8(from), dst = wideToUtf8(to);
    if (src.empty() || dst.empty()) return false;
    if (isRunningProgram(dst)) {
        errno = ETXTBSY;
        return false;
    }
    if (::rename(src.c_str(), dst.c_str()) != 0) return false;
    // Write-through: the new name is on the disk before we go on.
    posix::Fd dir(::open(parentFolder(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

bool deleteFile(const std::u16string& path) {
    const std::string p = wideToUtf8(path);
    if (p.empty()) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (isRunningProgram(p)) {
        errno = ETXTBSY;
        return false;
    }
    return ::unlink(p.c_str()) == 0;
}

bool removeEmptyFolder(const std::u16string& path) {
    const std::string p = wideToUtf8(path);
    return !p.empty() && ::rmdir(p.c_str()) == 0;
}

}  // namespace platform
