// Removing the launcher's Wine prefix on uninstall.
//
// The prefix goes only when the launcher made it (its mark is in it), no process runs
// in it, and it holds nothing of the player's. What counts as the player's is what a
// Windows game or a player puts into a prefix, as against what Wine 8 makes there:
//   - any file below drive_c/users (saves, settings, "Saved Games", AppData); Wine puts
//     only folders there and links to the home folders, which are never followed;
//   - any file in ProgramData, and any file in the Program Files folders that is not
//     one of Wine's own builtin or placeholder programs (something installed there);
//   - anything else directly in drive_c or in the prefix folder (winetricks.log, ...);
//   - a key of the game's in the prefix's user registry (HKCU\Software\<vendor>);
//   - a mount point anywhere inside.
// drive_c/windows and dosdevices are Wine's. When in doubt the prefix stays.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/fd.h"
#include "platform/linux/game_runner.h"

namespace platform::posix {

namespace {

constexpr int kMaxDepth = 64;

enum class Area { Root, DriveC, Users, ProgramData, ProgramFiles, Wine };

bool equalsNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (equalsNoCase(name, n)) return true;
    return false;
}

// Wine's own programs in Program Files carry this text after their DOS header.
bool isWinesOwnProgram(int dirFd, const char* name) {
    Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    char header[0x60] = {};
    size_t done = 0;
    while (done < sizeof header) {
        const ssize_t n = ::read(fd.get(), header + done, sizeof header - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done < sizeof header || header[0] != 'M' || header[1] != 'Z') return false;
    const char* text = header + 0x40;
    return std::strncmp(text, "Wine builtin DLL", 16) == 0 || std::strncmp(text, "Wine placeholder DLL", 20) == 0;
}

// Keys of HKCU\Software that Wine itself writes or that belong to Windows.
bool userRegistryHoldsOnlyWines(int prefixFd) {
    Fd fd(::openat(prefixFd, "user.reg", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return true;  // not written yet: nothing in it
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) return false;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Key lines look like [Software\\Vendor\\Game] 1700000000 (backslashes doubled).
    static const std::string kSoftware = "[Software\\\\";
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, kSoftware.size(), kSoftware) == 0) {
            const size_t start = pos + kSoftware.size();
            size_t stop = start;
            while (stop < end && text[stop] != '\\' && text[stop] != ']') ++stop;
            const std::string vendor = text.substr(start, stop - start);
            if (!oneOf(vendor, {"Microsoft", "Wine", "Classes", "Policies"})) return false;
        }
        pos = end + 1;
    }
    return true;
}

Area areaOf(Area parent, const std::string& name) {
    switch (parent) {
        case Area::Root:
            return name == "drive_c" ? Area::DriveC : Area::Wine;
        case Area::DriveC:
            if (equalsNoCase(name, "users")) return Area::Users;
            if (equalsNoCase(name, "ProgramData")) return Area::ProgramData;
            if (oneOf(name, {"Program Files", "Program Files (x86)"})) return Area::ProgramFiles;
            return Area::Wine;
        default:
            return parent;
    }
}

// Walks the folder dirFd (in area, on device) and says whether everything in it is Wine's.
bool onlyWines(int dirFd, Area area, dev_t device, int depth) {
    if (depth > kMaxDepth) return false;
    const Directory dir = directoryOf(Fd(::dup(dirFd)));
    if (!dir) return false;
    ::rewinddir(dir.get());
    while (struct dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (area == Area::Root &&
            !oneOf(name, {"drive_c", "dosdevices", "system.reg", "user.reg", "userdef.reg", ".update-timestamp",
                          "wineserver", kPrefixMark}))
            return false;
        if (area == Area::DriveC &&
            !oneOf(name, {"windows", "users", "ProgramData", "Program Files", "Program Files (x86)"}))
            return false;
        if (S_ISLNK(st.st_mode)) continue;  // a link, removed as a link
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device) return false;  // something mounted inside
            Fd child(::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child || !onlyWines(child.get(), areaOf(area, name), device, depth + 1)) return false;
            continue;
        }
        switch (area) {
            case Area::Users:
            case Area::ProgramData:
                return false;
            case Area::ProgramFiles:
                if (!S_ISREG(st.st_mode) || !isWinesOwnProgram(dirFd, e->d_name)) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// Removes everything in dirFd without following a link: a link to the player's home
// folder goes as a link, and what it points at stays.
bool removeContents(int dirFd, int depth) {
    if (depth > kMaxDepth) return false;
    const Directory dir = directoryOf(Fd(::dup(dirFd)));
    if (!dir) return false;
    ::rewinddir(dir.get());
    bool ok = true;
    while (struct dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd child(::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child || !removeContents(child.get(), depth + 1)) {
                ok = false;
                continue;
            }
            child.reset();
            if (::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(dirFd, e->d_name, 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

// A process of this user whose environment names the prefix: Wine, the game, or a
// wineserver that has not yet written the registry back.
bool prefixInUse(const std::string& prefix) {
    const Directory proc(::opendir("/proc"));
    if (!proc) return true;
    const std::string wanted = "WINEPREFIX=" + prefix;
    bool used = false;
    while (struct dirent* e = ::readdir(proc.get())) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        Fd fd(::open((std::string("/proc/") + e->d_name + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;  // gone, or another user's
        std::string env;
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) env.append(buf, static_cast<size_t>(n));
        for (size_t pos = 0; pos < env.size();) {
            size_t end = env.find('\0', pos);
            if (end == std::string::npos) end = env.size();
            std::string entry = env.substr(pos, end - pos);
            while (entry.size() > wanted.size() && entry.back() == '/') entry.pop_back();
            if (entry == wanted) used = true;
            pos = end + 1;
        }
        if (used) break;
    }
    return used;
}

}  // namespace

void removeUnusedWinePrefix() {
    const std::string prefix = winePrefixFolder();
    if (prefix.empty()) return;
    Fd fd(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;  // none, or a link the player set up
    struct stat st {};
    struct stat mark {};
    if (::fstat(fd.get(), &st) != 0 || ::fstatat(fd.get(), kPrefixMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(mark.st_mode))
        return;  // not made by the launcher
    if (prefixInUse(prefix)) return;
    if (!userRegistryHoldsOnlyWines(fd.get()) || !onlyWines(fd.get(), Area::Root, st.st_dev, 0)) return;
    if (removeContents(fd.get(), 0)) {
        fd.reset();
        ::rmdir(prefix.c_str());
    }
}

}  // namespace platform::posix
