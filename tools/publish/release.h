// A release folder for the update server: the package cut into parts in the parts
// folder, each named after its own digest, and manifest.txt (and manifest.sig) beside
// that folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/publish/delta.h"
#include "tools/publish/signing.h"

namespace publish {

class Progress;

// A launcher program the release offers for its platform (release --launcher): the
// platform and version are read from the file itself (update/launcher_file.h).
struct ReleaseLauncher {
    std::string from;      // the file as given
    std::string platform;  // "windows-x64", "linux-x64"
    std::string version;
    std::vector<uint8_t> bytes;
};

// The launcher of file (its bytes), as release --launcher takes it, or why not as a
// German sentence: a program of a platform a launcher line can name, of at most 64 MiB,
// that carries a launcher version.
std::string readReleaseLauncher(const std::string& file, std::vector<uint8_t> bytes, ReleaseLauncher& launcher);

struct ReleaseInfo {
    int32_t version = 0;
    std::string name;                // UTF-8
    std::string date;                // UTF-8, may be empty
    std::vector<std::string> notes;  // UTF-8
    uint64_t partSize = 31457280;    // 1 .. 30 MiB
    std::vector<ReleasePatch> patches;  // cut into parts of partSize as well
    std::vector<ReleaseLauncher> launchers;  // one per platform, each one file
};

struct ReleasePart {
    std::string path;  // as manifest.txt names it: "teile/teil-<sha256>.bin"
    uint64_t size = 0;
    std::string sha256;
};

// A patch as makeRelease wrote it.
struct WrittenPatch {
    std::string from;                // the older file it was made from, as given
    std::string base;                // SHA-256 of the game file it applies to
    uint64_t size = 0;               // of the whole patch
    std::vector<ReleasePart> parts;  // "teile/delta-<sha256>.bin"
};

// A launcher as makeRelease wrote it.
struct WrittenLauncher {
    std::string from;
    std::string platform;
    std::string version;
    ReleasePart file;  // "teile/launcher-<platform>-<sha256>.bin"
};

// What makeRelease wrote.
struct ReleaseResult {
    std::string partsFolder;  // below the release folder
    std::vector<ReleasePart> parts;
    std::string manifest;       // the text of manifest.txt
    std::string signature;      // the text of manifest.sig, empty without a key
    std::string packageSha256;  // of the package's bytes
    std::string gameSha256;     // of the unpacked game (sha256= of the manifest)
    std::vector<WrittenPatch> patches;
    std::vector<WrittenLauncher> launchers;
};

// Why the launcher would refuse a release of these values and a package of this size,
// or empty when it would not.
std::string releaseProblem(const ReleaseInfo& info, uint64_t packageSize);

// Why the launchers of info cannot be offered in a release signed with keys, or empty:
// a launcher updates itself only from a signed manifest, and the new one must take the
// manifest it came with, so each must carry one of the keys it is signed with.
std::string launcherProblem(const ReleaseInfo& info, std::span<const SigningKey> keys);

// Checks the package as the launcher will (header, decompression, digest), then writes
// the parts into the parts folder below outDir, then manifest.txt, into outDir, which
// must be empty or not yet exist. Each part is named after its SHA-256 (partFileName),
// so that two releases share a file name exactly when they share its bytes: an upload
// over an older release adds the parts it does not have yet, stores a part both have
// once, and replaces only manifest.txt and manifest.sig. The written manifest is parsed back and
// compared before it counts. With a key, manifest.sig is written too and checked as the
// launcher checks it; manifest.txt and manifest.sig are written under temporary names
// and renamed last, in that order. The patches of info are cut into parts of partSize
// as well, which go into the parts' folder beside the package's, and their lines into
// the manifest before it is signed; so do the launchers of info, with their lines. With
// several keys, manifest.sig holds a signature of each, one per line. A failure removes
// what was written.
bool makeRelease(std::span<const uint8_t> package, const std::filesystem::path& outDir, const ReleaseInfo& info,
                 std::string& error, std::span<const SigningKey> keys = {}, ReleaseResult* result = nullptr,
                 Progress* progress = nullptr);

// The folder of every release's parts, below the release folder (and the server's).
inline constexpr const char* kPartsFolder = "teile";

// The name of a package part in the parts folder: "teil-<its SHA-256>.bin".
std::string partFileName(const std::string& partDigest);
// The name of a launcher in the parts folder: "launcher-<platform>-<its SHA-256>.bin".
std::string launcherFileName(const std::string& platform, const std::string& digest);

}  // namespace publish
