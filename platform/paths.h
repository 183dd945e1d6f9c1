// Path joining. The core joins paths by plain concatenation with the platform's
// separator and never normalises them.
#pragma once

namespace platform {
#ifdef _WIN32
inline constexpr char16_t kPathSep = u'\\';
#else
inline constexpr char16_t kPathSep = u'/';
#endif
}  // namespace platform
