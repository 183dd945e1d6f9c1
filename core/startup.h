// The program's body: common start-up, the command line, and one of the three modes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/startup.h"  // launcherMain

// launcherMain(args), the program's body that the entry point calls, is declared in
// platform/startup.h: args[0] is the program path and is never examined; it returns
// the exit code.

// --- The steps of the start-up, in the order launcherMain runs them. ---

// --noreg, --url and --dir into the state. True when --dir named the install folder.
bool applyCommandLineOptions(const std::vector<std::u16string>& args);

// The registry value InstallDir, cut at its first zero; empty when it cannot be read.
std::u16string installDirFromRegistry();

// LocalAppData + "Programs" + kProductName; "<sep>Programs<sep>Wendlorf-Simulator" when
// the known folder cannot be resolved.
std::u16string defaultInstallDir();

// The registry value, else the default folder.
void resolveInstallDir();

// The start-up rects of the hit items and the update-log panel.
void setStartupGeometry();

enum class LauncherMode { SilentInstall, Shot, Window };

// --silent-install wins over --shot <file>; shotPath receives the file.
LauncherMode chooseMode(const std::vector<std::u16string>& args, std::u16string& shotPath);
