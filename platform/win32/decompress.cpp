// The Compression API (cabinet.dll) decodes its own buffer format.
#include "platform/decompress.h"

#include <windows.h>
#include <compressapi.h>

#include "platform/owned.h"
#include "platform/win32/errors.h"

namespace platform {

namespace {
using Decompressor = Owned<DECOMPRESSOR_HANDLE, CloseDecompressor>;
}  // namespace

bool lzmsBufferMayYield(const uint8_t*, size_t, size_t) { return true; }

Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                            const DecodedPrefix& decoded) {
    DECOMPRESSOR_HANDLE raw = nullptr;
    if (!CreateDecompressor(COMPRESS_ALGORITHM_LZMS,  // buffer mode: no COMPRESS_RAW
                            nullptr,                  // AllocationRoutines: the default heap
                            &raw))
        return win32::errorStatus();
    Decompressor decompressor(raw);

    SIZE_T produced = 0;
    const BOOL ok = Decompress(decompressor.get(),
                               const_cast<uint8_t*>(data),  // CompressedData: only read
                               size,
                               out,
                               outSize,     // a stream that needs more room fails here
                               &produced);  // UncompressedDataSize
    const DWORD error = ok ? 0 : GetLastError();
    decompressor.reset();  // closed right after the call, whatever it returned
    if (!ok || produced != outSize) return Status::failure(FailureKind::DamagedBlock, error);
    if (decoded && !decoded(outSize)) return Status::failure(FailureKind::Other);  // the caller stopped it
    return {};
}

}  // namespace platform
