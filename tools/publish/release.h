// A release folder for the update server: the package cut into parts in a folder of
// their own, and manifest.txt (and manifest.sig) beside that folder.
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
    std::string path;  // as manifest.txt names it: "<parts folder>/teil_01.bin"
    uint64_t size = 0;
    std::string sha256;
};

// A patch as makeRelease wrote it.
struct WrittenPatch {
    std::string from;                // the older file it was made from, as given
    std::string base;                // SHA-256 of the game file it applies to
    uint64_t size = 0;               // of the whole patch
    std::vector<ReleasePart> parts;  // "<parts folder>/delta-<sha256>.bin"
};

// A launcher as makeRelease wrote it.
struct WrittenLauncher {
    std::string from;
    std::string platform;
    std::string version;
    ReleasePart file;  // "<parts folder>/launcher-<platform>-<version>.bin"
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
// the parts into a folder of their own below outDir, then manifest.txt, into outDir,
// which must be empty or not yet exist. The parts' folder is named after the version
// and a digest of the parts (partsFolderName), so that releases never share a file name
// unless they share its bytes: an upload over an older release adds its parts and
// replaces only manifest.txt and manifest.sig. The written manifest is parsed back and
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

// The name of part index (0-based) in its folder.
std::string partFileName(size_t index);

// "<version>-<16 hex digits>": the digits begin the SHA-256 of the parts' sizes and
// digests ("size;sha256\n" each, in order: the package's, then each patch's, then the
// launchers'), so the same name always holds the same files.
std::string partsFolderName(int32_t version, const std::vector<ReleasePart>& parts);

}  // namespace publish
