// --silent-install: install or update without a window; the outcome is the exit code.
#pragma once

#include <cstdint>

// 0 success, 3 the download failed, 4 the package was damaged, 1 every other failure.
int32_t runSilentInstall();

// The exit code for the job's end state (workerMessage and job.phase).
int32_t silentExitCode();
