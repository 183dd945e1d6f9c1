#include "platform/files.h"
#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/file_io.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::W;

const char16_t kPathSep = u'\\';
const bool kDriveRelativeDefaultFolder = true;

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

Status InputFile::open(const std::u16string& path) {
    close();
    size_ = 0;
    // Shared for writing and deleting too: the game (or another program) may hold it.
    win32::KernelHandle file(
        win32::fileOrNull(CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr,  // lpSecurityAttributes
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT,  // the link itself, not its target
                                      nullptr)));                    // hTemplateFile
    if (!file) return win32::errorStatus();
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return win32::errorStatus(ERROR_INVALID_FUNCTION);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return win32::errorStatus();
    size_ = static_cast<uint64_t>(size.QuadPart);
    file_.reset(reinterpret_cast<intptr_t>(file.release()));
    return {};
}

Status InputFile::readAt(uint64_t offset, uint8_t* to, size_t n) const {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    return win32::readAt(reinterpret_cast<HANDLE>(file_.get()), offset, to, n);
}

namespace {

// A 64-bit value for a volume's 32-bit serial number, never 0 (which a volume without
// one may report).
uint64_t volumeHash(DWORD serial) {
    uint64_t z = serial + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

bool volumeSpace(const std::u16string& path, VolumeSpace& space) {
    std::u16string folder = path;
    // Up to the nearest folder that exists (an install folder not made yet); only a
    // missing name or a file is passed over, never one that cannot be looked at.
    for (;;) {
        if (folder.empty()) return false;
        const DWORD attrs = GetFileAttributesW(W(folder));
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) break;
        const DWORD error = GetLastError();
        if (attrs == INVALID_FILE_ATTRIBUTES && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
        while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
        const size_t cut = folder.find_last_of(u"\\/");
        if (cut == std::u16string::npos) return false;
        folder.resize(cut);
        // "C:" would be the drive's current folder; its root is meant.
        if (folder.size() == 2 && folder[1] == u':') folder.push_back(u'\\');
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(W(folder), &available,
                             nullptr,   // lpTotalNumberOfBytes
                             nullptr))  // lpTotalNumberOfFreeBytes
        return false;
    wchar_t root[MAX_PATH + 1];
    DWORD serial = 0;
    if (!GetVolumePathNameW(W(folder), root, MAX_PATH + 1) ||
        !GetVolumeInformationW(root,
                               nullptr,  // lpVolumeNameBuffer
                               0,        // nVolumeNameSize
                               &serial,
                               nullptr,  // lpMaximumComponentLength
                               nullptr,  // lpFileSystemFlags
                               nullptr,  // lpFileSystemNameBuffer
                               0))       // nFileSystemNameSize
        return false;
    space.freeBytes = available.QuadPart;  // what this user may take (quotas included)
    space.volume = volumeHash(serial);
    return true;
}

namespace {

std::mutex gMadeMutex;
std::vector<MadeFolder> gMade;  // guarded by gMadeMutex

}  // namespace

bool folderIdentity(const std::u16string& path, FolderIdentity& out) {
    if (path.empty()) return false;
    // Only the attributes are read; shared all ways so that nobody else is disturbed.
    win32::KernelHandle folder(win32::fileOrNull(
        CreateFileW(W(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr,  // lpSecurityAttributes
                    OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS           // a folder opens only so
                        | FILE_FLAG_OPEN_REPARSE_POINT,  // a junction itself, not its target
                    nullptr)));                          // hTemplateFile
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder || !GetFileInformationByHandle(folder.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY)
        return false;
    out.volume = info.dwVolumeSerialNumber;
    out.file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    // The creation time adds nothing: NTFS hands a name's old one on to a folder made
    // under it soon after (tunnelling), while the index's sequence number tells them
    // apart; and Wine reports the folder's change time there, which moves with its content.
    out.made = 0;
    return true;
}

Status createFolderWithParents(const std::u16string& path) {
    // The shell's call makes every missing folder but does not say which: those missing
    // before it and there after it are the ones it made.
    std::vector<std::u16string> missing;
    try {
        std::u16string folder = path;
        while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
        while (!folder.empty() && pathKind(folder) == PathKind::Missing) {
            missing.push_back(folder);
            const size_t cut = folder.find_last_of(u"\\/");
            if (cut == std::u16string::npos) break;
            folder.resize(cut);
        }
    } catch (const std::bad_alloc&) {
        missing.clear();  // made all the same, only not noted
    }
    int r = SHCreateDirectoryExW(nullptr,  // hwnd: no window, no UI
                                 W(path),
                                 nullptr);  // psa: default security
    if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS && r != ERROR_FILE_EXISTS)
        return win32::errorStatus(static_cast<DWORD>(r));
    try {
        std::lock_guard<std::mutex> lock(gMadeMutex);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // Its identity right away, so that it is the folder this process made.
            if (FolderIdentity id; folderIdentity(*it, id))
                gMade.push_back({*it, id});
            else if (pathKind(*it) == PathKind::Directory)
                gMade.push_back({*it, std::nullopt});
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}

std::vector<MadeFolder> takeFoldersMade() {
    std::lock_guard<std::mutex> lock(gMadeMutex);
    return std::exchange(gMade, {});
}

Status OutputFile::create(const std::u16string& path, bool) {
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
    if (h == INVALID_HANDLE_VALUE) return win32::errorStatus();
    file_.reset(reinterpret_cast<intptr_t>(h));
    created_ = true;
    path_ = path;
    return {};
}

Status OutputFile::write(const uint8_t* data, size_t size) {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    HANDLE h = reinterpret_cast<HANDLE>(file_.get());
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) return win32::errorStatus();
        if (written != chunk) return win32::errorStatus(ERROR_DISK_FULL);  // a short write: no room
        data += chunk;
        size -= chunk;
    }
    return {};
}

Status OutputFile::finish() {
    if (!isOpen()) return win32::errorStatus(ERROR_INVALID_HANDLE);
    FlushFileBuffers(reinterpret_cast<HANDLE>(file_.get()));  // result ignored, as ever
    close();
    return {};
}

Status OutputFile::moveOver(const std::u16string& target) {
    if (!created_) return win32::errorStatus(ERROR_INVALID_HANDLE);
    if (isOpen()) close();  // MoveFileExW cannot move a file we hold without sharing
    if (Status moved = moveFileReplacing(path_, target); !moved) return moved;
    created_ = false;  // it is the target now
    return {};
}

Status OutputFile::moveOverRunningProgram(const std::u16string& target, const std::u16string& keptAs) {
    if (!created_) return win32::errorStatus(ERROR_INVALID_HANDLE);
    if (isOpen()) close();
    // A running program's file may be renamed, never replaced: out of the way first, so
    // that target is free for the new one.
    if (!MoveFileExW(W(target), W(keptAs), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return win32::errorStatus();
    if (!MoveFileExW(W(path_), W(target), MOVEFILE_WRITE_THROUGH)) {
        const Status failed = win32::errorStatus();
        MoveFileExW(W(keptAs), W(target), MOVEFILE_WRITE_THROUGH);  // the old one back
        return failed;
    }
    created_ = false;  // it is the target now
    return {};
}

void OutputFile::discard() {
    close();
    if (created_) DeleteFileW(W(path_));
    created_ = false;
}

void OutputFile::close() { file_.reset(); }

Status replaceFileContents(const std::u16string& path, const std::string& bytes) {
    win32::KernelHandle file(win32::fileOrNull(CreateFileW(W(path), GENERIC_WRITE,
                                                           0,        // dwShareMode: no sharing
                                                           nullptr,  // lpSecurityAttributes
                                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                           nullptr)));  // hTemplateFile
    if (!file) return win32::errorStatus();
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return win32::errorStatus();
    if (written != bytes.size()) return win32::errorStatus(ERROR_DISK_FULL);
    return {};
}

Status moveFileReplacing(const std::u16string& from, const std::u16string& to) {
    if (MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return win32::errorStatus();
}

// How long a delete waits for a file that another program holds open for a moment.
constexpr int kBusyFileAttempts = 20;
constexpr DWORD kBusyFileWaitMs = 50;

Status deleteFile(const std::u16string& path) {
    // Other programs open a file for a moment without letting it be deleted meanwhile:
    // the shell reading a shortcut just saved and the icon of its target, an indexer, a
    // virus scanner. That passes, and is waited for; a running program (access denied)
    // is not.
    for (int attempt = 1;; ++attempt) {
        if (DeleteFileW(W(path))) return {};
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || attempt >= kBusyFileAttempts) return win32::errorStatus(error);
        Sleep(kBusyFileWaitMs);
    }
}

bool isRunningProgram(const std::u16string& path) {
    // A running program's file is mapped as its image, and Windows then lets nobody
    // open it for writing, as it lets nobody replace it. Opening it so writes nothing.
    // Whatever else holds it for a moment without sharing the writing (a virus
    // scanner, the shell reading its icon) lets go within the second a delete waits.
    for (int attempt = 1;; ++attempt) {
        const HANDLE file = CreateFileW(W(path), FILE_WRITE_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr,  // lpSecurityAttributes
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);  // hTemplateFile
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return false;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;  // missing, read-only, a folder
        if (attempt >= kBusyFileAttempts) return true;
        Sleep(kBusyFileWaitMs);
    }
}

Status removeLeftOverFile(const std::u16string& path) {
    // A file another launcher writes (not shared) or a running program refuses; so does
    // a folder.
    if (DeleteFileW(W(path))) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return win32::errorStatus(error);
}

Status appendToFile(const std::u16string& path, const std::string& bytes) {
    // FILE_APPEND_DATA alone: every write goes to the end, whoever else appends. Shared
    // for reading and for the rename of a full log.
    win32::KernelHandle file(win32::fileOrNull(CreateFileW(W(path), FILE_APPEND_DATA,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr,  // lpSecurityAttributes
                                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                           nullptr)));  // hTemplateFile
    if (!file) return win32::errorStatus();
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return win32::errorStatus(ERROR_INVALID_FUNCTION);
    // A second name for the file (a hard link) is someone's way to have another file
    // grow by it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return win32::errorStatus();
    if (info.nNumberOfLinks > 1) return win32::errorStatus(ERROR_TOO_MANY_LINKS);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return win32::errorStatus();
    if (written != bytes.size()) return win32::errorStatus(ERROR_DISK_FULL);
    return {};
}

uint64_t fileSize(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(W(path), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool removeEmptyFolder(const std::u16string& path) { return RemoveDirectoryW(W(path)) != FALSE; }

// Who may write a folder is its access list's business on Windows: the per-user
// folders (LocalAppData\Programs) let only the player, the administrators and the system
// write them, and a --dir folder elsewhere inherits the list of its parent.
std::string controlledByOthers(const std::u16string&) { return {}; }

std::u16string absoluteInstallFolder(const std::u16string& path) { return path; }

}  // namespace platform
