// A release folder for the update server: the package cut into parts and manifest.txt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/delta.h"

namespace publish {

class SigningKey;

struct ReleaseInfo {
    int32_t version = 0;
    std::string name;                // UTF-8
    std::string date;                // UTF-8, may be empty
    std::vector<std::string> notes;  // UTF-8
    uint64_t partSize = 31457280;    // 1 .. 30 MiB
    std::vector<ReleasePatch> patches;  // cut into parts of partSize as well
};

// Why the launcher would refuse a release of these values and a package of this size,
// or empty when it would not.
std::string releaseProblem(const ReleaseInfo& info, uint64_t packageSize);

// Checks the package as the launcher will (header, decompression, digest), then writes
// teil_01.bin, teil_02.bin, ... and last manifest.txt into outDir, which must be empty
// or not yet exist. The written manifest is parsed back and compared before it counts.
// With a key, manifest.sig is written too and checked as the launcher checks it;
// manifest.txt and manifest.sig are written under temporary names and renamed last,
// in that order. The patches' parts go beside the package's, and their lines into the
// manifest before it is signed.
bool makeRelease(const std::vector<uint8_t>& package, const std::filesystem::path& outDir,
                 const ReleaseInfo& info, std::string& error, const SigningKey* key = nullptr);

// The name of part index (0-based).
std::string partFileName(size_t index);

}  // namespace publish
