// Verified parts of a download kept on the disk, so that a download that broke off or
// was closed goes on where it ended instead of at the first part.
//
// A part that passed its size and digest check is kept as <digest>.bin in the cache
// folder (written as <digest>.<writer>.neu, flushed, renamed). Files there are untrusted: a
// cache file counts only when it is a regular file of the part's size whose SHA-256,
// computed again, is the manifest's digest; any other file of that name is deleted.
// Only files named like cache files are ever deleted, so that a cache folder pointed
// at the wrong place costs no one's files. Every failure of the cache leaves the
// download as it would be without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/manifest_types.h"

// take and keep may run at the same time on two threads (they share no state but the
// folder); two takes or two keeps at once may not.
class PartCache {
public:
    // No cache: take finds nothing and keep keeps nothing.
    PartCache() = default;
    // The cache in folder for a download of manifest: creates the folder and deletes
    // the cache files that no part of the manifest (its package's or a patch's) names.
    // Stays off when folder is empty or cannot be created.
    PartCache(const std::u16string& folder, const Manifest& manifest);

    bool on() const { return !folder_.empty(); }

    // True when the cache holds part p; out then holds its bytes. Otherwise out is
    // empty and a file of p's name that did not match is gone.
    bool take(const ManifestPart& p, std::vector<uint8_t>& out);

    // Keeps the verified bytes of part p. After a write fails (read-only folder, full
    // disk) the cache writes nothing more.
    void keep(const ManifestPart& p, const uint8_t* bytes, size_t size);
    void keep(const ManifestPart& p, const std::vector<uint8_t>& bytes) { keep(p, bytes.data(), bytes.size()); }

    // Deletes what the cache keeps of part p: verified parts that together made no good
    // patch would fail the same way on every later try.
    void forget(const ManifestPart& p);

private:
    std::u16string folder_;
    std::u16string token_;  // this download's part of the temporary names
    bool writable_ = true;
};

// The user's cache folder; empty when it cannot be resolved.
std::u16string partCacheFolder();

// Deletes every cache file in folder; other files stay. Returns how many went.
size_t emptyPartCache(const std::u16string& folder);

// An uninstall: empties the cache, then removes its folder and, when it is the
// product's own (Windows: ...\Wendlorf-Simulator\cache), the parent as well, each only
// when nothing else is left in it. Says what went, for the log.
struct PartCacheRemoval {
    size_t files = 0;
    bool folder = false;
};
PartCacheRemoval removePartCache(const std::u16string& folder);

// Whether name is one the cache writes: <64 lower-case hex digits>.bin, or a temporary
// <64 lower-case hex digits>.<16 of them>.neu.
bool isPartCacheFileName(const std::u16string& name);
