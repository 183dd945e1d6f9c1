#include "platform/process.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/file_io.h"
#include "platform/posix/game_runner.h"
#include "platform/posix/os_text.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace platform {

namespace {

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

// Starts argv[0] with argv, the launcher's environment with the given settings, in dir
// (unless empty).
Status spawn(std::vector<std::string> argv, const std::vector<std::string>& settings, const std::string& dir,
             pid_t& pid) {
    return posix::spawnProgram(std::move(argv), environmentWith(settings), dir, pid);
}

posix::GameCommand commandFor(const std::u16string& exe) {
    // Absolute, because the game starts in its folder and a relative path would then
    // name another file.
    const std::string path = posix::absolutePath(posix::wideToOs(exe));
    // As this system starts a game file (a Windows program through Wine).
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
