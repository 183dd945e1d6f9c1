// The launcher's own version and platform: one value everywhere (--version, the log's
// start line, the User-Agent, the .deb, Windows' VERSIONINFO), set by the build
// (WENDLORF_LAUNCHER_VERSION; the platform's WL_LAUNCHER_PLATFORM). The game has
// versions of its own.
#pragma once

#include <cstddef>

// The program file carries its version in a record that a publisher (release
// --launcher, show) and a launcher checking the program that is to replace it read
// from the file: the marker, then the version in ASCII, then zero bytes. The marker
// occurs once in a launcher's file.
inline constexpr size_t kVersionRecordMarkerSize = 29;  // "@@WENDLORF-LAUNCHER-VERSION@@"
inline constexpr size_t kVersionRecordTextMax = 31;     // the version text, then at least one zero byte
inline constexpr size_t kVersionRecordSize = kVersionRecordMarkerSize + kVersionRecordTextMax + 4;
extern const unsigned char launcherVersionRecord[kVersionRecordSize];

// "1.0.0": the version text of the record.
const char* launcherVersion();

// The platform a launcher's line in the manifest names for this program:
// "windows-x64" or "linux-x64".
const char* launcherPlatform();
