// A whole buffer container (install/buffer_container.h) decoded into its output at once:
// the game package's and a patch chunk's form. The blocks decode independently, so they
// are spread over a few threads, each LZMS block through the platform's block decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/status.h"

// Told each time the first n bytes of the output are final, one call at a time (from the
// thread that finished them): n grows from call to call and is outSize at the last one. Returning false stops the
// decompression, which then fails.
using DecodedPrefix = std::function<bool(size_t n)>;

// Decompresses the whole buffer into out. Success only when the buffer is well formed
// and yields exactly outSize bytes; a stream that is shorter, longer or damaged fails as
// a damaged block (with the decoder's code where it has one); an LZMS block changed in a
// few bytes may still decode, to other bytes, which the caller's digest shows. out's
// content is unspecified after a failure. The blocks are decoded on up to min(hardware
// threads, 8) threads (fewer for large blocks) and copied into out in order; without a
// thread to be had, this one decodes them all.
platform::Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                                      const DecodedPrefix& decoded = {});

// Asked before outSize bytes are allocated: false when the buffer's own header already
// shows that it cannot yield them (the announced size must be outSize, and the buffer
// must be long enough for that many blocks).
bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize);
