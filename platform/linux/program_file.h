// What the Linux program file carries besides the program: the window icon linked in,
// and a game package appended behind its end.
#pragma once

#include <cstddef>

#include "platform/resources.h"

namespace platform {

// The window icon as a PNG (the Windows program carries its icon as a resource, which
// its window class takes).
ResourceBytes windowIconPng();

// The Linux program file carries an embedded package as:
//   <program> <package bytes> <u64 package size, little-endian> <kPackageTrailerMagic>
// The trailer is the last 16 bytes of the file. The publisher tool writes it.
inline constexpr char kPackageTrailerMagic[9] = "WLPKGEND";  // 8 bytes, no NUL stored
inline constexpr size_t kPackageTrailerSize = 16;

}  // namespace platform
