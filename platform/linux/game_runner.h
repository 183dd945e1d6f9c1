// How a game file is run on Linux: a native program directly, a Windows program through
// Wine in a Wine prefix of the launcher's own. Shared by the game start and the
// shortcuts, so that both start the game the same way.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/system.h"

namespace platform::posix {

// A Windows program: "MZ" at the start and the PE signature at the offset the DOS
// header names. A file that merely starts with "MZ" is not one.
bool isWindowsProgram(const std::string& path);

// The Wine program for a start: $WENDLORF_WINE (a path, or a name looked up on PATH),
// else "wine" on PATH. An absolute path to an executable file, or empty without Wine.
std::string findWine();

// How a shortcut names Wine: $WENDLORF_WINE (a path made absolute), else "wine", which
// the desktop looks up on PATH when the shortcut is started.
std::string wineForShortcut();

// $XDG_DATA_HOME/Wendlorf-Simulator/wine; empty without a home folder.
std::string winePrefixFolder();

// Name of the file in the prefix that says the launcher created it.
inline constexpr const char* kPrefixMark = ".wendlorf-launcher";

// WINEDLLOVERRIDES for a start: the player's value with the menu builder off
// ("winemenubuilder.exe=d" added), unless it already names the menu builder.
std::string wineDllOverrides();

// Whether Wine has filled the prefix (wineboot's time stamp is there): until then the
// first start sets it up, which takes Wine some seconds.
bool winePrefixFilled(const std::string& prefix);

// Creates the prefix folder, with the launcher's mark in it, when there is none yet
// (Wine fills it on its first start). True when the folder exists afterwards.
bool prepareWinePrefix(const std::string& prefix);

// gameCommand (posix/system.h): a Windows program through Wine in the launcher's own
// prefix, with wineDllOverrides(). forShortcut names Wine as wineForShortcut() does; a
// start uses findWine(), prepares the prefix and, while Wine has not filled it, sets it
// up first with "wineboot --init".

// Moves the launcher's prefix, whole, to the player's trash when the launcher made it,
// it is a folder of its own with no mount point inside, and no process has it as its
// WINEPREFIX; otherwise it stays. Says which and why, for the log (wine_prefix.cpp);
// empty when there is no prefix.
std::string trashUnusedWinePrefix();

}  // namespace platform::posix
