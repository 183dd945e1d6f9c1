// The cache folder: where verified parts of a download wait for the next run, and the
// few plain file operations done in it. Nothing in the folder is trusted: the part
// cache (update/part_cache.h) checks every file it reads by size and digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// Windows: <local application data>\Wendlorf-Simulator\cache. Linux: $XDG_CACHE_HOME
// (an absolute one, else ~/.cache)/Wendlorf-Simulator. Empty when the base folder
// cannot be resolved. The folder is not created here.
std::u16string cacheFolderPath();

// Creates folder and its missing parents (Linux: mode 0700, as the base-directory
// rules ask for). True when folder is a folder afterwards: a link in its place (Windows:
// a junction or symbolic link) is none, and is neither followed nor removed.
bool createCacheFolder(const std::u16string& folder);

// The names of the entries directly in folder, of any kind, without "." and "..".
// Empty when the folder cannot be listed; a link in its place (Windows: a junction or
// symbolic link) is never listed through.
std::vector<std::u16string> folderEntries(const std::u16string& folder);

// A part being received into the cache folder under its own name, kept from one run to
// the next so that a later try goes on where the bytes ended. Only a regular file is
// opened (a link, FIFO or folder of the name is refused, never followed or waited on),
// and for this launcher alone: a second launcher on the same file fails as in use
// (Windows: not shared; Linux: locked).
class PartFile {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() { close(); }

    // Opens path for reading and writing, creating it empty when missing; the bytes it
    // holds stay. size() is then its size.
    Status open(const std::u16string& path);
    bool isOpen() const;
    uint64_t size() const { return size_; }
    Status readAt(uint64_t offset, uint8_t* to, size_t n);
    // Writes n bytes at offset, over what is there; the file grows to offset + n when
    // that is further (a gap before offset reads as zeros). On a failure the file is as
    // long as before.
    Status writeAt(uint64_t offset, const uint8_t* data, size_t n);
    // Cuts the file to size bytes (0: start again).
    Status truncate(uint64_t size);
    // Puts the bytes on the disk; the file stays open.
    Status flush();
    void close();

private:
    intptr_t file_ = -1;
    uint64_t size_ = 0;
};

// Renames from to to within the cache folder, replacing what had that name.
bool renameCacheFile(const std::u16string& from, const std::u16string& to);

// Removes the directory entry path: a file, a link (not its target) or a FIFO; never a
// folder.
bool removeFile(const std::u16string& path);

}  // namespace platform
