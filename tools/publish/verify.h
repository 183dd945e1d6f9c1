// The offline check of a release folder before it is uploaded: what the launcher will
// do with it, without a server.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/signing.h"

namespace publish {

// One German sentence per problem, empty when the launcher would install the release:
// manifest.txt reads as a usable manifest; every part exists with its size and digest;
// the parts join to a package that unpacks to the manifest's digest; and, with a key,
// manifest.sig is well-formed and verifies. summary gets a short description of the
// release (version, name, parts) when manifest.txt could be read. The patches are checked
// as patchProblems (delta.h) says, applied to each file of bases.
std::vector<std::string> verifyRelease(const std::filesystem::path& folder, const PublicKey* key, std::string& summary,
                                       const std::vector<std::filesystem::path>& bases = {});

}  // namespace publish
