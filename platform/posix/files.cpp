#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/os_text.h"
#include "platform/posix/running_program.h"

namespace platform {

using posix::wideToOs;

const char16_t kPathSep = u'/';
const bool kDriveRelativeDefaultFolder = false;

void closeOpenFile(intptr_t file) { ::close(static_cast<int>(file)); }

PathKind pathKind(const std::u16string& path) {
    struct stat st {};
    if (path.empty() || ::stat(wideToOs(path).c_str(), &st) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out) {
    out.clear();
    if (path.empty()) return ReadResult::CannotOpen;
    posix::Fd fd = posix::openRegularFile(wideToOs(path));
    if (!fd) return ReadResult::CannotOpen;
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

namespace posix {

Fd openRegularFile(const std::string& path) {
    // Looked at before the open, so that no device is ever opened; checked again on the
    // descriptor, since the name may have changed in between. O_NONBLOCK keeps even
    // that open from waiting for a FIFO's writer.
    struct stat st {};
    if (path.empty()) errno = ENOENT;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Fd();
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    return fd;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string cwd(4096, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) return path;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

Status readAt(int fd, uint64_t offset, uint8_t* to, size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - n) return errnoStatus(EINVAL);
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errnoStatus();
        if (got == 0) return Status::failure(FailureKind::CutOff);  // the file ends before
        to += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return {};
}

bool readRegularFile(const std::string& path, std::string& out) {
    out.clear();
    Fd fd = openRegularFile(path);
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

}  // namespace posix

Status InputFile::open(const std::u16string& path) {
    close();
    size_ = 0;
    // The name itself, never a link's target; O_NONBLOCK keeps a FIFO from holding the
    // open, and the type is checked on what was opened.
    const std::string name = wideToOs(path);
    posix::Fd fd(name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return posix::errnoStatus(name.empty() ? ENOENT : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return posix::errnoStatus();
    if (!S_ISREG(st.st_mode)) return posix::errnoStatus(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    size_ = static_cast<uint64_t>(st.st_size);
    file_.reset(fd.release());
    return {};
}

Status InputFile::readAt(uint64_t offset, uint8_t* to, size_t n) const {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    return posix::readAt(static_cast<int>(file_.get()), offset, to, n);
}

bool volumeSpace(const std::u16string& path, VolumeSpace& space) {
    std::string p = wideToOs(path);
    if (p.empty()) return false;
    // Up to the nearest name that exists; only a missing name is passed over, never one
    // that cannot be looked at.
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            struct statvfs vfs {};
            if (::statvfs(p.c_str(), &vfs) != 0) return false;
            space.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;  // what this user may take
            space.volume = static_cast<uint64_t>(st.st_dev);
            return true;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || p == "/" || p == ".") return false;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.find_last_of('/');
        p = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    }
}

// ---- Writing, moving and deleting ----

namespace {

std::mutex gMadeMutex;
std::vector<MadeFolder> gMade;  // guarded by gMadeMutex

bool osFolderIdentity(const std::string& path, FolderIdentity& out) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_TYPE) || !S_ISDIR(st.stx_mode) || !(st.stx_mask & STATX_INO))
        return false;
    out.volume = static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    out.file = st.stx_ino;
    out.made = (st.stx_mask & STATX_BTIME)
                   ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
                   : 0;
    return true;
}

// Right after its mkdir, so that the identity is the folder this process made.
void noteMade(const std::string& folder) {
    try {
        MadeFolder made{posix::osToWide(folder), std::nullopt};
        if (FolderIdentity id; osFolderIdentity(folder, id)) made.identity = id;
        std::lock_guard<std::mutex> lock(gMadeMutex);
        gMade.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
        // Not kept in the record: an uninstall leaves this folder.
    }
}

}  // namespace

bool folderIdentity(const std::u16string& path, FolderIdentity& out) {
    return !path.empty() && osFolderIdentity(wideToOs(path), out);
}

Status createFolderWithParents(const std::u16string& path) {
    std::string p = wideToOs(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return posix::errnoStatus(ENOENT);
    // Every parent first; their failures show in the last mkdir.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        if (::mkdir(p.substr(0, i).c_str(), 0777) == 0) noteMade(p.substr(0, i));
    }
    if (::mkdir(p.c_str(), 0777) == 0) {
        noteMade(p);
        return {};
    }
    if (errno == EEXIST) return {};
    return posix::errnoStatus();
}

std::vector<MadeFolder> takeFoldersMade() {
    std::lock_guard<std::mutex> lock(gMadeMutex);
    return std::exchange(gMade, {});
}

namespace {

// Whether path names, right now, the very file open as fd (a link to it does not).
bool stillNamed(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return fd >= 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Something has the name of a file we are about to create: what an interrupted run left,
// a link or special file planted there, or the file another launcher is writing right
// now (it holds the lock). Only the last is kept, and makes this fail.
bool removeLeftOver(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;  // a folder is not ours to remove
        return false;
    }
    posix::Fd old;
    if (S_ISREG(st.st_mode)) {
        old.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (old) {
            if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
            if (!stillNamed(old.get(), path)) return true;  // replaced meanwhile: look again
        }
    }
    // Removed while the lock (if any) is still held, so that no launcher can have
    // started on it in between.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Creates path new, for this process alone: never through a link, never over a file
// that is there, and locked against every other launcher until the caller is done.
// lock is a second descriptor of the same open file: the lock outlives file's close.
bool createFresh(const std::string& path, bool executable, posix::Fd& file, posix::Fd& lock) {
    // A round is lost only to another launcher that removed a left-over at the same time.
    for (int round = 0; round < 3; ++round) {
        posix::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            executable ? 0755 : 0666));
        if (!fd) {
            if (errno != EEXIST || !removeLeftOver(path)) return false;
            continue;
        }
        // Taken by another launcher that took it for a left-over: it removes it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
        // Removed by one before we had the lock: start again.
        if (!stillNamed(fd.get(), path)) continue;
        // Our own new file: the umask must not keep the game from starting.
        posix::Fd second(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!second || (executable && ::fchmod(fd.get(), 0755) != 0)) {
            ::unlink(path.c_str());  // ours, and still named so
            return false;
        }
        file = std::move(fd);
        lock = std::move(second);
        return true;
    }
    return false;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // a write that takes nothing will not take more
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// fsync, then close: a write the file system could not keep (quota, network, copy on
// write) may show only in one of the two. errno is the first one's error.
bool syncAndClose(posix::Fd& file) {
    const int fd = file.release();
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) errno = syncError;
    return synced && closed;
}

// The result of a step that reports through errno.
Status statusOf(bool ok) { return ok ? Status() : posix::errnoStatus(); }

// rename, then the folder to the disk: the new name is there before we go on.
bool renameDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    posix::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

}  // namespace

Status OutputFile::create(const std::u16string& path, bool executable) {
    close();
    const std::string p = wideToOs(path);
    if (p.empty()) return posix::errnoStatus(ENOENT);
    posix::Fd file, lock;
    if (!createFresh(p, executable, file, lock)) return posix::errnoStatus();
    file_.reset(file.release());
    lock_.reset(lock.release());
    created_ = true;
    path_ = path;
    return {};
}

Status OutputFile::write(const uint8_t* data, size_t size) {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    const int fd = static_cast<int>(file_.get());
#ifdef SYNC_FILE_RANGE_WRITE
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
#endif
    const Status wrote = statusOf(writeAll(fd, data, size));
#ifdef SYNC_FILE_RANGE_WRITE
    // The disk starts on what was written while the rest is still being made, so that the
    // flush at the end has little left to do. Only a request: it waits for nothing.
    if (wrote && at >= 0) ::sync_file_range(fd, at, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#endif
    return wrote;
}

Status OutputFile::finish() {
    if (!isOpen()) return posix::errnoStatus(EBADF);
    posix::Fd file(static_cast<int>(file_.release()));
    return statusOf(syncAndClose(file));
}

Status OutputFile::moveOver(const std::u16string& target) {
    if (!created_ || isOpen()) return posix::errnoStatus(EBADF);
    // Still ours: nothing another launcher wrote, nothing put in its place.
    if (!stillNamed(static_cast<int>(lock_.get()), wideToOs(path_))) return posix::errnoStatus(ENOENT);
    if (Status moved = moveFileReplacing(path_, target); !moved) return moved;
    created_ = false;  // it is the target now
    close();
    return {};
}

Status OutputFile::moveOverRunningProgram(const std::u16string& target, const std::u16string& keptAs) {
    if (!created_ || isOpen()) return posix::errnoStatus(EBADF);
    const std::string from = wideToOs(path_), to = wideToOs(target), kept = wideToOs(keptAs);
    if (to.empty() || kept.empty()) return posix::errnoStatus(ENOENT);
    if (!stillNamed(static_cast<int>(lock_.get()), from)) return posix::errnoStatus(ENOENT);
    // The old program keeps a name until the new one starts; the rename then never
    // leaves target without a program.
    if (!removeLeftOver(kept) || ::link(to.c_str(), kept.c_str()) != 0) return posix::errnoStatus();
    if (!renameDurably(from, to)) {
        const Status failed = posix::errnoStatus();
        ::unlink(kept.c_str());
        return failed;
    }
    created_ = false;  // it is the target now
    close();
    return {};
}

void OutputFile::discard() {
    if (created_ && stillNamed(static_cast<int>(lock_.get()), wideToOs(path_))) ::unlink(wideToOs(path_).c_str());
    close();
}

void OutputFile::close() {
    file_.reset();
    lock_.reset();  // and with it the lock
    created_ = false;
}

namespace posix {

Status replaceFile(const std::string& path, const std::string& temp, const std::string& bytes,
                   bool executable) {
    Fd file, lock;
    if (path.empty()) return errnoStatus(ENOENT);
    if (!createFresh(temp, executable, file, lock)) return errnoStatus();
    if (!writeAll(file.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
        !syncAndClose(file) || !stillNamed(lock.get(), temp) || !renameDurably(temp, path)) {
        const Status failed = errnoStatus();
        if (stillNamed(lock.get(), temp)) ::unlink(temp.c_str());
        return failed;
    }
    return {};
}

}  // namespace posix

Status replaceFileContents(const std::u16string& path, const std::string& bytes) {
    const std::string p = wideToOs(path);
    return posix::replaceFile(p, p + ".neu", bytes, false);
}

Status moveFileReplacing(const std::u16string& from, const std::u16string& to) {
    const std::string src = wideToOs(from), dst = wideToOs(to);
    if (src.empty() || dst.empty()) return posix::errnoStatus(ENOENT);
    if (posix::isRunningProgram(dst)) return posix::errnoStatus(ETXTBSY);
    return statusOf(renameDurably(src, dst));
}

bool isRunningProgram(const std::u16string& path) {
    const std::string p = wideToOs(path);
    return !p.empty() && posix::isRunningProgram(p);
}

Status deleteFile(const std::u16string& path) {
    const std::string p = wideToOs(path);
    if (p.empty()) return posix::errnoStatus(ENOENT);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return posix::errnoStatus();
    if (S_ISDIR(st.st_mode)) return posix::errnoStatus(EISDIR);
    if (posix::isRunningProgram(p)) return posix::errnoStatus(ETXTBSY);
    return statusOf(::unlink(p.c_str()) == 0);
}

Status removeLeftOverFile(const std::u16string& path) {
    const std::string p = wideToOs(path);
    if (p.empty()) return posix::errnoStatus(ENOENT);
    return statusOf(removeLeftOver(p));
}

Status appendToFile(const std::u16string& path, const std::string& bytes) {
    const std::string p = wideToOs(path);
    if (p.empty()) return posix::errnoStatus(ENOENT);
    // O_NONBLOCK: a FIFO of that name fails at once instead of waiting for a reader.
    posix::Fd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return posix::errnoStatus();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return posix::errnoStatus();
    if (!S_ISREG(st.st_mode)) return posix::errnoStatus(EINVAL);
    // A second name for the file is someone's way to have another file grow by it.
    if (st.st_nlink > 1) return posix::errnoStatus(EMLINK);
    if (!writeAll(fd.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return posix::errnoStatus();
    return statusOf(::close(fd.release()) == 0);
}

uint64_t fileSize(const std::u16string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(wideToOs(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool removeEmptyFolder(const std::u16string& path) {
    const std::string p = wideToOs(path);
    return !p.empty() && ::rmdir(p.c_str()) == 0;
}

namespace {

// The player's account as the user database has it; known is false without an entry.
struct Player {
    bool known = false;
    std::string name;
    gid_t group = 0;
    std::string home;
};

Player thePlayer() {
    Player me;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc == 0 && found) {
        me.known = true;
        me.name = found->pw_name ? found->pw_name : "";
        me.group = found->pw_gid;
        if (found->pw_dir) me.home = found->pw_dir;
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') me.home = home;
    return me;
}

// Whether another account has gid as its primary group; true when the user database
// cannot be read to its end. Its walk has one position per process, hence the lock.
bool otherAccountHasGroup(gid_t gid) {
    static std::mutex walk;
    std::lock_guard<std::mutex> lock(walk);
    bool other = false;
    ::setpwent();
    for (;;) {
        errno = 0;
        const struct passwd* pw = ::getpwent();
        if (!pw) {
            // The end, or a database that could not be read (then nobody can tell).
            other = errno == EIO || errno == EINTR || errno == EMFILE || errno == ENFILE || errno == ENOMEM ||
                    errno == ERANGE;
            break;
        }
        if (pw->pw_gid == gid && pw->pw_uid != ::geteuid()) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

// Why members of group gid other than the player may write what has that group; empty
// for the player's private group: the player's primary group, named after the player,
// which lists nobody else and is no other account's primary group.
std::string groupWriters(gid_t gid, const Player& me) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct group gr {};
    struct group* found = nullptr;
    int rc = 0;
    while ((rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 24))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !found->gr_name) return "group " + std::to_string(gid) + " may write it";
    const std::string name = found->gr_name;
    if (!me.known || gid != me.group || name != me.name)
        return "group " + name + ", not the player's own, may write it";
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (me.name != *member) return "group " + name + " of other members may write it";
    }
    if (otherAccountHasGroup(gid)) return "group " + name + " of other members may write it";
    return {};
}

// Why someone else may change what the entry st describes, or replace the entries of
// a folder.
std::string othersMayChange(const struct stat& st, const Player& me) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "belongs to user " + std::to_string(st.st_uid);
    // With the sticky bit only a file's owner may replace it, whoever may write the folder.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
    if (st.st_mode & S_IWOTH) return "writable by others";
    if (st.st_mode & S_IWGRP) return groupWriters(st.st_gid, me);
    return {};
}

std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string realFolder(const std::string& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return {};
    std::string r = real;
    ::free(real);
    return r;
}

// The folders above p as written, nearest first, up to home or the root folder.
std::vector<std::string> foldersAbove(std::string p, const std::string& home) {
    std::vector<std::string> above;
    p = withoutTrailingSlashes(std::move(p));
    while (p != "/" && p != home) {
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        p = withoutTrailingSlashes(slash == 0 ? std::string("/") : p.substr(0, slash));
        above.push_back(p);
    }
    return above;
}

}  // namespace

std::string controlledByOthers(const std::u16string& path) {
    const std::string p = wideToOs(path);
    if (p.empty()) return {};
    const Player me = thePlayer();
    struct stat st {};
    const bool exists = ::stat(p.c_str(), &st) == 0;  // a link counts as what it names
    if (exists) {
        std::string why = othersMayChange(st, me);
        if (!why.empty()) return why;
    }
    // Whoever may change a folder above it can move it away and put another in its place:
    // the folders as named and, past the links among them, as they really are.
    const std::string home = withoutTrailingSlashes(me.home);
    std::vector<std::string> above = foldersAbove(p, home);
    std::string real = exists ? realFolder(p) : std::string();
    for (size_t i = 0; real.empty() && i < above.size(); ++i) {
        if (::stat(above[i].c_str(), &st) == 0) real = realFolder(above[i]);
    }
    if (!real.empty()) {
        above.push_back(real);
        const std::string realHome = home.empty() ? home : withoutTrailingSlashes(realFolder(home));
        for (std::string& folder : foldersAbove(real, realHome)) above.push_back(std::move(folder));
    }
    for (const std::string& folder : above) {
        if (::stat(folder.c_str(), &st) != 0) continue;
        const std::string why = othersMayChange(st, me);
        if (!why.empty())
            return "a folder above it that others may write: " + wideToUtf8(posix::osToWide(folder)) + " (" + why + ")";
    }
    return {};
}

std::u16string absoluteInstallFolder(const std::u16string& path) {
    if (path.empty() || path[0] == u'/') return path;
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // Without a current folder (it was removed) the folder stays as given.
        if (errno != ERANGE || buf.size() > (1u << 20)) return path;
        buf.resize(buf.size() * 2);
    }
    std::u16string folder = posix::osToWide(buf.data());
    if (folder.back() != u'/') folder.push_back(u'/');
    return folder + path;
}

}  // namespace platform
