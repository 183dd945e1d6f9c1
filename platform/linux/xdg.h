// The user's folders on Linux, as the XDG base-directory and user-dirs rules name them.
// Read from the environment on every call (nothing cached), so that a changed HOME or
// XDG_* variable takes effect at once.
#pragma once

#include <string>

namespace platform::posix {

// $HOME, else the password database; empty when neither knows it.
std::string homeFolder();

// An absolute $<variable>, else $HOME/<fallback>; empty without a home folder.
std::string xdgFolder(const char* variable, const char* fallbackBelowHome);

// XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop.
std::string desktopFolder();

}  // namespace platform::posix
