// File operations the core needs. Paths are UTF-16; the backend converts at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class PathKind { Missing, File, Directory };

// GetFileAttributesW: whether a path names nothing, a file or a folder.
PathKind pathKind(const std::u16string& path);

enum class ReadResult { CannotOpen, ReadFailed, Ok };

// Opens an existing file for reading (shared read) and reads at most maxBytes from its
// start into out.
ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out);

}  // namespace platform
