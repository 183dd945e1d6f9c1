// Whole-file reading and writing for the publisher tool, with messages that name the file;
// files mapped instead of read, and nameless scratch files, for inputs and outputs as
// large as a game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/fd.h"

namespace publish {

// Reads a regular file whole. maxSize guards memory: a larger file is refused unread.
bool readWholeFile(const std::filesystem::path& path, uint64_t maxSize, std::vector<uint8_t>& out,
                   std::string& error);

// Writes a file under a temporary name beside it and renames it into place, so that a
// failed write never leaves a half file under the final name. What has the name must be
// replaceable (below); anything else stays and nothing is written.
bool writeFileReplacing(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                        std::string& error);
// The same for a file that must be new: fails, leaving it alone, when anything has the
// name by the time the file is moved there (also a link, also one that points nowhere).
bool writeNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size, bool executable,
                  std::string& error);

// New bytes for the regular file at path, written as writeFileReplacing does; the new
// file keeps the old one's mode and, when run as root, its owner and group. A link is
// refused, not followed: what it names is not ours to guess.
bool rewriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size, std::string& error);

// Whether anything has this name (a link too, whether or not it points anywhere).
bool nameTaken(const std::filesystem::path& path);
// Whether a file may be renamed over this name: nothing has it, or a regular file does.
// A link, a folder, a device or a FIFO would be swapped for a file (as root even
// /dev/null), so it stays, and error says what it is.
bool replaceable(const std::filesystem::path& path, std::string& error);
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

// A regular file mapped read-only. Its pages are the file's: read in as they are first
// touched and, being clean, given back by evict without being written anywhere, so that
// a file of gigabytes costs memory only where the work is. The bytes must not change
// while mapped (the publisher maps only its inputs and its own scratch files).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The regular file at path, at most maxSize bytes (a larger one is refused unmapped).
    bool open(const std::filesystem::path& path, uint64_t maxSize, std::string& error);
    // The open file fd, size bytes of it; what names the file in a message.
    bool map(int fd, uint64_t size, const std::string& what, std::string& error);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // The whole pages within [offset, offset + n) leave the process's memory until they
    // are touched again.
    void evict(size_t offset, size_t n) const;
    void evictAll() const { evict(0, size_); }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A file without a name, in a folder (empty: the system's folder for temporary files,
// TMPDIR): gone from the disk with its last descriptor and mapping, whatever happens to
// the process. The publisher's room for what is as large as a game and need not be in
// memory at once. Not for several threads at a time.
class ScratchFile {
public:
    bool create(const std::filesystem::path& folder, std::string& error);
    bool append(const uint8_t* data, size_t n, std::string& error);
    // n bytes of from's from offset on, appended.
    bool appendFrom(const ScratchFile& from, uint64_t offset, uint64_t n, std::string& error);
    bool writeAt(uint64_t offset, const uint8_t* data, size_t n, std::string& error);
    bool readAt(uint64_t offset, uint8_t* to, size_t n, std::string& error) const;
    uint64_t size() const { return size_; }
    // What has been written, mapped read-only; the mapping keeps the file after this object goes.
    bool map(MappedFile& out, std::string& error) const;

private:
    platform::posix::Fd fd_;
    std::filesystem::path folder_;
    uint64_t size_ = 0;
};

}  // namespace publish
