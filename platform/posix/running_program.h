// Whether a program runs from a file: what the POSIX file layer must know before it
// replaces or deletes the game, and what POSIX answers only in part. Windows refuses to
// replace or delete a running program, and the launcher relies on that to notice a
// running game; POSIX systems allow both, so files.cpp asks here first.
//
// Two files define it; a platform lists one. posix/running_program.cpp asks with POSIX
// alone; linux/running_program.cpp looks through /proc and also sees a program that is
// only mapped (started through the loader, say).
#pragma once

#include <string>

namespace platform::posix {

// Whether a process runs the regular file path right now.
bool isRunningProgram(const std::string& path);

}  // namespace platform::posix
