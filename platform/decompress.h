// LZMS decompression of a buffer container (a small header with the size, then blocks;
// DESIGN.md gives its layout), the form in which game packages carry the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/status.h"

namespace platform {

// Told on the calling thread each time the first n bytes of the output are final: n
// grows from call to call and is outSize at the last one. Returning false stops the
// decompression, which then fails.
using DecodedPrefix = std::function<bool(size_t n)>;

// Decompresses the whole buffer into out. Success only when the buffer is well formed
// and yields exactly outSize bytes; a stream that is shorter, longer or damaged fails as
// a damaged block (with the decoder's code where it has one). out's content is
// unspecified after a failure. Windows: one call of the system's decompressor, after
// which the whole output is final at once. Linux: the blocks are decoded on up to min(hardware threads,
// 8) threads straight into their places in out, and the output is final block by block,
// in order, as they complete.
Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                            const DecodedPrefix& decoded = {});

// Asked before outSize bytes are allocated: false when the buffer's own header already
// shows that it cannot yield them. Linux: our reader's header check (the announced size
// must be outSize, and the buffer must be long enough for that many blocks). Windows:
// true, for the system's decompressor reads the header only while it decompresses.
bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize);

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

    // Whether the decoder could be made (out of memory, say).
    bool ok() const;
    // One compressed block of storedSize bytes into exactly outSize bytes (at most the
    // maxBlockSize given); anything else fails as a damaged block.
    Status decode(const uint8_t* block, size_t storedSize, uint8_t* out, size_t outSize);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
