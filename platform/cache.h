// The cache folder: where verified parts of a download wait for the next run, and the
// few plain file operations done in it. Nothing in the folder is trusted: the part
// cache (update/part_cache.h) checks every file it reads by size and digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Windows: <local application data>\Wendlorf-Simulator\cache. Linux: $XDG_CACHE_HOME
// (an absolute one, else ~/.cache)/Wendlorf-Simulator. Empty when the base folder
// cannot be resolved. The folder is not created here.
std::u16string cacheFolderPath();

// Creates folder and its missing parents (Linux: mode 0700, as the base-directory
// rules ask for). True when folder is a folder afterwards.
bool createCacheFolder(const std::u16string& folder);

// The names of the entries directly in folder, of any kind, without "." and "..".
// Empty when the folder cannot be listed.
std::vector<std::u16string> folderEntries(const std::u16string& folder);

// Reads path into out when it is a regular file of exactly size bytes. A link is never
// followed and a FIFO or device never waited on: the type is checked on what was
// opened, and the open itself never waits.
bool readRegularFile(const std::u16string& path, uint64_t size, std::vector<uint8_t>& out);

// Writes the bytes to temp, created fresh and exclusively (a name left there is removed
// first, never written through), flushes them to the disk and renames temp to path,
// replacing what had that name. On any failure temp is removed and path left as it was,
// so path never names a part-written file.
bool writeFileAtomically(const std::u16string& temp, const std::u16string& path, const uint8_t* data,
                         size_t size);

// Removes the directory entry path: a file, a link (not its target) or a FIFO; never a
// folder.
bool removeFile(const std::u16string& path);

}  // namespace platform
