// The game's icon in the player's icon theme, for its menu and desktop entries: a
// desktop can show no .exe, so the images of a Windows game's first icon group go into
// $XDG_DATA_HOME/icons/hicolor/<n>x<n>/apps/ as PNG files under a name of the
// launcher's, which the entries name in Icon=. A game file without an icon gets the
// launcher's own.
#pragma once

#include <string>

#include "platform/shell.h"

namespace platform::posix {

inline constexpr const char* kGameIconName = "de.wendlorf.launcher.game";

// The sizes of the hicolor theme's folders that desktops look in.
inline constexpr int kIconThemeSizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// $XDG_DATA_HOME/icons/hicolor; empty without a home folder.
std::string iconThemeFolder();

// Writes the icon of the game file exe (an absolute path), as readIcon finds it there,
// into the theme, replacing the one there, and removes sizes of an earlier icon that
// this one lacks. The name for Icon=, or empty when nothing could be written.
std::string installGameIcon(const std::string& exe, const IconReader& readIcon);

// Removes the game's icon files from the theme; what went, for the log, or empty when
// there were none.
std::string removeGameIcon();

}  // namespace platform::posix
