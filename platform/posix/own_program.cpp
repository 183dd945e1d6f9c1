// The program that replaces the launcher, started as the launcher was, with POSIX calls.
// The launcher's own file is the platform's to find (Linux: linux/own_program.cpp).
#include "platform/own_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/os_text.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace platform {

namespace {

// Whether the permission bits of st let this process's user write it, as if it had no
// privileges: root's own file marked read-only counts as read-only.
bool bitsAllowWriting(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    bool member = st.st_gid == ::getegid();
    for (int i = 0; i < n && !member; ++i) member = groups[i] == st.st_gid;
    return (st.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

}  // namespace

std::string programFileNotReplaceable(const std::u16string& path) {
    const std::string p = posix::wideToOs(path);
    if (p.empty() || p.front() != '/') return "has no absolute path";
    // The package manager's folders: what it installed there it also updates.
    if (p.rfind("/usr/", 0) == 0 && p.rfind("/usr/local/", 0) != 0) return "lies below /usr, the package manager's";
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "is no regular file";
    if (!bitsAllowWriting(st)) return "is not writable by the player";
    const std::string folder = p.substr(0, std::max<size_t>(p.find_last_of('/'), 1));
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !bitsAllowWriting(dir) ||
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "lies in a folder the player cannot write";
    return {};
}

StartedProgram::~StartedProgram() = default;  // a process id holds nothing

int StartedProgram::wait() {
    if (handle <= 0) return -1;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(static_cast<pid_t>(handle), &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<pid_t>(handle)) return -1;
    handle = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Status startAsThisLauncher(const std::u16string& program, const std::vector<std::u16string>& args,
                           const std::vector<std::pair<std::u16string, std::u16string>>& settings,
                           StartedProgram& started) {
    const std::string path = posix::wideToOs(program);
    if (path.empty()) return posix::errnoStatus(ENOENT);
    std::vector<std::string> argv{path};
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(posix::wideToOs(args[i]));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : settings) {
            const std::string prefix = posix::wideToOs(name) + "=";
            replaced = replaced || std::strncmp(*e, prefix.c_str(), prefix.size()) == 0;
        }
        if (!replaced) env.emplace_back(*e);
    }
    for (const auto& [name, value] : settings) env.push_back(posix::wideToOs(name) + "=" + posix::wideToOs(value));
    pid_t pid = 0;
    // The launcher's working folder, as a relative --dir or --shot was meant.
    if (const Status spawned = posix::spawnProgram(std::move(argv), std::move(env), std::string(), pid); !spawned)
        return spawned;
    started.handle = pid;
    return {};
}

std::optional<std::u16string> takeEnvironmentValue(const char16_t* name) {
    const std::string n = posix::wideToOs(name);
    const char* value = std::getenv(n.c_str());
    if (!value) return std::nullopt;
    std::u16string taken = posix::osToWide(value);
    ::unsetenv(n.c_str());
    return taken;
}

}  // namespace platform
