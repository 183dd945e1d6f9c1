// Starting another program with POSIX calls alone: fork, then in the child only calls
// that are safe between fork and exec in a program with threads (sigaction, chdir,
// close, sigprocmask, execve, write, _exit). Whether the child got as far as its
// program comes back through a pipe that the exec closes.
#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"

namespace platform::posix {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The child's step that failed: its error goes to the parent, and the child ends.
[[noreturn]] void childFailed(int report, int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

}  // namespace

Status spawnProgram(std::vector<std::string> argvStrings, std::vector<std::string> envStrings, const std::string& dir,
                    pid_t& pid) {
    // Everything the child uses is made here: between fork and exec nothing allocates.
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> env = pointers(envStrings);
    // Every descriptor the launcher can have lies below its limit; without one (or with
    // one beyond reason) the first 2^20, a second or so of close calls at most.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const int closeBelow = limit > 0 && limit <= (1L << 20) ? static_cast<int>(limit) : 1 << 20;
    sigset_t none, all, before;
    sigemptyset(&none);
    sigfillset(&all);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);

    int ends[2];
    if (::pipe(ends) != 0) return errnoStatus();
    Fd readEnd(ends[0]), writeEnd(ends[1]);
    if (::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) return errnoStatus();
    // No signal handler of the launcher may run in the child before its exec.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid = ::fork();
    if (pid == 0) {
        // Libraries ignore SIGPIPE; the game gets it as a program should.
        ::sigaction(SIGPIPE, &byDefault, nullptr);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) childFailed(ends[1], errno);
        // Nothing of the launcher's but the standard three descriptors (and the report
        // pipe, which the exec closes).
        for (int fd = 3; fd < closeBelow; ++fd)
            if (fd != ends[1]) ::close(fd);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve, not execvp: the exact file, no PATH search, no shell.
        ::execve(argv[0], argv.data(), env.data());
        childFailed(ends[1], errno);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        pid = 0;
        return errnoStatus(forkError);
    }
    writeEnd.reset();
    // Nothing to read: the exec closed the pipe, the program runs.
    int childError = 0;
    ssize_t n = 0;
    do {
        n = ::read(readEnd.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof childError)) return {};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
    return errnoStatus(childError);
}

}  // namespace platform::posix
