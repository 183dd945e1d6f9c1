#include "platform/files.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

void closeOpenFile(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

PathKind pathKind(const std::u16string& path) {
    DWORD attrs = GetFileAttributesW(W(path));
    if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out) {
    out.clear();
    win32::KernelHandle file(win32::fileOrNull(CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ,
                                                           nullptr,  // lpSecurityAttributes
                                                           OPEN_EXISTING, 0,
                                                           nullptr)));  // hTemplateFile
    if (!file) return ReadResult::CannotOpen;
    out.resize(maxBytes);
    size_t got = 0;
    while (got < maxBytes) {
        DWORD chunk = static_cast<DWORD>(maxBytes - got > 0x10000000 ? 0x10000000 : maxBytes - got);
        DWORD n = 0;
        if (!ReadFile(file.get(), out.data() + got, chunk, &n, nullptr)) {
            out.resize(got);
            return ReadResult::ReadFailed;
        }
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return ReadResult::Ok;
}

bool createFolderWithParents(const std::u16string& path) {
    int r = SHCreateDirectoryExW(nullptr,  // hwnd: no window, no UI
                                 W(path),
                                 nullptr);  // psa: default security
    return r == ERROR_SUCCESS || r == ERROR_ALREADY_EXISTS || r == ERROR_FILE_EXISTS;
}

bool OutputFile::create(const std::u16string& path, bool) {
    close();
    // A file of that name left by an earlier attempt may be a hard link to a file
    // elsewhere: it is deleted rather than overwritten. While another launcher still has
    // it open (no sharing) both calls fail, and so does this one.
    DeleteFileW(W(path));
    HANDLE h = CreateFileW(W(path), GENERIC_WRITE,
                           0,        // dwShareMode: no sharing
                           nullptr,  // lpSecurityAttributes
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);  // hTemplateFile
    if (h == INVALID_HANDLE_VALUE) return false;
    file_.reset(reinterpret_cast<intptr_t>(h));
    created_ = true;
    path_ = path;
    return true;
}

bool OutputFile::write(const uint8_t* data, size_t size) {
    if (!isOpen()) return false;
    HANDLE h = reinterpret_cast<HANDLE>(file_.get());
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written != chunk) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

bool OutputFile::finish() {
    if (!isOpen()) return false;
    FlushFileBuffers(reinterpret_cast<HANDLE>(file_.get()));  // result ignored, as ever
    close();
    return true;
}

bool OutputFile::moveOver(const std::u16string& target) {
    if (!created_) return false;
    if (isOpen()) close();  // MoveFileExW cannot move a file we hold without sharing
    if (!moveFileReplacing(path_, target)) return false;
    created_ = false;  // it is the target now
    return true;
}

void OutputFile::discard() {
    close();
    if (created_) DeleteFileW(W(path_));
    created_ = false;
}

void OutputFile::close() { file_.reset(); }

bool replaceFileContents(const std::u16string& path, const std::string& bytes) {
    win32::KernelHandle file(win32::fileOrNull(CreateFileW(W(path), GENERIC_WRITE,
                                                           0,        // dwShareMode: no sharing
                                                           nullptr,  // lpSecurityAttributes
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                           nullptr)));  // hTemplateFile
    if (!file) return false;
    DWORD written = 0;
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool moveFileReplacing(const std::u16string& from, const std::u16string& to) {
    return MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool deleteFile(const std::u16string& path) { return DeleteFileW(W(path)) != FALSE; }

bool removeEmptyFolder(const std::u16string& path) { return RemoveDirectoryW(W(path)) != FALSE; }

std::u16string absoluteInstallFolder(const std::u16string& path) { return path; }

}  // namespace platform
