// LZMS decompression of a buffer container (a small header with the size, then blocks;
// DESIGN.md gives its layout), the form in which game packages carry the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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

}  // namespace platform
