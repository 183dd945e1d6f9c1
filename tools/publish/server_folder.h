// The update server's folder, as the publisher keeps it: a release uploaded into it in
// the order that never shows a launcher half a release, and the parts no recent
// release names any more taken out of it again.
//
// The folder's layout, besides what a manifest names elsewhere:
//   manifest.txt, manifest.sig     the live release
//   teile/teil-<sha256>.bin        package parts, named by content (release writes them)
//   teile/delta-<sha256>.bin       patch parts, the same
//   teile/launcher-<platform>-<sha256>.bin  a launcher the release offers, the same
//   manifeste/<version>-<16 hex>.txt  a copy of each manifest upload made live, named
//                                  after its version and the beginning of its SHA-256
//   <version>-<16 hex>/teil_NN.bin, delta-<sha256>.bin  the parts of releases made before
//                                  parts were named by content
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

class Progress;

// A file a manifest names, with its size and SHA-256.
struct NamedFile {
    std::string path;  // relative to the manifest's folder
    uint64_t size = 0;
    std::string sha256;
};

// Every file the manifest's lines name as "path;size;sha256" (teil=, deltateil= and any
// line of that form), in order of the lines, each path once.
std::vector<NamedFile> filesNamedBy(std::string_view manifest);

// The folder of the copies of live manifests, below the server's folder.
inline constexpr const char* kManifestArchive = "manifeste";

struct UploadResult {
    int32_t version = 0;
    std::string name;        // UTF-8
    size_t filesCopied = 0;  // parts written into the server's folder
    uint64_t bytesCopied = 0;
    size_t filesPresent = 0;       // parts already there, with their size and digest
    bool manifestChanged = false;  // manifest.txt (and manifest.sig) replaced
    bool signatureWritten = false;
    bool staleSignatureRemoved = false;  // an unsigned release over a signed one
    std::string archivedAs;              // "manifeste/<version>-<16 hex>.txt"
};

// Puts the release folder (what release wrote) into the server's folder target, which
// must exist, in an order under which every launcher that reads manifest.txt at any
// moment finds what it names: first every file the manifest names that target does not
// have with its size and SHA-256 (never trusting a name: a file there is hashed), then
// the copy in the archive, then manifest.sig, then manifest.txt. Each file is written
// under a new temporary name beside its place, flushed and renamed over it; the folders
// are flushed before the manifest goes. The release is checked first (a manifest the
// launcher takes, every named file of its size and digest, a well-formed manifest.sig),
// and nothing is written when it fails. A manifest.sig in target that the release does
// not replace is removed once the new manifest.txt is in place: it signs another text.
bool uploadRelease(const std::filesystem::path& release, const std::filesystem::path& target, UploadResult& result,
                   std::string& error, Progress* progress = nullptr);

struct PrunedFile {
    std::string path;  // relative to the server's folder; a folder ends in "/"
    uint64_t size = 0;
};

struct PruneResult {
    std::vector<std::string> kept;      // the manifests whose files stay: "manifest.txt (Version 21)", ...
    std::vector<PrunedFile> removable;  // what the newest keep manifests do not name
    uint64_t removableBytes = 0;
    std::vector<std::string> left;    // what looks like the layout's but is not: why it stays
    std::vector<std::string> failed;  // with force: what could not be deleted, and why
};

// What in the server's folder target none of the newest keep manifests (by version, then
// by time, of the live manifest.txt and the archive's copies) nor the live manifest.txt
// names: part files of the layout above (and temporary files of their names), folders of
// the old layout once empty, and the archive's copies beyond the newest keep. Only regular
// files and real folders named as the layout names them are ever taken; links are never
// followed. With force they are deleted, otherwise only listed. False, deleting nothing,
// when manifest.txt or an archived copy is no manifest the launcher takes: what it names
// would be unknown.
bool pruneServerFolder(const std::filesystem::path& target, size_t keep, bool force, PruneResult& result,
                       std::string& error);

}  // namespace publish
