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

// A patch that makes this release's game file from an older one (install/patch.h): the
// SHA-256 of the game file it applies to, never a version, so that a game file changed
// on the player's machine is never patched, and its parts, joined in order.
struct ManifestPatch {
    std::string base;  // 64 lower-case hex digits
    std::vector<ManifestPart> parts;
    uint64_t totalSize = 0;  // sum of the parts' sizes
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
    // From "deltateil" lines, which launchers without patches ignore like any unknown key:
    // only the patches whose every line passed the rules; they never make a manifest unusable.
    std::vector<ManifestPatch> patches;
};

// Limits a usable manifest stays within.
inline constexpr size_t kMaxManifestParts = 99;
inline constexpr size_t kMaxManifestNotes = 40;
inline constexpr size_t kMaxVersionNameUnits = 15;
inline constexpr size_t kMaxPartPathBytes = 120;
inline constexpr uint64_t kMaxPartSize = 31457280;  // 30 MiB
inline constexpr size_t kMaxManifestPatches = 16;   // bases; further ones are ignored

// Any bytes in, never fails: a text that breaks a rule gives loaded == false.
Manifest parseManifest(std::string_view bytes);

// Stores a fetched manifest in the state and sets connectionState Online/Offline.
void applyManifest(Manifest m);

// Number reading shared by the manifest and version.txt: leading white space and one
// sign accepted, digits up to the first non-digit, no digits gives 0, clamped.
int32_t parseSignedDecimal(std::string_view text);
uint64_t parseUnsignedDecimal(std::string_view text);
