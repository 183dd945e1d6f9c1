#include "platform/files.h"

#include <windows.h>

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

}  // namespace platform
