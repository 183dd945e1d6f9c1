#include "install/patch_update.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/product.h"
#include "install/job_progress_sink.h"
#include "install/patch.h"
#include "platform/cache.h"
#include "platform/files.h"
#include "update/download.h"
#include "update/part_cache.h"

namespace {

// Why the patch was not taken, or empty when it was; the game file made in game.
std::string tryPatch(JobProgress& progress, const std::u16string& installDir, const Manifest& manifest,
                     GameBytes& game) {
    std::vector<const ManifestPatch*> fitting;
    for (const ManifestPatch& p : manifest.patches)
        if (p.totalSize < manifest.totalSize && p.totalSize <= kMaxPatchBytes) fitting.push_back(&p);
    if (fitting.empty()) return "none of " + std::to_string(manifest.patches.size()) + " is smaller than the package";

    // The installed file, read and hashed once: it is the old file of the patch as well.
    const std::u16string exe = gameExePath(installDir);
    const uint64_t size = platform::fileSize(exe);
    if (size == 0 || size > kMaxUnpackedSize) return "no installed game file to patch";
    std::vector<uint8_t> old;
    if (!platform::readRegularFile(exe, size, old)) return "the installed game file cannot be read";
    const std::string digest = sha256Hex(old.data(), old.size());
    const auto found =
        std::find_if(fitting.begin(), fitting.end(), [&](const ManifestPatch* p) { return p->base == digest; });
    if (digest.empty() || found == fitting.end()) return "none for the installed game file (sha256 " + digest + ")";
    const ManifestPatch& patch = **found;

    // The patch's parts go the way of the package's: downloadParts over a manifest of them.
    Manifest parts;
    parts.parts = patch.parts;
    parts.totalSize = patch.totalSize;
    progress.bytesDone.exchange(0);
    progress.bytesTotal.exchange(patch.totalSize);
    progress.phase.exchange(JobPhase::Downloading);
    // The manifest's own cache: it names the patch's parts and the package's alike.
    PartCache cache(partCacheFolder(), manifest);
    logEvent([&] {
        return "patch for sha256 " + digest + ": " + std::to_string(patch.totalSize) + " bytes in " +
               std::to_string(patch.parts.size()) + " parts instead of " + std::to_string(manifest.totalSize);
    });
    std::vector<uint8_t> bytes;
    if (const platform::Status got = downloadParts(parts, bytes, jobProgressSink(progress, parts), &cache); !got)
        return "download: " + platform::describe(got);

    progress.phase.exchange(JobPhase::Unpacking);
    const platform::Status applied =
        applyPatch(bytes.data(), bytes.size(), old.data(), old.size(), digest, game, manifest.sha256);
    if (!applied) {
        // Every part passed its digest, yet together they make no good game file: kept,
        // they would fail the same way on every later try.
        for (const ManifestPart& p : patch.parts) cache.forget(p);
        return "apply: " + platform::describe(applied);
    }
    logEvent([&] { return "patch applied, " + std::to_string(game.size()) + " bytes"; });
    return {};
}

}  // namespace

bool patchInstalledGame(JobProgress& progress, const std::u16string& installDir, const Manifest& manifest,
                        GameBytes& game) {
    if (manifest.patches.empty()) return false;
    std::string why;
    try {
        why = tryPatch(progress, installDir, manifest, game);
        if (why.empty()) return true;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    GameBytes().swap(game);
    // The whole package next, counted from the start.
    progress.bytesDone.exchange(0);
    progress.fraction.exchange(0.0f);
    logEvent([&] { return "patch not used: " + why + "; the whole package instead"; });
    return false;
}
