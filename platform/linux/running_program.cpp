// Which programs run right now, from /proc: Linux's version of
// posix/running_program.h, in place of posix/running_program.cpp.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/running_program.h"

namespace platform::posix {

namespace {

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

}  // namespace

// A process that runs the file as its program, or has it mapped (started through the
// loader, say).
bool isRunningProgram(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    std::string realTarget;
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        realTarget = r;
        ::free(r);
    }
    const Directory proc(::opendir("/proc"));
    if (!proc) return false;
    std::string maps;
    while (struct dirent* e = ::readdir(proc.get())) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;  // only process folders
        const std::string base = std::string("/proc/") + e->d_name;
        struct stat exe {};
        if (::stat((base + "/exe").c_str(), &exe) == 0 && exe.st_dev == target.st_dev &&
            exe.st_ino == target.st_ino)
            return true;
        if (!readRegularFile(base + "/maps", maps)) continue;  // gone, or another user's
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

}  // namespace platform::posix
