// The user's shell folders and shortcut files.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// The current user's folders the launcher uses (Windows / Linux).
enum class KnownFolder {
    LocalAppData,  // the local application data / $XDG_DATA_HOME
    Programs,      // the start menu's programs / $XDG_DATA_HOME/applications
    Desktop,       // the desktop / the XDG desktop folder
    State,         // the local application data / $XDG_STATE_HOME: what the launcher keeps for itself
};

// The folder of the current user; empty when it cannot be resolved.
std::u16string shellFolderPath(KnownFolder folder);

// How a shortcut file is named here: ".lnk" / ".desktop".
extern const char16_t* const kShortcutExtension;

struct ShortcutSpec {
    std::u16string target;            // the program the shortcut starts
    std::u16string workingDirectory;  // its current folder when started
    std::u16string description;       // the tooltip text
    std::u16string name;              // the title shown under the icon (Linux menus)
};

// Writes the shortcut file linkPath, replacing one of that name, on a thread inside a
// ShellThreadScope. Windows: a shell link whose icon is the target's first one. Linux:
// a freedesktop desktop entry whose command starts exactly the target, whatever
// characters its path holds.
// Linux: the entry's icon is the target's first icon group, written into the player's
// icon theme (the launcher's own icon for a target without one).
Status writeShortcut(const std::u16string& linkPath, const ShortcutSpec& spec);

// Removes the icon files writeShortcut wrote beside the shortcuts: what went, for the
// log, or empty. Windows: a link shows its target's icon and nothing was written.
std::string removeShortcutIcons();

}  // namespace platform
