// LZMS decompression of a buffer in the Compression API's buffer format (the format its
// compressor writes when not in raw mode: a small header with the size, then blocks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Decompresses the whole buffer into out in one call. True only when the buffer is well
// formed and yields exactly outSize bytes; a stream that is shorter, longer or damaged
// fails. out's content is unspecified after a failure.
bool decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

// Asked before outSize bytes are allocated: false when the buffer's own header already
// shows that it cannot yield them. Linux: our reader's header check (the announced size
// must be outSize, and the buffer must be long enough for that many blocks). Windows:
// true, for the Compression API reads its header only inside Decompress.
bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize);

}  // namespace platform
