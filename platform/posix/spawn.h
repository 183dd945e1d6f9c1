// Starting another program: what the game start (posix/process.cpp) needs and POSIX's
// posix_spawn cannot say by itself (a working folder, no inherited descriptors).
//
// Two files define it; a platform lists one. posix/spawn.cpp forks and executes with
// POSIX calls alone; linux/spawn.cpp has glibc's posix_spawn do it in one call, with
// its file actions for the folder and the descriptors.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/status.h"

namespace platform::posix {

// Starts argv[0] (an absolute path, never looked up on PATH, no shell) with argv and
// the environment env ("NAME=value" each), in dir unless it is empty, with nothing of
// the launcher's but the three standard descriptors, an empty signal mask and SIGPIPE
// at its default (libraries ignore it). pid is the child's, for waitpid; does not wait.
// A failure when the program could not be started (a missing or not executable file,
// a folder that cannot be entered).
Status spawnProgram(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir, pid_t& pid);

}  // namespace platform::posix
