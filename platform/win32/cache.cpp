// The cache folder on Windows: below the user's local application data, kernel32 calls
// that open names themselves rather than what a link points to.
#include "platform/cache.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/shell.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_io.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

std::u16string cacheFolderPath() {
    const std::u16string base = shellFolderPath(KnownFolder::LocalAppData);
    if (base.empty()) return {};
    return base + u"\\Wendlorf-Simulator\\cache";
}

bool createCacheFolder(const std::u16string& folder) {
    if (folder.empty()) return false;
    SHCreateDirectoryExW(nullptr,  // hwnd: no window, no UI
                         W(folder),
                         nullptr);  // psa: default security
    // A junction or symbolic link in the folder's place is no cache: nothing is listed,
    // written or deleted through it. (The attributes are the name's own, not its target's.)
    const DWORD attrs = GetFileAttributesW(W(folder));
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::u16string> folderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    if (folder.empty()) return names;
    const DWORD attrs = GetFileAttributesW(W(folder));
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return names;  // never listed through
    WIN32_FIND_DATAW found;
    const Owned<HANDLE, FindClose> find(win32::fileOrNull(
        FindFirstFileExW(W(folder + u"\\*"), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr,  // lpSearchFilter
                         0)));     // dwAdditionalFlags
    if (!find) return names;
    do {
        const std::u16string name = win32::fromW(found.cFileName);
        if (name != u"." && name != u"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    return names;
}

Status PartFile::open(const std::u16string& path) {
    close();
    if (path.empty()) return win32::errorStatus(ERROR_PATH_NOT_FOUND);
    // Not shared: a second launcher on the same part fails with a sharing violation.
    // OPEN_ALWAYS creates the file when missing and never empties it; a link of the name
    // is opened as itself, never its target, and then refused.
    win32::KernelHandle file(
        win32::fileOrNull(CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE,
                                      0,        // dwShareMode
                                      nullptr,  // lpSecurityAttributes
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr)));  // hTemplateFile
    if (!file) return win32::errorStatus();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return win32::errorStatus(ERROR_INVALID_FUNCTION);
    if (!GetFileInformationByHandle(file.get(), &info)) return win32::errorStatus();
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return win32::errorStatus(ERROR_INVALID_FUNCTION);
    // A second name (a hard link) would have a file elsewhere cut or grown by it.
    if (info.nNumberOfLinks > 1) return win32::errorStatus(ERROR_TOO_MANY_LINKS);
    size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file_ = reinterpret_cast<intptr_t>(file.release());
    return {};
}

bool PartFile::isOpen() const { return file_ != -1; }

namespace {

// The file's end set to size, the bytes beyond it gone.
bool setEnd(HANDLE h, uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

}  // namespace

Status PartFile::readAt(uint64_t offset, uint8_t* to, size_t n) {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    return win32::readAt(reinterpret_cast<HANDLE>(file_), offset, to, n);
}

Status PartFile::writeAt(uint64_t offset, const uint8_t* data, size_t n) {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    const HANDLE h = reinterpret_cast<HANDLE>(file_);
    uint64_t end = offset;
    while (n > 0) {
        OVERLAPPED o = win32::at(end);
        DWORD put = 0;
        const BOOL wrote = WriteFile(h, data, static_cast<DWORD>(n > win32::kMaxIo ? win32::kMaxIo : n), &put, &o);
        if (!wrote || put == 0) {
            // A write that took nothing: no room.
            const Status failed = win32::errorStatus(wrote ? ERROR_DISK_FULL : GetLastError());
            // What got in beyond the end goes again, so that the file stays as long as size() says.
            if (end > size_) setEnd(h, size_);
            return failed;
        }
        data += put;
        n -= put;
        end += put;
    }
    if (end > size_) size_ = end;
    return {};
}

Status PartFile::truncate(uint64_t size) {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    if (size > size_) return win32::errorStatus(ERROR_INVALID_PARAMETER);  // cuts only
    if (!setEnd(reinterpret_cast<HANDLE>(file_), size)) return win32::errorStatus();
    size_ = size;
    return {};
}

Status PartFile::flush() {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    return FlushFileBuffers(reinterpret_cast<HANDLE>(file_)) ? Status() : win32::errorStatus();
}

void PartFile::close() {
    if (file_ != -1) CloseHandle(reinterpret_cast<HANDLE>(file_));
    file_ = -1;
    size_ = 0;
}

bool renameCacheFile(const std::u16string& from, const std::u16string& to) {
    return !from.empty() && !to.empty() && MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool removeFile(const std::u16string& path) { return !path.empty() && DeleteFileW(W(path)) != FALSE; }

}  // namespace platform
