// The game's two shell shortcuts: one in the start menu, one on the desktop. Both
// start the game executable, not the launcher.
#pragma once

#include <string>

#include "platform/shell.h"

inline constexpr const char16_t* kShortcutDescription = u"Wendlorf-Simulator (Vantor C2-style)";

// The path of a known folder of the current user; empty when it cannot be resolved.
std::u16string knownFolderPath(platform::KnownFolder folder);

// <folder> + separator + kProductName + the shortcut extension. Empty when the folder
// cannot be resolved: a shortcut is then neither written nor deleted, rather than
// landing in the root of the drive.
std::u16string startMenuShortcutPath();
std::u16string desktopShortcutPath();

// Writes (or replaces) the shortcut linkPath to target, started in workingDir. Failures
// leave the shortcut missing and are not reported. The calling thread must be inside a
// platform::ShellThreadScope (platform/startup.h).
void createShortcut(const std::u16string& linkPath, const std::u16string& target,
                    const std::u16string& workingDir);
