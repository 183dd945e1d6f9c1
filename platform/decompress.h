// LZMS decompression of the blocks of a buffer container (install/buffer_container.h
// gives its layout), the form in which game packages and patches carry their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace platform {

// Decodes the LZMS blocks of a buffer container one at a time; the container's framing
// (install/buffer_container.h) is read by the caller, who also copies the stored blocks.
// One object per thread. Windows: a raw-mode decompressor of the Compression API;
// Linux: wimlib's LZMS decompressor.
class LzmsBlockDecoder {
public:
    // For blocks whose output is at most maxBlockSize bytes.
    explicit LzmsBlockDecoder(size_t maxBlockSize);
    ~LzmsBlockDecoder();
    LzmsBlockDecoder(const LzmsBlockDecoder&) = delete;
    LzmsBlockDecoder& operator=(const LzmsBlockDecoder&) = delete;

    // Whether the decoder could be made (out of memory, say). One that could not fails
    // every block with the reason.
    bool ok() const;
    // One compressed block of storedSize bytes into exactly outSize bytes (at most the
    // maxBlockSize given); anything else fails as a damaged block (with the system's
    // code where it gives one). out's content is unspecified after a failure. LZMS data
    // has no check of its own: a few bytes changed, or a size a little off, may decode
    // without a failure to other bytes, which only a digest of the output shows.
    Status decode(const uint8_t* block, size_t storedSize, uint8_t* out, size_t outSize);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
