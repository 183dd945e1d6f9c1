#include "install/buffer_container.h"

#include <array>
#include <cstring>

namespace {

constexpr size_t kCheckByteOffset = 6;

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

}  // namespace

uint8_t bufferContainerCheckByte(const uint8_t header[kBufferContainerHeaderSize]) {
    const uint32_t crc = crc32(header + kCheckByteOffset + 1, kBufferContainerHeaderSize - kCheckByteOffset - 1,
                               crc32(header, kCheckByteOffset));
    return static_cast<uint8_t>(crc);
}

bool readBufferContainerHeader(const uint8_t* data, size_t size, BufferContainerHeader& header) {
    if (data == nullptr || size < kBufferContainerHeaderSize) return false;
    if (readLe(data, 4) != kBufferContainerMagic || readLe(data + 4, 2) != kBufferContainerHeaderSize ||
        data[7] != kBufferContainerLzms || data[kCheckByteOffset] != bufferContainerCheckByte(data))
        return false;
    header.uncompressedSize = readLe(data + 8, 8);
    header.blockSize = readLe(data + 16, 8);
    return header.blockSize != 0;
}

bool bufferContainerMayHold(const BufferContainerHeader& header, size_t size) {
    if (header.blockSize == 0 || size < kBufferContainerHeaderSize) return false;
    const uint64_t blocks = header.uncompressedSize / header.blockSize + (header.uncompressedSize % header.blockSize != 0);
    return blocks <= (size - kBufferContainerHeaderSize) / 5;
}

BufferContainerResult walkBufferContainer(const uint8_t* data, size_t size, const BufferContainerHeader& header,
                                          BufferContainerVisitor visit, void* context) {
    const uint64_t total = header.uncompressedSize;
    size_t pos = kBufferContainerHeaderSize;
    uint64_t done = 0;
    while (done < total) {
        const uint64_t blockOut = header.blockSize < total - done ? header.blockSize : total - done;
        if (size - pos < 4) return BufferContainerResult::Damaged;
        const uint64_t stored = readLe(data + pos, 4);
        pos += 4;
        if (stored > size - pos) return BufferContainerResult::Damaged;  // truncated
        // An LZMS block is smaller than what it yields; a longer one is not a block the
        // compressor writes (it stores such data as it is).
        if (stored != blockOut && (stored == 0 || stored > blockOut)) return BufferContainerResult::Damaged;
        if (visit && !visit(context, BufferContainerBlock{data + pos, static_cast<size_t>(stored), done,
                                                          static_cast<size_t>(blockOut)}))
            return BufferContainerResult::DecoderFailed;
        pos += static_cast<size_t>(stored);
        done += blockOut;
    }
    // Nothing may follow the last block.
    return pos == size ? BufferContainerResult::Ok : BufferContainerResult::Damaged;
}

BufferContainerResult decodeBufferContainer(const uint8_t* data, size_t size, uint8_t* out,
                                            LzmsBlockDecoder decode, void* context) {
    BufferContainerHeader header;
    if (!readBufferContainerHeader(data, size, header)) return BufferContainerResult::Damaged;
    // The whole container is checked before a byte is written.
    bool compressed = false;
    const auto note = [](void* c, const BufferContainerBlock& b) {
        if (!b.isStored()) *static_cast<bool*>(c) = true;
        return true;
    };
    const BufferContainerResult checked = walkBufferContainer(data, size, header, note, &compressed);
    if (checked != BufferContainerResult::Ok) return checked;
    if (compressed && !decode) return BufferContainerResult::CompressedBlock;
    struct Writing {
        uint8_t* out;
        LzmsBlockDecoder decode;
        void* context;
    } writing{out, decode, context};
    const auto write = [](void* c, const BufferContainerBlock& b) {
        const Writing& w = *static_cast<const Writing*>(c);
        uint8_t* to = w.out + b.outOffset;
        if (b.isStored()) {
            std::memcpy(to, b.stored, b.storedSize);
            return true;
        }
        return w.decode(w.context, b.stored, b.storedSize, to, b.outSize);
    };
    return walkBufferContainer(data, size, header, write, &writing);
}
