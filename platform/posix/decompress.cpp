// Our reader of the Compression API's buffer format, with wimlib's raw LZMS decoder for
// each block. Layout (little-endian):
//   u32 magic 0xC0E5510A, u16 header size 24, u8 check byte (low byte of the CRC-32 of
//   the other 23 header bytes), u8 algorithm (5 = LZMS), u64 uncompressed size,
//   u64 uncompressed block size; then per block a u32 stored size and the block: the
//   bytes as they are when the stored size equals the block's output size, else LZMS.
// Every block but the last has the block size as output size. Anything that does not
// add up to exactly the caller's size fails.
#include "platform/decompress.h"

#include <wimlib.h>

#include <array>
#include <cstring>

#include "platform/owned.h"

namespace platform {

namespace {

constexpr uint32_t kContainerMagic = 0xC0E5510A;
constexpr size_t kContainerHeaderSize = 24;
constexpr size_t kCheckByteOffset = 6;
constexpr uint8_t kAlgorithmLzms = 5;
// wimlib's LZMS decoder takes blocks of at most 2^30 bytes.
constexpr uint64_t kWimlibMaxLzmsBlock = uint64_t{1} << 30;

uint64_t readLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// CRC-32 (IEEE 802.3, reflected), continued from a previous result.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

using Decompressor = Owned<wimlib_decompressor*, wimlib_free_decompressor>;

// The 24-byte header: well formed, announcing exactly outSize bytes, and followed by at
// least the 4-byte size and one byte of every block it implies.
bool containerHeaderFits(const uint8_t* data, size_t size, size_t outSize, uint64_t& blockSize) {
    if (size < kContainerHeaderSize) return false;
    if (readLe(data, 4) != kContainerMagic || readLe(data + 4, 2) != kContainerHeaderSize ||
        data[7] != kAlgorithmLzms)
        return false;
    const uint32_t crc = crc32(data + kCheckByteOffset + 1, kContainerHeaderSize - kCheckByteOffset - 1,
                               crc32(data, kCheckByteOffset));
    if (static_cast<uint8_t>(crc) != data[kCheckByteOffset]) return false;
    const uint64_t total = readLe(data + 8, 8);
    blockSize = readLe(data + 16, 8);
    if (total != outSize || blockSize == 0) return false;
    const uint64_t blocks = total / blockSize + (total % blockSize != 0);
    return blocks <= (size - kContainerHeaderSize) / 5;
}

}  // namespace

bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize) {
    uint64_t blockSize = 0;
    return containerHeaderFits(data, size, outSize, blockSize);
}

bool decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    uint64_t blockSize = 0;
    if (!containerHeaderFits(data, size, outSize, blockSize)) return false;
    const uint64_t total = outSize;

    Decompressor decompressor;
    size_t pos = kContainerHeaderSize;
    uint64_t done = 0;
    while (done < total) {
        const uint64_t blockOut = blockSize < total - done ? blockSize : total - done;
        if (size - pos < 4) return false;
        const uint64_t stored = readLe(data + pos, 4);
        pos += 4;
        if (stored > size - pos) return false;  // truncated
        if (stored == blockOut) {
            std::memcpy(out + done, data + pos, static_cast<size_t>(stored));
        } else {
            // An LZMS block is smaller than what it yields; a longer one is not a block
            // the compressor writes (it stores such data as it is).
            if (stored == 0 || stored > blockOut || blockOut > kWimlibMaxLzmsBlock) return false;
            // Every block but the last has the full block size, so the first compressed
            // block is the largest one still to come.
            if (!decompressor) {
                wimlib_decompressor* created = nullptr;
                if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, static_cast<size_t>(blockOut),
                                               &created) != 0)
                    return false;
                decompressor.reset(created);
            }
            if (wimlib_decompress(data + pos, static_cast<size_t>(stored), out + done,
                                  static_cast<size_t>(blockOut), decompressor.get()) != 0)
                return false;
        }
        pos += static_cast<size_t>(stored);
        done += blockOut;
    }
    return pos == size;  // nothing may follow the last block
}

}  // namespace platform
