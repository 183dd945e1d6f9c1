// The Compression API (cabinet.dll) decodes its own buffer format.
#include "platform/decompress.h"

#include <windows.h>
#include <compressapi.h>

namespace platform {

namespace {

class DecompressorHandle {
public:
    explicit DecompressorHandle(DECOMPRESSOR_HANDLE h) : h_(h) {}
    DecompressorHandle(const DecompressorHandle&) = delete;
    DecompressorHandle& operator=(const DecompressorHandle&) = delete;
    ~DecompressorHandle() { reset(); }

    DECOMPRESSOR_HANDLE get() const { return h_; }
    void reset() {
        if (h_) CloseDecompressor(h_);
        h_ = nullptr;
    }

private:
    DECOMPRESSOR_HANDLE h_;
};

}  // namespace

bool lzmsBufferMayYield(const uint8_t*, size_t, size_t) { return true; }

bool decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    DECOMPRESSOR_HANDLE raw = nullptr;
    if (!CreateDecompressor(COMPRESS_ALGORITHM_LZMS,  // buffer mode: no COMPRESS_RAW
                            nullptr,                  // AllocationRoutines: the default heap
                            &raw))
        return false;
    DecompressorHandle decompressor(raw);

    SIZE_T produced = 0;
    const BOOL ok = Decompress(decompressor.get(),
                               const_cast<uint8_t*>(data),  // CompressedData: only read
                               size,
                               out,
                               outSize,     // a stream that needs more room fails here
                               &produced);  // UncompressedDataSize
    decompressor.reset();  // closed right after the call, whatever it returned
    return ok && produced == outSize;
}

}  // namespace platform
