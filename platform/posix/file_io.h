// File helpers of the POSIX backend that more than one facility needs: reading only
// what is a regular file, and replacing a file through a fresh temporary one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/fd.h"
#include "platform/status.h"

namespace platform::posix {

// path made absolute against the current folder (nothing else is changed).
std::string absolutePath(const std::string& path);

// Opens path for reading when it is a regular file (a link to one counts). A FIFO,
// socket or device is never read (and, but for a race, never even opened), so no
// caller can hang on one. Without a file errno says why (EINVAL: not a regular file).
Fd openRegularFile(const std::string& path);

// The whole content of such a file; false when there is none.
bool readRegularFile(const std::string& path, std::string& out);

// Exactly n bytes of fd from offset on (pread, which leaves the file offset alone, so
// that threads may read at once); a file that ends before fails as cut off.
Status readAt(int fd, uint64_t offset, uint8_t* to, size_t n);

// Writes bytes to temp, created fresh as OutputFile::create does, and renames it over
// path. executable: mode 0755 whatever the umask.
Status replaceFile(const std::string& path, const std::string& temp, const std::string& bytes,
                   bool executable);

}  // namespace platform::posix
