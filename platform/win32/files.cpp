#include "platform/files.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

PathKind pathKind(const std::u16string& path) {
    DWORD attrs = GetFileAttributesW(W(path));
    if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

ReadResult readFilePrefix(const std::u16string& path, size_t maxBytes, std::string& out) {
    out.clear();
    win32::FileHandle file(CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ,
                                       nullptr,  // lpSecurityAttributes
                                       OPEN_EXISTING, 0,
                                       nullptr));  // hTemplateFile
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

bool OutputFile::open(const std::u16string& path, bool) {
    close();
    HANDLE h = CreateFileW(W(path), GENERIC_WRITE,
                           0,        // dwShareMode: no sharing
                           nullptr,  // lpSecurityAttributes
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);  // hTemplateFile
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool OutputFile::write(const uint8_t* data, size_t size) {
    if (!isOpen()) return false;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written != chunk) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

bool OutputFile::flush() { return isOpen() && FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)); }

void OutputFile::close() {
    if (!isOpen()) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool moveFileReplacing(const std::u16string& from, const std::u16string& to) {
    return MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool deleteFile(const std::u16string& path) { return DeleteFileW(W(path)) != FALSE; }

bool removeEmptyFolder(const std::u16string& path) { return RemoveDirectoryW(W(path)) != FALSE; }

}  // namespace platform
