// Choosing the install folder.
#pragma once

#include <string>

inline constexpr const char16_t* kFolderPickerTitle = u"Installationsordner wählen";

// The folder the picker shows first: the one that holds the install folder, when it
// exists; empty otherwise.
std::u16string pickerStartFolder(const std::u16string& installDir);

// The install folder for a chosen folder: trailing "\" and "/" removed; the product
// folder appended unless the last component already names it (ASCII letters compared
// without case).
std::u16string installFolderFor(std::u16string chosen);
