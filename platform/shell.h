// The user's shell folders and shortcut files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// One image of a program's icon: a PNG file as the program holds it, or the pixels of a
// bitmap it holds (straight-alpha RGBA, rows top first, 4 bytes a pixel).
struct IconPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    bool png = false;
    std::vector<uint8_t> bytes;
};

// Reads exactly size bytes at offset of a file into out; false when they are not all there.
using ReadFileAt = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

// The icon of a program file of fileSize bytes, read through read: for each square size
// of sides that it has, its best image, largest first; empty when it has none. The
// file is outside input and the reader checks all of it (install/game_icon.h).
using IconReader = std::function<std::vector<IconPicture>(uint64_t fileSize, const ReadFileAt& read,
                                                          const std::vector<uint32_t>& sides)>;

struct ShortcutSpec {
    std::u16string target;            // the program the shortcut starts
    std::u16string workingDirectory;  // its current folder when started
    std::u16string description;       // the tooltip text
    std::u16string name;              // the title shown under the icon (Linux menus)
    // For a backend whose shortcut cannot show the target's own icon (Linux: a desktop
    // shows no .exe), which then opens the target and has its icon read; Windows does
    // not call it. Empty: the target has no icon of its own.
    IconReader readTargetIcon;
};

// Writes the shortcut file linkPath, replacing one of that name, on a thread inside a
// ShellThreadScope. Windows: a shell link whose icon is the target's first one. Linux:
// a freedesktop desktop entry whose command starts exactly the target, whatever
// characters its path holds; none for a target or folder whose name is not UTF-8 (the
// entry's text could not name it).
// Linux: the entry's icon is the target's first icon group, written into the player's
// icon theme (the launcher's own icon for a target without one).
Status writeShortcut(const std::u16string& linkPath, const ShortcutSpec& spec);

// Removes the icon files writeShortcut wrote beside the shortcuts: what went, for the
// log, or empty. Windows: a link shows its target's icon and nothing was written.
std::string removeShortcutIcons();

}  // namespace platform
