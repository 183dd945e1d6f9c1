// One LZMS block at a time with the Compression API (cabinet.dll) in raw mode; the
// container around the blocks is read by the caller.
#include "platform/decompress.h"

#include <windows.h>
#include <compressapi.h>

#include <algorithm>
#include <new>

#include "platform/owned.h"
#include "platform/win32/errors.h"

namespace platform {

namespace {
using Decompressor = Owned<DECOMPRESSOR_HANDLE, CloseDecompressor>;
}  // namespace

struct LzmsBlockDecoder::State {
    Decompressor decompressor;
    size_t maxBlockSize = 0;
    DWORD createError = 0;  // why there is no decompressor
};

LzmsBlockDecoder::LzmsBlockDecoder(size_t maxBlockSize) {
    state_.reset(new (std::nothrow) State{});
    if (!state_) return;
    state_->maxBlockSize = maxBlockSize;
    if (!CreateDecompressor(COMPRESS_ALGORITHM_LZMS | COMPRESS_RAW,  // one block per call, no container
                            nullptr,                                 // AllocationRoutines: the default heap
                            state_->decompressor.put())) {
        state_->createError = GetLastError();
        return;
    }
    // In raw mode a block larger than the decompressor's own block size fails; LZMS takes
    // a size of 64 KiB to 64 MiB, set per decompressor. Looked up, not imported, so that
    // a cabinet.dll without it (Wine's) still loads the program; without it the default
    // holds.
    using SetInformation = BOOL(WINAPI*)(DECOMPRESSOR_HANDLE, COMPRESS_INFORMATION_CLASS, LPCVOID, SIZE_T);
    const HMODULE cabinet = GetModuleHandleW(L"cabinet.dll");
    const auto set = cabinet ? reinterpret_cast<SetInformation>(
                                   reinterpret_cast<void (*)()>(GetProcAddress(cabinet, "SetDecompressorInformation")))
                             : nullptr;
    if (set) {
        const DWORD blockSize = static_cast<DWORD>(std::clamp<size_t>(maxBlockSize, 65536, 67108864));
        set(state_->decompressor.get(), COMPRESS_INFORMATION_CLASS_BLOCK_SIZE, &blockSize, sizeof blockSize);
    }
}

LzmsBlockDecoder::~LzmsBlockDecoder() = default;

bool LzmsBlockDecoder::ok() const { return state_ && state_->decompressor; }

Status LzmsBlockDecoder::decode(const uint8_t* block, size_t storedSize, uint8_t* out, size_t outSize) {
    if (!state_) return Status::failure(FailureKind::OutOfMemory);
    if (!state_->decompressor) return win32::errorStatus(state_->createError);
    // No LZMS block is empty or yields nothing.
    if (storedSize == 0 || outSize == 0 || outSize > state_->maxBlockSize)
        return Status::failure(FailureKind::DamagedBlock);
    SIZE_T produced = 0;
    if (!Decompress(state_->decompressor.get(),
                    const_cast<uint8_t*>(block),  // CompressedData: only read
                    storedSize, out,
                    outSize,     // raw mode: exactly the block's output size, which it does not store
                    &produced))  // UncompressedDataSize
        return Status::failure(FailureKind::DamagedBlock, GetLastError());
    if (produced != outSize) return Status::failure(FailureKind::DamagedBlock);
    return {};
}

}  // namespace platform
