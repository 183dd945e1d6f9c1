// Path joining. The core joins paths by plain concatenation with the platform's
// separator and never normalises them.
#pragma once

namespace platform {

// The separator of path components ("\" on Windows, "/" on POSIX systems).
extern const char16_t kPathSep;

// Whether "<sep>Programs<sep>..." without a known folder in front still names a usable
// default folder: on Windows one on the current drive; on a POSIX system it would be a
// folder at the root of the whole file system, so there is none.
extern const bool kDriveRelativeDefaultFolder;

}  // namespace platform
