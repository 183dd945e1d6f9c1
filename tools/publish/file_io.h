// Whole-file reading and writing for the publisher tool, with messages that name the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace publish {

// Reads a regular file whole. maxSize guards memory: a larger file is refused unread.
bool readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error);

// Writes a file under a temporary name beside it and renames it into place, so that a
// failed write never leaves a half file under the final name.
bool writeFileReplacing(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                        std::string& error);
// The same for a file that must be new: fails, leaving it alone, when anything has the
// name by the time the file is moved there (also a link, also one that points nowhere).
bool writeNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                  std::string& error);

// Whether anything has this name (a link too, whether or not it points anywhere).
bool nameTaken(const std::filesystem::path& path);
// Whether two names are one file: the same file reached through a symbolic link, a
// hard link or another spelling of the path. False when either does not exist.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The two halves of writeFileReplacing, for files that must appear together: the
// first writes and flushes the bytes into a new file beside path (tmp), under a random
// name created afresh (never a file or link that was there), the second renames tmp to
// path. Each removes tmp when it fails.
bool writeFileBeside(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                     std::filesystem::path& tmp, std::string& error);
// With replace false, a name already taken is left alone and the move fails.
bool moveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& path, std::string& error,
                   bool replace = true);

}  // namespace publish
