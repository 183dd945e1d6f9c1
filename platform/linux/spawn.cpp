// Starting another program with glibc's posix_spawn: the working folder and the
// descriptors are file actions of glibc's own, so the child is set up and started in
// one call. Linux's version of posix/spawn.h, in place of posix/spawn.cpp.
#include "platform/posix/spawn.h"

#include <signal.h>
#include <spawn.h>

#include "platform/owned.h"
#include "platform/posix/errors.h"

namespace platform::posix {

namespace {

void destroyActions(posix_spawn_file_actions_t* a) { posix_spawn_file_actions_destroy(a); }
void destroyAttributes(posix_spawnattr_t* a) { posix_spawnattr_destroy(a); }

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Status spawnProgram(std::vector<std::string> argvStrings, std::vector<std::string> envStrings, const std::string& dir,
                    pid_t& pid) {
    // Both live here; the owners only destroy what was initialised.
    posix_spawn_file_actions_t actionsStore;
    posix_spawnattr_t attrStore;
    if (int e = posix_spawn_file_actions_init(&actionsStore); e != 0) return errnoStatus(e);
    const Owned<posix_spawn_file_actions_t*, destroyActions> actions(&actionsStore);
    if (int e = posix_spawnattr_init(&attrStore); e != 0) return errnoStatus(e);
    const Owned<posix_spawnattr_t*, destroyAttributes> attr(&attrStore);
    // The game starts in its own folder and inherits no descriptor of the launcher
    // beyond the standard three.
    if (!dir.empty())
        if (int e = posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str()); e != 0) return errnoStatus(e);
    if (int e = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); e != 0) return errnoStatus(e);
    // Nor the launcher's signal mask or ignored signals (libraries ignore SIGPIPE).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> env = pointers(envStrings);
    // posix_spawn, not posix_spawnp: the exact file (the game, or what starts it, found
    // before), no PATH search, no shell.
    const int e = posix_spawn(&pid, argv[0], actions.get(), attr.get(), argv.data(), env.data());
    return e == 0 ? Status() : errnoStatus(e);
}

}  // namespace platform::posix
