// Path joining. The core joins paths by plain concatenation with the platform's
// separator and never normalises them.
#pragma once

namespace platform {
#ifdef _WIN32
inline constexpr char16_t kPathSep = u'\\';
// "\Programs\..." without a known folder names a folder on the current drive.
inline constexpr bool kDriveRelativeDefaultFolder = true;
#else
inline constexpr char16_t kPathSep = u'/';
// "/Programs/..." would be the root of the whole file system.
inline constexpr bool kDriveRelativeDefaultFolder = false;
#endif
}  // namespace platform
