// What a manifest says, as plain values: the state record holds one, the jobs take
// copies. The rules and the parser are in update/manifest.h.
#pragma once

#include <cstdint>
#include <string>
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

// A launcher program the release offers (from "launcher" lines, which launchers that
// know none skip like any unknown key): for one platform, the launcher's own version,
// and its file under the rules of a part (update/manifest.h: at most 64 MiB).
struct ManifestLauncher {
    std::string platform;  // "windows-x64", "linux-x64"
    std::string version;   // as written: 1 to 4 numbers joined by dots
    ManifestPart file;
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
    // From "launcher" lines: the first of each platform that passed the rules; a line that
    // breaks one never makes the manifest unusable.
    std::vector<ManifestLauncher> launchers;
};
