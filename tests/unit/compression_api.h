// Which LZMS decoder the test program has. Linux: wimlib, all of it. Windows: the
// Compression API; Wine has none, so the Windows build's tests run with the stand-in
// cabinet.dll beside them (tests/wine/), which decodes no LZMS block: the program can
// decode stored blocks only, which the launcher copies itself. A test that needs
// compressed data skips under the stand-in, and every decompressing test skips under
// Wine's own cabinet.dll (which lacks the API and aborts).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace testutil {

enum class Decoder { Full, StoredBlocksOnly, None };

inline Decoder lzmsDecoder() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return Decoder::Full;
    // Wine's own cabinet.dll has no Compression API: its imports are bound to stubs that
    // abort, and GetProcAddress finds nothing. (When a cabinet.dll lies beside the
    // program, Wine names its own after that file, so the path tells nothing.)
    HMODULE cabinet = GetModuleHandleW(L"cabinet.dll");
    if (!cabinet) cabinet = LoadLibraryW(L"cabinet.dll");
    return cabinet && GetProcAddress(cabinet, "CreateDecompressor") ? Decoder::StoredBlocksOnly : Decoder::None;
#else
    return Decoder::Full;
#endif
}

}  // namespace testutil

#define WL_SKIP_WITHOUT_DECODER()                                                                   \
    if (::testutil::lzmsDecoder() != ::testutil::Decoder::None) {                                   \
    } else                                                                                          \
        GTEST_SKIP() << "Wine has no Compression API and the stand-in cabinet.dll is not beside "   \
                        "the test (WINEDLLOVERRIDES=cabinet=n): decompressing tests need it"

