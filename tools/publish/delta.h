// Making patches of the game file (install/patch.h gives the format): the suffix array of
// the old file from libdivsufsort, a copy-with-differences / insert matching loop over it,
// and the three streams LZMS-compressed in chunks. Linux only, like the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace publish {

// Told what the maker is doing: a short German word for the step and how far it got
// (0 .. 1), often; for a progress line on a terminal.
using DeltaProgress = std::function<void(const char* step, double done)>;

struct DeltaOptions {
    unsigned level = 100;  // wimlib's LZMS scale, as for packages
    unsigned threads = 0;  // compressing the chunks; 0: one per core, at most 8
    bool store = false;    // every block stored, none compressed (for the Windows tests)
    DeltaProgress progress;
};

// The patch that turns old into neu (each 1 .. 2^31 bytes), checked by applying it with
// the launcher's own code before it counts. False with a German message in error.
bool makePatch(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, const DeltaOptions& options,
               std::vector<uint8_t>& patch, std::string& error);

// A patch for a release, made and ready to be cut into parts.
struct ReleasePatch {
    std::string base;  // SHA-256 of the old game file, lower-case hex
    std::vector<uint8_t> bytes;
};

// The name of a patch part: its own SHA-256, so that no part of another release's patch
// can ever have the same name with other bytes.
std::string patchPartFileName(const std::string& partDigest);

// Writes the patch's parts (at most partSize bytes each) into outDir and appends their
// "deltateil" lines to manifest; every file written is added to written. False with a
// German message in error.
bool writePatchParts(const ReleasePatch& patch, uint64_t partSize, const std::filesystem::path& outDir,
                     std::string& manifest, std::vector<std::filesystem::path>& written, std::string& error);

// A patch is left out of a release unless it is smaller than this share of the package:
// a patch that saves little is not worth a second way to fail.
inline constexpr double kMaxPatchShare = 0.8;

// The patches for a release whose package (packageSize bytes) holds game: one for each
// older file in alternatives (a game file, or a package, which is unpacked), kept only
// when it is worth it: smaller than kMaxPatchShare of the package (with options.store,
// whose patches are as large as the game, smaller than the package), at most
// kMaxPatchBytes, of another file than game and than the alternatives before it. say
// gets one German line per alternative telling what became of it. False with a message
// in error when an alternative cannot be read or a patch cannot be made.
bool makeReleasePatches(const std::vector<uint8_t>& game, uint64_t packageSize,
                        const std::vector<std::filesystem::path>& alternatives, const DeltaOptions& options,
                        std::vector<ReleasePatch>& patches, const std::function<void(const std::string&)>& say,
                        std::string& error);

// verify's checks of the patches of a release folder, a German sentence per problem: every
// deltateil= line passed the parser; each patch's parts exist with their sizes and
// digests, its header names the base and the manifest's game file, and the launcher would
// take it (smaller than the package, at most kMaxPatchBytes); and for each file in bases
// (a game file or a package) a patch applies to it and gives the manifest's game file.
void patchProblems(const std::filesystem::path& folder, std::string_view manifestText, const Manifest& m,
                   const std::vector<std::filesystem::path>& bases, std::vector<std::string>& problems);

}  // namespace publish
