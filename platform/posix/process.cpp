#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

#include "platform/posix/os_text.h"

extern char** environ;

namespace platform {

namespace {

class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&a_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &a_; }

private:
    posix_spawn_file_actions_t a_{};
    bool ok_ = false;
};

class SpawnAttr {
public:
    SpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&a_);
    }
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_{};
    bool ok_ = false;
};

}  // namespace

bool startProgram(const std::u16string& exe, const std::u16string& workingDir) {
    if (exe.empty()) return false;
    std::string path = posix::wideToOs(exe);
    std::string dir = posix::wideToOs(workingDir);

    SpawnActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) return false;
    // The game starts in its own folder and inherits no descriptor of the launcher
    // beyond the standard three.
    if (!dir.empty() && posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str()) != 0) return false;
    if (posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) return false;
    // Nor the launcher's signal mask or ignored signals (libraries ignore SIGPIPE).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the exact file, no PATH search, no shell.
    return posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv, environ) == 0;
}

}  // namespace platform
