// The Compression API's buffer container, read by the shared container reader, with
// wimlib's raw LZMS decoder for each compressed block. Anything that does not add up to
// exactly the caller's size fails.
#include "platform/decompress.h"

#include <wimlib.h>

#include "install/buffer_container.h"
#include "platform/owned.h"

namespace platform {

namespace {

// wimlib's LZMS decoder takes blocks of at most 2^30 bytes.
constexpr size_t kWimlibMaxLzmsBlock = size_t{1} << 30;

using Decompressor = Owned<wimlib_decompressor*, wimlib_free_decompressor>;

// Every block but the last has the full block size, so the first compressed block is the
// largest one still to come: the decoder is made for it.
bool decodeBlock(void* context, const uint8_t* block, size_t storedSize, uint8_t* out, size_t outSize) {
    auto& decompressor = *static_cast<Decompressor*>(context);
    if (outSize > kWimlibMaxLzmsBlock) return false;
    if (!decompressor &&
        wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, outSize, decompressor.put()) != 0)
        return false;
    return wimlib_decompress(block, storedSize, out, outSize, decompressor.get()) == 0;
}

}  // namespace

// The header well formed, announcing exactly outSize bytes, and room for every block it
// implies.
bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize) {
    BufferContainerHeader header;
    return readBufferContainerHeader(data, size, header) && header.uncompressedSize == outSize &&
           bufferContainerMayHold(header, size);
}

bool decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    if (!lzmsBufferMayYield(data, size, outSize)) return false;
    Decompressor decompressor;
    return decodeBufferContainer(data, size, out, &decodeBlock, &decompressor) == BufferContainerResult::Ok;
}

}  // namespace platform
