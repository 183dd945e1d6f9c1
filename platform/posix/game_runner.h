// How a game file is started: a native program directly, a Windows program through Wine
// in a Wine prefix of the launcher's own. Shared by the game start (posix/process.cpp)
// and the shortcuts (Linux: linux/shell.cpp), so that both start the game the same way.
// POSIX alone, apart from where the prefix lives (platform/shell.h).
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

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

// Wendlorf-Simulator/wine in the user's local application data folder
// (shellFolderPath(KnownFolder::LocalAppData); Linux: $XDG_DATA_HOME); empty without
// one.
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

// How the game file exe (an absolute path) is started here: the argument vector and the
// variables to set in the environment ("NAME=value"), everything they need prepared.
// Empty argv when it cannot be started here (a Windows program with no Wine, or a Wine
// prefix that cannot be made). forShortcut: the command a desktop shortcut holds, whose
// programs are looked up when the shortcut is started; nothing prepared. setUp: a
// command run to its end, with the same environment, before the first start (Wine
// filling a new prefix); empty when there is nothing to set up, and always for a
// shortcut.
//
// A Windows program runs through Wine in the launcher's own prefix, with
// wineDllOverrides(). forShortcut names Wine as wineForShortcut() does; a start uses
// findWine(), prepares the prefix and, while Wine has not filled it, sets it up first
// with "wineboot --init".
struct GameCommand {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::vector<std::string> setUp;
    Status failure;  // why argv is empty
};
GameCommand gameCommand(const std::string& exe, bool forShortcut);

}  // namespace platform::posix
