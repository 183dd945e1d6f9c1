// Moving the launcher's Wine prefix to the trash on uninstall (removeUnusedGameRuntime,
// platform/process.h): Linux's own, through /proc, statx, the mount table and GIO.
//
// The prefix goes whole into the player's trash (the freedesktop trash, through GLib,
// as `gio trash` does it), never through a delete: whatever a game or the player kept
// in it (saves, settings, mods, a folder of their own) can be taken back from there.
// It goes only when
//   - the launcher made it: its mark, a regular file, is in it;
//   - it is a folder of its own, not a link to one elsewhere;
//   - no mount point lies at or below it: emptying the trash would empty a player's
//     folder mounted there. Found by the mount ID of every entry, without following a
//     link, and by the mount table; a bind mount from the same file system keeps
//     st_dev, so the device says nothing;
//   - no process has that very folder as its WINEPREFIX, however the path is spelled:
//     Wine, the game, or a wineserver that has not yet written the registry back.
// In doubt (no /proc, an entry that cannot be looked at) the prefix stays, and so it
// does when the trash cannot take it; the diagnostic log says which and why.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/game_runner.h"
#include "platform/process.h"

namespace platform::posix {

namespace {

// Deeper than any prefix Wine makes; a tree deeper still is not looked through, and stays.
constexpr int kMaxDepth = 128;

bool readAll(int fd, std::string& out) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string errnoText(int error) { return describe(errnoStatus(error)); }

bool isMountRoot(const struct statx& sx) {
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The first entry below the folder dir (path names it) on another mount than mountId,
// looked at without following links; or what could not be looked at. Empty when all
// of it is on that one mount.
std::string mountPointBelow(Directory dir, const std::string& path, uint64_t mountId, int depth) {
    if (!dir) return "cannot read " + path;
    if (depth > kMaxDepth) return "too deep to look through at " + path;
    const int dirFd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(dir.get());
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string entry = path + "/" + e->d_name;
        struct statx sx {};
        if (::statx(dirFd, e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
            return "cannot look at " + entry + ": " + errnoText(errno);
        if ((sx.stx_mask & STATX_MNT_ID) == 0 || (sx.stx_mask & STATX_TYPE) == 0) return "no mount ID for " + entry;
        if (sx.stx_mnt_id != mountId || isMountRoot(sx)) return "mount point inside at " + entry;
        if (!S_ISDIR(sx.stx_mode)) continue;
        const std::string below = mountPointBelow(
            directoryOf(Fd(::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))), entry,
            mountId, depth + 1);
        if (!below.empty()) return below;
    }
    return errno != 0 ? "cannot read " + path : std::string();
}

// A path of /proc/self/mountinfo, whose space, tab, newline and backslash are octal escapes.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
            text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A mount point at or below the folder at real (its path from this process's root) in
// the mount table: a second look, apart from the walk, at every mount this process can
// see. Empty when there is none.
std::string mountPointInTable(const std::string& real) {
    Fd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    std::string table;
    if (!fd || !readAll(fd.get(), table) || table.empty()) return "cannot read /proc/self/mountinfo";
    // Lines are "ID parent major:minor root mount-point options ...".
    for (size_t pos = 0; pos < table.size();) {
        size_t end = table.find('\n', pos);
        if (end == std::string::npos) end = table.size();
        size_t field = pos;
        for (int skip = 0; skip < 4 && field < end; ++skip) {
            field = table.find(' ', field);
            field = field == std::string::npos || field >= end ? end : field + 1;
        }
        size_t stop = table.find(' ', field);
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string point = unescapeMountPath(table.substr(field, stop - field));
        if (point == real) return "it is a mount point";
        if (point.size() > real.size() && point.compare(0, real.size(), real) == 0 &&
            (point[real.size()] == '/' || real == "/"))
            return "mount point inside at " + point;
        pos = end + 1;
    }
    return {};
}

// What keeps the prefix (open as fd, at path prefix) for a mount; empty when nothing does.
std::string mountPointAtOrBelow(int fd, const std::string& prefix, const struct stat& folder) {
    struct statx root {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &root) != 0 ||
        (root.stx_mask & STATX_MNT_ID) == 0)
        return "no mount ID for the prefix";
    if (isMountRoot(root)) return "it is a mount point";
    // The folder's own path, without the links on the way to it, as the table writes it.
    char real[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
    if (n <= 0) return "cannot tell its real path";
    real[n] = '\0';
    struct stat st {};
    if (real[0] != '/' || ::lstat(real, &st) != 0 || st.st_dev != folder.st_dev || st.st_ino != folder.st_ino)
        return "cannot tell its real path";
    // The walk first: it names the place as the player knows it.
    std::string why = mountPointBelow(directoryOf(Fd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))), prefix,
                                      root.stx_mnt_id, 0);
    return why.empty() ? mountPointInTable(real) : why;
}

// The first process whose WINEPREFIX is the folder: the same device and inode, however
// the path is spelled (a relative one from the process's current folder). A process
// without it uses ~/.wine, never the launcher's. Processes of other users, whose
// environment cannot be read, are not Wine in this prefix; the launcher itself does not
// run Wine. Empty when none; in doubt, when /proc cannot be read, it says so.
std::string processUsing(const struct stat& folder) {
    struct statfs fs {};
    if (::statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return "cannot read /proc";
    const Directory proc(::opendir("/proc"));
    if (!proc) return "cannot read /proc";
    const std::string self = std::to_string(::getpid());
    static const std::string kVariable = "WINEPREFIX=";
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(proc.get());
        if (!e) break;
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const Fd process(::openat(::dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!process) continue;  // gone
        const Fd environment(::openat(process.get(), "environ", O_RDONLY | O_CLOEXEC));
        std::string env;
        if (!environment || !readAll(environment.get(), env)) continue;  // another user's, or gone
        for (size_t pos = 0; pos < env.size();) {
            size_t end = env.find('\0', pos);
            if (end == std::string::npos) end = env.size();
            if (env.compare(pos, kVariable.size(), kVariable) == 0) {
                const std::string value = env.substr(pos + kVariable.size(), end - pos - kVariable.size());
                struct stat st {};
                const int found = !value.empty() && value[0] == '/'
                                      ? ::stat(value.c_str(), &st)
                                      : ::fstatat(process.get(), ("cwd/" + value).c_str(), &st, 0);
                if (found == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino)
                    return "in use by pid " + pid;
            }
            pos = end + 1;
        }
    }
    return errno != 0 ? "cannot read /proc" : std::string();
}

GameRuntimeRemoval kept(const std::string& prefix, const std::string& why) {
    return {"Wine prefix " + prefix + " kept: " + why, false};
}

// Moves the launcher's prefix, whole, to the player's trash when the launcher made it,
// it is a folder of its own with no mount point inside, and no process has it as its
// WINEPREFIX; otherwise it stays. Says which and why, for the log; empty when there is
// no prefix.
GameRuntimeRemoval trashUnusedWinePrefix() {
    const std::string prefix = winePrefixFolder();
    if (prefix.empty()) return {};
    Fd fd(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) return {};  // never made: the game never started through Wine
        struct stat st {};
        const bool link = ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        return kept(prefix, link ? "a link, not a folder" : error == ENOTDIR ? "not a folder" : errnoText(error));
    }
    struct stat folder {};
    struct stat mark {};
    if (::fstat(fd.get(), &folder) != 0)
        return kept(prefix, errnoText(errno));
    if (::fstatat(fd.get(), kPrefixMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode))
        return kept(prefix, std::string("not made by the launcher (no ") + kPrefixMark + ")");
    std::string why = processUsing(folder);
    if (why.empty()) why = mountPointAtOrBelow(fd.get(), prefix, folder);
    // The trash takes it by its path: that must still be the folder looked at.
    struct stat now {};
    if (why.empty() &&
        (::lstat(prefix.c_str(), &now) != 0 || now.st_dev != folder.st_dev || now.st_ino != folder.st_ino))
        why = "replaced while it was looked at";
    if (!why.empty())
        return kept(prefix, why);
    fd.reset();

    // The local file system's GFile, without GIO's modules (gvfs): a rename into the
    // trash of the prefix's file system, and never a copy.
    GFile* file = g_vfs_get_file_for_path(g_vfs_get_local(), prefix.c_str());
    GError* error = nullptr;
    GameRuntimeRemoval outcome;
    if (g_file_trash(file, nullptr, &error)) {
        outcome = {"Wine prefix " + prefix + " moved to the trash", true};
    } else {
        outcome = kept(prefix, error ? std::string(error->message) : std::string("the trash did not take it"));
        g_clear_error(&error);
    }
    g_object_unref(file);
    return outcome;
}

}  // namespace

}  // namespace platform::posix

namespace platform {

GameRuntimeRemoval removeUnusedGameRuntime() { return posix::trashUnusedWinePrefix(); }

}  // namespace platform
