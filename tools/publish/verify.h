// The check of a release before and after it is uploaded: what the launcher will do
// with it, read from the release folder or fetched from the update server the way the
// launcher fetches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/signing.h"

namespace publish {

class Progress;

struct VerifiedPart {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
    bool good = false;  // there, of its size and digest
};

struct VerifiedPatch {
    std::string base;  // SHA-256 of the game file it applies to
    uint64_t size = 0;
    std::vector<VerifiedPart> parts;
    bool good = false;  // every part good, and a patch the launcher takes for the manifest's game file
};

// A launcher a launcher= line offers.
struct VerifiedLauncher {
    std::string platform;
    std::string version;
    VerifiedPart file;
    bool good = false;  // its file good, a program of its platform carrying its version and a key
                        // that manifest.sig's signature verifies with
};

// An older file given to check the patches with.
struct VerifiedBase {
    std::string file;
    std::string sha256;       // of its game file, empty when it could not be read
    bool patchFound = false;  // a patch of the manifest is for it
    bool good = false;        // and applied to it, that patch gave sha256=
};

struct VerifyReport {
    std::vector<std::string> problems;  // one German sentence each; empty: the launcher installs it
    bool manifestUsable = false;        // manifest.txt read and parsed to a manifest the launcher takes
    int32_t version = 0;
    std::string name;  // UTF-8
    uint64_t totalSize = 0;
    std::string gameSha256;         // sha256= of the manifest
    std::string manifestSha256;     // of the bytes of manifest.txt
    bool signatureChecked = false;  // a key was given
    bool signatureValid = false;
    std::vector<VerifiedPart> parts;
    bool gameChecked = false;  // every part was good, so the package was unpacked
    bool gameGood = false;     // and it unpacked to sha256=
    std::vector<VerifiedPatch> patches;
    size_t refusedPatchLines = 0;  // deltateil= lines the launcher passes over, with their patch
    std::vector<VerifiedBase> bases;
    std::vector<VerifiedLauncher> launchers;
    size_t refusedLauncherLines = 0;  // launcher= lines the launcher passes over
};

// manifest.txt reads as a usable manifest; every part exists with its size and digest;
// the parts join to a package that unpacks to the manifest's digest; and, with a key,
// manifest.sig is well-formed and verifies. Each patch of a deltateil= line has its parts,
// of their sizes and digests, that join to a patch of the manifest's game file which the
// launcher takes; and for each file of bases (an older game file or package), a patch
// applies to it and gives the manifest's game file. Each launcher of a launcher= line has
// its file, of its size and digest, a program of the line's platform that carries the
// line's version and a key with which manifest.sig verifies (after the update, it must
// take the release it came with).
VerifyReport verifyRelease(const std::filesystem::path& folder, const PublicKey* key,
                           const std::vector<std::filesystem::path>& bases = {}, Progress* progress = nullptr);

// The same against a server, with the launcher's HTTP code and address rule: address
// as set-url takes it (updateAddressProblem), each file fetched as the launcher fetches
// it (the same bounds, a failed transfer tried again as the launcher does).
VerifyReport verifyServer(const std::string& address, const PublicKey* key,
                          const std::vector<std::filesystem::path>& bases = {}, Progress* progress = nullptr);

}  // namespace publish
