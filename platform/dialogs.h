// Modal system dialogs of the launcher window, and handing a folder to the file manager.
#pragma once

#include <string>

#include "platform/handles.h"

namespace platform {

// A question box with Yes and No, No the default, modal to owner. True for Yes; No,
// closing the box and any failure give false.
bool askYesNo(WindowHandle owner, const std::u16string& caption, const std::u16string& text);

// The system's folder picker, modal to owner. True and the chosen folder's file-system
// path when the user chose one; false (chosen untouched) on cancel or failure.
// startIn: the folder to show first, an existing one or empty. Linux: that folder,
// else the home folder (GTK's own start would be an empty "Recent"). Windows: the
// shell's own start, the folder chosen last.
bool pickFolder(WindowHandle owner, const std::u16string& title, const std::u16string& startIn,
                std::u16string& chosen);

// Opens the folder in the file manager; failures are ignored. Never through a shell.
void openFolder(WindowHandle owner, const std::u16string& folder);

}  // namespace platform
