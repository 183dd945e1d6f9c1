// A test-side writer of the buffer container that frames the game's compressed blocks
// (the Compression API's format): written from the format, independent of the code
// under test, for the package tests, the release fixtures and the stand-in cabinet.dll.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testutil {

inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The check byte (at 6) of the 24-byte container header at p: the CRC-32 of the other 23.
inline void fixContainerCheckByte(uint8_t* p) {
    uint8_t other[23];
    std::memcpy(other, p, 6);
    std::memcpy(other + 6, p + 7, 17);
    p[6] = static_cast<uint8_t>(crc32(other, 23));
}

inline std::vector<uint8_t> containerHeader(uint64_t total, uint64_t blockSize) {
    std::vector<uint8_t> h(24);
    putLe(h.data(), 0xC0E5510A, 4);
    putLe(h.data() + 4, 24, 2);
    h[7] = 5;
    putLe(h.data() + 8, total, 8);
    putLe(h.data() + 16, blockSize, 8);
    fixContainerCheckByte(h.data());
    return h;
}

// One block: its length, then its bytes (a block as long as its data is stored).
inline void appendContainerBlock(std::vector<uint8_t>& c, const uint8_t* p, size_t n) {
    uint8_t len[4];
    putLe(len, n, 4);
    c.insert(c.end(), len, len + 4);
    c.insert(c.end(), p, p + n);
}

// A container of stored blocks only, as the compressor writes incompressible data.
inline std::vector<uint8_t> storedContainer(const std::vector<uint8_t>& data, size_t blockSize) {
    std::vector<uint8_t> c = containerHeader(data.size(), blockSize);
    for (size_t off = 0; off < data.size(); off += blockSize)
        appendContainerBlock(c, data.data() + off, std::min(blockSize, data.size() - off));
    return c;
}

}  // namespace testutil
