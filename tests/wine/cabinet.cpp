// cabinet.dll for the Windows tests under Wine, never shipped: Wine 8 has no Compression
// API. This stand-in has no LZMS decoder. Test packages are made with `wendlorf-publish
// pack --store`, whose blocks are stored: the launcher copies those itself and hands the
// API only LZMS blocks, in raw mode, which the stand-in refuses with ERROR_NOT_SUPPORTED,
// never a guess. In buffer mode it decodes a container of stored blocks with the shared
// reader. Where the launcher relies on the real API's contract, the stand-in keeps it:
//   - CreateDecompressor takes COMPRESS_ALGORITHM_LZMS, in buffer mode or with
//     COMPRESS_RAW, and fails with ERROR_NOT_SUPPORTED for the algorithms it lacks;
//   - a handle that is not one of its own fails with ERROR_INVALID_HANDLE, a null
//     pointer with a size above 0 with ERROR_INVALID_PARAMETER;
//   - raw mode: one block per call, whose output size the caller gives (nothing is read
//     from the data to learn it); refused, with nothing written and a size of 0;
//   - buffer mode: Decompress reports the container's size in *UncompressedDataSize, and
//     fails with ERROR_INSUFFICIENT_BUFFER (size still reported) when the buffer is
//     smaller; a damaged container fails with ERROR_BAD_COMPRESSION_BUFFER.
// Wine loads it instead of its own when it lies beside the program and
// WINEDLLOVERRIDES has cabinet=n.
#include <windows.h>
#include <compressapi.h>

#include "install/buffer_container.h"

// winerror.h of mingw-w64 lacks it: "The specified buffer contains ill-formed data."
#ifndef ERROR_BAD_COMPRESSION_BUFFER
#define ERROR_BAD_COMPRESSION_BUFFER 605L
#endif

namespace {

constexpr uint32_t kHandleMagic = 0x57444331;  // "WDC1"

struct Decompressor {
    uint32_t magic;
    bool raw;                               // one LZMS block per call, no container
    COMPRESS_ALLOCATION_ROUTINES routines;  // zero: the process heap
};

Decompressor* fromHandle(DECOMPRESSOR_HANDLE handle) {
    auto* d = reinterpret_cast<Decompressor*>(handle);
    return d && d->magic == kHandleMagic ? d : nullptr;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI CreateDecompressor(DWORD Algorithm, PCOMPRESS_ALLOCATION_ROUTINES AllocationRoutines,
                               PDECOMPRESSOR_HANDLE DecompressorHandle) {
    if (!DecompressorHandle) return fail(ERROR_INVALID_PARAMETER);
    *DecompressorHandle = nullptr;
    const DWORD algorithm = Algorithm & ~static_cast<DWORD>(COMPRESS_RAW);
    if (algorithm <= COMPRESS_ALGORITHM_NULL || algorithm >= COMPRESS_ALGORITHM_MAX)
        return fail(ERROR_INVALID_PARAMETER);
    // MSZIP and XPRESS exist in the real API, but not here.
    if (algorithm != COMPRESS_ALGORITHM_LZMS) return fail(ERROR_NOT_SUPPORTED);
    if (AllocationRoutines && (!AllocationRoutines->Allocate || !AllocationRoutines->Free))
        return fail(ERROR_INVALID_PARAMETER);

    void* memory = AllocationRoutines
                       ? AllocationRoutines->Allocate(AllocationRoutines->UserContext, sizeof(Decompressor))
                       : HeapAlloc(GetProcessHeap(), 0, sizeof(Decompressor));
    if (!memory) return fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* d = static_cast<Decompressor*>(memory);
    d->magic = kHandleMagic;
    d->raw = (Algorithm & COMPRESS_RAW) != 0;
    d->routines = AllocationRoutines ? *AllocationRoutines : COMPRESS_ALLOCATION_ROUTINES{};
    *DecompressorHandle = reinterpret_cast<DECOMPRESSOR_HANDLE>(d);
    return TRUE;
}

BOOL WINAPI Decompress(DECOMPRESSOR_HANDLE DecompressorHandle, PVOID CompressedData, SIZE_T CompressedDataSize,
                       PVOID UncompressedBuffer, SIZE_T UncompressedBufferSize, PSIZE_T UncompressedDataSize) {
    const Decompressor* d = fromHandle(DecompressorHandle);
    if (!d) return fail(ERROR_INVALID_HANDLE);
    if (!CompressedData && CompressedDataSize > 0) return fail(ERROR_INVALID_PARAMETER);
    if (!UncompressedBuffer && UncompressedBufferSize > 0) return fail(ERROR_INVALID_PARAMETER);
    if (UncompressedDataSize) *UncompressedDataSize = 0;
    // A raw block is LZMS data: the caller copies the stored ones and never hands them here.
    if (d->raw) return fail(ERROR_NOT_SUPPORTED);

    const auto* data = static_cast<const uint8_t*>(CompressedData);
    BufferContainerHeader header;
    if (!readBufferContainerHeader(data, CompressedDataSize, header) || header.uncompressedSize > SIZE_T(-1))
        return fail(ERROR_BAD_COMPRESSION_BUFFER);
    // The size is known from the header alone: a caller may ask for it with no buffer.
    if (UncompressedBufferSize < header.uncompressedSize) {
        if (UncompressedDataSize) *UncompressedDataSize = static_cast<SIZE_T>(header.uncompressedSize);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    switch (decodeBufferContainer(data, CompressedDataSize, static_cast<uint8_t*>(UncompressedBuffer))) {
        case BufferContainerResult::Ok:
            break;
        case BufferContainerResult::CompressedBlock:
            return fail(ERROR_NOT_SUPPORTED);
        default:
            return fail(ERROR_BAD_COMPRESSION_BUFFER);
    }
    if (UncompressedDataSize) *UncompressedDataSize = static_cast<SIZE_T>(header.uncompressedSize);
    return TRUE;
}

// The block size of an LZMS decompressor, 64 KiB to 64 MiB as the real API takes it;
// the stand-in decodes no LZMS block, so it only checks what it is told.
BOOL WINAPI SetDecompressorInformation(DECOMPRESSOR_HANDLE DecompressorHandle,
                                       COMPRESS_INFORMATION_CLASS CompressInformationClass,
                                       PVOID CompressInformation, SIZE_T CompressInformationSize) {
    if (!fromHandle(DecompressorHandle)) return fail(ERROR_INVALID_HANDLE);
    if (CompressInformationClass != COMPRESS_INFORMATION_CLASS_BLOCK_SIZE || !CompressInformation ||
        CompressInformationSize != sizeof(DWORD))
        return fail(ERROR_INVALID_PARAMETER);
    const DWORD size = *static_cast<const DWORD*>(CompressInformation);
    if (size < 65536 || size > 67108864) return fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WINAPI CloseDecompressor(DECOMPRESSOR_HANDLE DecompressorHandle) {
    Decompressor* d = fromHandle(DecompressorHandle);
    if (!d) return fail(ERROR_INVALID_HANDLE);
    d->magic = 0;
    if (d->routines.Free)
        d->routines.Free(d->routines.UserContext, d);
    else
        HeapFree(GetProcessHeap(), 0, d);
    return TRUE;
}

}  // extern "C"
