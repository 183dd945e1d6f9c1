// The cache folder on Windows: below the user's local application data, kernel32 calls
// that open names themselves rather than what a link points to.
#include "platform/cache.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/shell.h"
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
    const DWORD attrs = GetFileAttributesW(W(folder));
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::u16string> folderEntries(const std::u16string& folder) {
    std::vector<std::u16string> names;
    if (folder.empty()) return names;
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

bool readRegularFile(const std::u16string& path, uint64_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (path.empty()) return false;
    const win32::KernelHandle file(win32::fileOrNull(
        CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ,
                    nullptr,  // lpSecurityAttributes
                    OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT,  // the link itself, not its target
                    nullptr)));                    // hTemplateFile
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return false;
    const uint64_t actual = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (actual != size) return false;
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        const DWORD chunk = static_cast<DWORD>(out.size() - got > 0x10000000 ? 0x10000000 : out.size() - got);
        DWORD n = 0;
        if (!ReadFile(file.get(), out.data() + got, chunk, &n, nullptr) || n == 0) break;
        got += n;
    }
    if (got == out.size()) return true;
    out.clear();
    return false;
}

bool writeFileAtomically(const std::u16string& temp, const std::u16string& path, const uint8_t* data,
                         size_t size) {
    if (temp.empty() || path.empty()) return false;
    // A name left there is removed (a link as the link); CREATE_NEW then refuses
    // whatever appeared in between instead of writing through it.
    DeleteFileW(W(temp));
    HANDLE h = CreateFileW(W(temp), GENERIC_WRITE,
                           0,        // dwShareMode: no sharing while it is written
                           nullptr,  // lpSecurityAttributes
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);  // hTemplateFile
    if (h == INVALID_HANDLE_VALUE) return false;
    win32::KernelHandle file(h);
    bool ok = true;
    while (ok && size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD written = 0;
        ok = WriteFile(file.get(), data, chunk, &written, nullptr) && written == chunk;
        if (!ok) break;
        data += chunk;
        size -= chunk;
    }
    ok = ok && FlushFileBuffers(file.get());
    file.reset();
    if (ok && MoveFileExW(W(temp), W(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(W(temp));
    return false;
}

bool removeFile(const std::u16string& path) { return !path.empty() && DeleteFileW(W(path)) != FALSE; }

}  // namespace platform
