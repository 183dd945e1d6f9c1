// The server's manifest.txt: what the newest game version is and where its parts are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ManifestPart {
    std::string path;    // relative to the update server address
    std::string sha256;  // 64 hex digits, as written
    uint64_t size = 0;   // exact size in bytes
};

struct Manifest {
    bool loaded = false;  // passed every validity rule; test it before trusting the rest
    int32_t version = 0;
    std::u16string name;
    std::u16string date;
    uint64_t totalSize = 0;  // sum of the parts' sizes
    std::string sha256;      // of the unpacked game data, as written
    std::vector<ManifestPart> parts;
    std::vector<std::u16string> notes;
};

// Limits a usable manifest stays within.
inline constexpr size_t kMaxManifestParts = 99;
inline constexpr size_t kMaxManifestNotes = 40;
inline constexpr size_t kMaxVersionNameUnits = 15;
inline constexpr size_t kMaxPartPathBytes = 120;
inline constexpr uint64_t kMaxPartSize = 31457280;  // 30 MiB

// Any bytes in, never fails: a text that breaks a rule gives loaded == false.
Manifest parseManifest(std::string_view bytes);

// Stores a fetched manifest in the state and sets connectionState Online/Offline.
void applyManifest(Manifest m);

// Number reading shared by the manifest and version.txt: leading white space and one
// sign accepted, digits up to the first non-digit, no digits gives 0, clamped.
int32_t parseSignedDecimal(std::string_view text);
uint64_t parseUnsignedDecimal(std::string_view text);
