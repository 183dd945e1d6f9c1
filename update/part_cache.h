// The parts of a download on the disk. The cache folder is where they are received,
// where the unpacking reads them and where they wait for the next run, so that a
// download that broke off or was closed goes on where it ended, inside a part too.
//
// A part being received is <digest>.part (kept across runs and continued by a Range
// request); once it passed its size and digest check it is renamed to <digest>.bin. A
// part received over several connections at once has its ranges at their places in the
// .part file, and <digest>.ranges says which bytes of it are in (without it, the .part
// file's bytes from 0 on are what is in). A part another launcher is receiving right now
// goes to <digest>.<writer>.neu instead.
// Files there are untrusted: a .bin counts only when it is a regular file of the part's
// size whose SHA-256, computed again, is the manifest's digest, and the bytes of a .part
// are hashed again before more are added; anything else of that name is deleted. Only
// files named like cache files are ever deleted, so that a cache folder pointed at the
// wrong place costs no one's files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"
#include "update/manifest_types.h"

// Where the parts of one download go and how the unpacking reads them while they still
// arrive. The download marks a part ready once it is verified and in its place; read()
// waits until the bytes it asks for lie in ready parts. Any thread.
class PartStore {
public:
    // The parts of one package or patch, in folder. temporary: a folder that is not the
    // cache (the install folder, when no cache folder can be made), whose files the job
    // removes when it ends.
    PartStore(std::u16string folder, std::vector<ManifestPart> parts, bool temporary = false);
    ~PartStore();
    PartStore(const PartStore&) = delete;
    PartStore& operator=(const PartStore&) = delete;

    const std::u16string& folder() const { return folder_; }
    bool temporary() const { return temporary_; }
    const std::vector<ManifestPart>& parts() const { return parts_; }
    uint64_t totalSize() const { return total_; }

    // Names in the folder: the verified part, the part being received, and this
    // launcher's own name for a part another launcher is receiving.
    std::u16string readyPath(size_t i) const;
    std::u16string partialPath(size_t i) const;
    std::u16string privatePath(size_t i) const;
    // Beside a part received in ranges: which of its bytes are in the .part file.
    std::u16string rangesPath(size_t i) const;

    // The download's side. ready: part i is at readyPath(i), verified. failed: no more
    // parts come (the download failed, or gave up); readers then get why.
    void markReady(size_t i);
    void markFailed(platform::Status why);
    bool isReady(size_t i) const;

    // The reader's side: exactly n bytes of the joined parts from offset on, waiting for
    // the parts they lie in. Fails when the download failed before they came (with its
    // failure), when they lie beyond the parts, or as the reading's own failure.
    platform::Status read(uint64_t offset, uint8_t* to, size_t n);
    // The reader wants nothing more: the download gives up its parts (see stop()).
    void abandon();
    const std::atomic<bool>& stop() const { return stop_; }

private:
    std::u16string folder_;
    std::vector<ManifestPart> parts_;
    std::vector<uint64_t> offsets_;  // where each part starts in the joined bytes
    uint64_t total_ = 0;
    bool temporary_ = false;
    std::u16string token_;  // this launcher's part of private names

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> ready_;
    bool failed_ = false;
    platform::Status failure_;
    std::atomic<bool> stop_{false};
    // Ready parts opened for reading, one at a time per part; under readMutex_.
    std::mutex readMutex_;
    std::vector<std::unique_ptr<platform::InputFile>> open_;
};

// Deletes the cache files in folder that no part of manifest (its package's, a patch's
// or a launcher's file) names, and creates the folder. False when folder is empty or cannot be made.
bool preparePartCache(const std::u16string& folder, const Manifest& manifest);

// Whether the file at path is a regular file of p's size whose SHA-256 is p's digest;
// read a piece at a time.
bool holdsPart(const std::u16string& path, const ManifestPart& p);

// The user's cache folder; empty when it cannot be resolved.
std::u16string partCacheFolder();

// Deletes every cache file in folder; other files stay. Returns how many went.
size_t emptyPartCache(const std::u16string& folder);

// Deletes what the cache keeps of the parts: verified parts that together made no good
// package or patch would fail the same way on every later try.
void forgetParts(const std::u16string& folder, const std::vector<ManifestPart>& parts);

// An uninstall: empties the cache, then removes its folder and, when it is the
// product's own (Windows: ...\Wendlorf-Simulator\cache), the parent as well, each only
// when nothing else is left in it. Says what went, for the log.
struct PartCacheRemoval {
    size_t files = 0;
    bool folder = false;
};
PartCacheRemoval removePartCache(const std::u16string& folder);

// Whether name is one the cache writes: <64 lower-case hex digits>.bin, .part or
// .ranges, or a private <64 lower-case hex digits>.<16 of them>.neu.
bool isPartCacheFileName(const std::u16string& name);
