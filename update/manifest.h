// The server's manifest.txt: what the newest game version is and where its parts are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest_types.h"

// Limits a usable manifest stays within.
inline constexpr size_t kMaxManifestParts = 99;
inline constexpr size_t kMaxManifestNotes = 40;
inline constexpr size_t kMaxVersionNameUnits = 15;
inline constexpr size_t kMaxPartPathBytes = 120;
inline constexpr uint64_t kMaxPartSize = 31457280;  // 30 MiB
inline constexpr size_t kMaxManifestPatches = 16;   // bases; further ones are ignored
inline constexpr uint64_t kMaxLauncherFileSize = 67108864;  // 64 MiB, the file of a launcher line
inline constexpr size_t kMaxManifestLaunchers = 16;         // platforms; further ones are ignored

// Any bytes in, never fails: a text that breaks a rule gives loaded == false.
Manifest parseManifest(std::string_view bytes);
