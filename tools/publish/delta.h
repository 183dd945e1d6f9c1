// Making patches of the game file (install/patch.h gives the format): the suffix array of
// the old file from libdivsufsort, a copy-with-differences / insert matching loop over it,
// and the three streams LZMS-compressed in chunks as the loop makes them. Memory: the old
// file and its suffix array (4 bytes a byte), and per thread a stretch of the new file and
// its streams; the patch itself is written to a scratch file. Linux only, like the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/package.h"
#include "tools/publish/file_io.h"
#include "update/manifest_types.h"

namespace publish {

class Progress;

struct DeltaOptions {
    unsigned level = 100;          // wimlib's LZMS scale, as for packages
    unsigned threads = 0;          // compressing the chunks; 0: one per core, at most 8
    bool store = false;            // every block stored, none compressed (for the Windows tests)
    Progress* progress = nullptr;  // shown "<step>, Vergleich" and the like, with the bytes done
    std::string step = "Patch";
    std::filesystem::path scratch;        // the folder of the scratch files; empty: TMPDIR (or /tmp)
    const MappedFile* newFile = nullptr;  // the file neu maps, if it does: its pages go once matched
};

// The patch that turns old into neu (each 1 .. 2^31 bytes), checked by applying it with
// the launcher's own code before it counts, as a scratch file in options.scratch, mapped.
// False with a German message in error.
bool makePatchFile(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, const DeltaOptions& options,
                   MappedFile& patch, std::string& error);
// The same, read into memory.
bool makePatch(const uint8_t* old, size_t oldSize, const uint8_t* neu, size_t newSize, const DeltaOptions& options,
               std::vector<uint8_t>& patch, std::string& error);

// A patch for a release, made and ready to be cut into parts.
struct ReleasePatch {
    std::string from;  // the older file as given
    std::string base;  // SHA-256 of the old game file, lower-case hex
    MappedFile bytes;  // a scratch file
};

// The name of a patch part in the release's parts folder: its own SHA-256, so that no
// part of another patch or release can ever have the same name with other bytes.
std::string patchPartFileName(const std::string& partDigest);

// A patch is left out of a release unless it is smaller than this share of the package:
// a patch that saves little is not worth a second way to fail.
inline constexpr double kMaxPatchShare = 0.8;

// The patches for a release whose package (packageSize bytes) holds game (mapped: its
// pages are given back behind the work): one for each older file in alternatives (a game
// file, or a package, which is unpacked), kept, of any size, when it is worth it and the
// manifest can list it: smaller than kMaxPatchShare of the package (with options.store,
// whose patches are as large as the game, smaller than the package), in at most
// kMaxManifestParts parts of partSize (1 .. kMaxPartSize), of another file than game and
// than the alternatives before it. say gets one German line per alternative telling what
// became of it. False with a message in error when an alternative cannot be read or a
// patch cannot be made.
bool makeReleasePatches(const MappedFile& game, uint64_t packageSize, uint64_t partSize,
                        const std::vector<std::filesystem::path>& alternatives, const DeltaOptions& options,
                        std::vector<ReleasePatch>& patches, const std::function<void(const std::string&)>& say,
                        std::string& error);

// An older game file as given (mapped), or the game file of an older package (unpacked
// into memory).
struct OlderGame {
    MappedFile file;
    GameBytes unpacked;
    const uint8_t* data() const { return unpacked.empty() ? file.data() : unpacked.data(); }
    size_t size() const { return unpacked.empty() ? file.size() : unpacked.size(); }
};
// False with a German message in error.
bool readOlderGame(const std::filesystem::path& path, OlderGame& game, std::string& error);

// The deltateil= lines of manifestText that did not reach m.patches: a line that breaks a
// rule leaves its patch out without a word, so verify counts them.
size_t refusedPatchLines(std::string_view manifestText, const Manifest& m);

// verify's checks of what only a patch has, its parts joined (each there, of its size and
// digest): a header that names its base and the manifest's game file, and a size the
// launcher takes (smaller than the package). A German sentence per problem, each after
// what; false when there was one.
bool patchContentProblems(const ManifestPatch& p, const std::vector<uint8_t>& joined, const Manifest& m,
                          const std::string& what, std::vector<std::string>& problems);

}  // namespace publish
