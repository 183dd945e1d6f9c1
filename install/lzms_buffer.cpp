// The whole buffer through the same block pipeline as a package that streams in
// (install/game_stream.h): the container read by the shared reader, each LZMS block
// through the platform's block decoder on a few threads, stored blocks copied, the output
// handed on in order. Anything that does not add up to exactly the caller's size fails.
#include "install/lzms_buffer.h"

#include <cstring>

#include "install/buffer_container.h"
#include "install/game_stream.h"
#include "install/lzms_buffer_testing.h"
#include "platform/memory.h"

using platform::FailureKind;
using platform::Status;

namespace {

// The header well formed, announcing exactly outSize bytes, and room for every block it
// implies.
bool containerHeaderFits(const uint8_t* data, size_t size, size_t outSize, BufferContainerHeader& header) {
    return readBufferContainerHeader(data, size, header) && header.uncompressedSize == outSize &&
           bufferContainerMayHold(header, size);
}

}  // namespace

void setDecodeThreadsForTests(unsigned threads) { setStreamLimitsForTests(threads, 0); }

bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize) {
    BufferContainerHeader header;
    return containerHeaderFits(data, size, outSize, header);
}

Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                            const DecodedPrefix& decoded) {
    const Status damaged = Status::failure(FailureKind::DamagedBlock);
    BufferContainerHeader header;
    if (!containerHeaderFits(data, size, outSize, header)) return damaged;
    // The output is written once, throughout: big pages spare the writes most of its faults.
    platform::adviseFilling(out, outSize);
    MemorySource source(data, size);
    size_t at = 0;
    bool stopped = false;
    const StreamResult r =
        decodeContainerStream(source, 0, header, [&](const uint8_t* bytes, size_t n) {
            if (n > outSize - at) return damaged;
            std::memcpy(out + at, bytes, n);
            at += n;
            if (decoded && !decoded(at)) {
                stopped = true;
                return Status::failure(FailureKind::Other);  // the caller stopped it
            }
            return Status();
        });
    if (stopped) return Status::failure(FailureKind::Other);
    if (!r.ok()) return r.failure == StreamFailure::Damaged || r.failure == StreamFailure::Memory ? r.status : damaged;
    return at == outSize ? Status() : damaged;
}
