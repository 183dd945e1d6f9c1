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

// SHCreateDirectoryExW: creates the folder and every missing parent. True when it was
// created or already exists (a file of that name counts as existing, as there).
bool createFolderWithParents(const std::u16string& path);

// A file opened for writing with CreateFileW(GENERIC_WRITE, no sharing, CREATE_ALWAYS):
// a file of that name is replaced by an empty one. Closed when it goes out of scope.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    // executable: the game file, which Linux must be able to start (mode 0755).
    bool open(const std::u16string& path, bool executable);
    bool isOpen() const { return handle_ != -1; }
    // The whole range or false (a failed or short write).
    bool write(const uint8_t* data, size_t size);
    // FlushFileBuffers / fsync: the bytes are on the disk.
    bool flush();
    void close();

private:
    intptr_t handle_ = -1;  // HANDLE (INVALID_HANDLE_VALUE is -1) / file descriptor
};

// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. Fails while the
// target is a running program (Windows refuses that; the Linux backend refuses it too).
bool moveFileReplacing(const std::u16string& from, const std::u16string& to);

// DeleteFileW: files only; fails while the file is a running program.
bool deleteFile(const std::u16string& path);

// RemoveDirectoryW: only an empty folder is removed.
bool removeEmptyFolder(const std::u16string& path);

}  // namespace platform
