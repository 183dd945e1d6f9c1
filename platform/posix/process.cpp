#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

#include "platform/owned.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_io.h"
#include "platform/posix/system.h"
#include "platform/posix/os_text.h"

extern char** environ;

namespace platform {

namespace {

void destroyActions(posix_spawn_file_actions_t* a) { posix_spawn_file_actions_destroy(a); }
void destroyAttributes(posix_spawnattr_t* a) { posix_spawnattr_destroy(a); }

// The launcher's environment with the given NAME=value entries set (replacing any
// of the same name).
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& s : settings) {
            const size_t name = s.find('=') + 1;  // "NAME=" with the equals sign
            if (std::strncmp(*e, s.c_str(), name) == 0) replaced = true;
        }
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] (an absolute path) with argv, the launcher's environment with the
// given settings, in dir (unless empty), with nothing of the launcher's but the
// standard descriptors.
Status spawn(std::vector<std::string> argvStrings, const std::vector<std::string>& settings,
             const std::string& dir, pid_t& pid) {
    // Both live here; the owners only destroy what was initialised.
    posix_spawn_file_actions_t actionsStore;
    posix_spawnattr_t attrStore;
    if (int e = posix_spawn_file_actions_init(&actionsStore); e != 0) return posix::errnoStatus(e);
    const Owned<posix_spawn_file_actions_t*, destroyActions> actions(&actionsStore);
    if (int e = posix_spawnattr_init(&attrStore); e != 0) return posix::errnoStatus(e);
    const Owned<posix_spawnattr_t*, destroyAttributes> attr(&attrStore);
    // The game starts in its own folder and inherits no descriptor of the launcher
    // beyond the standard three.
    if (!dir.empty())
        if (int e = posix_spawn_file_actions_addchdir_np(actions.get(), dir.c_str()); e != 0)
            return posix::errnoStatus(e);
    if (int e = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); e != 0) return posix::errnoStatus(e);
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
    std::vector<std::string> envStrings = environmentWith(settings);
    std::vector<char*> env = pointers(envStrings);
    // posix_spawn, not posix_spawnp: the exact file (the game, or what starts it, found
    // before), no PATH search, no shell.
    const int e = posix_spawn(&pid, argv[0], actions.get(), attr.get(), argv.data(), env.data());
    return e == 0 ? Status() : posix::errnoStatus(e);
}

posix::GameCommand commandFor(const std::u16string& exe) {
    // Absolute, because the game starts in its folder and a relative path would then
    // name another file.
    const std::string path = posix::absolutePath(posix::wideToOs(exe));
    // As this system starts a game file (Linux: a Windows program through Wine).
    return posix::gameCommand(path, false);
}

}  // namespace

Status startProgram(const std::u16string& exe, const std::u16string& workingDir) {
    if (exe.empty()) return posix::errnoStatus(ENOENT);
    posix::GameCommand command = commandFor(exe);
    if (command.argv.empty()) return command.failure;  // nothing here starts it
    pid_t pid = 0;
    return spawn(std::move(command.argv), command.environment, posix::wideToOs(workingDir), pid);
}

bool gameStartNeedsSetUp(const std::u16string& exe) { return !exe.empty() && !commandFor(exe).setUp.empty(); }

Status setUpGameStart(const std::u16string& exe) {
    if (exe.empty()) return posix::errnoStatus(ENOENT);
    posix::GameCommand command = commandFor(exe);
    if (command.argv.empty()) return command.failure;
    if (command.setUp.empty()) return {};
    pid_t pid = 0;
    if (const Status started = spawn(std::move(command.setUp), command.environment, std::string(), pid); !started)
        return started;
    // Waited for here, on the caller's thread, so that nothing is left behind as a zombie;
    // given up after the limit (it goes on by itself, and the start follows).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGameSetUpLimitMs);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0
                       ? Status()
                       : Status::failure(FailureKind::Other, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (got < 0 && errno != EINTR) return posix::errnoStatus();
        if (std::chrono::steady_clock::now() > deadline) return Status::failure(FailureKind::TimeOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace platform
