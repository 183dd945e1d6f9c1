// Making game packages: the executable LZMS-compressed into a buffer container (the
// format Windows decodes itself), behind the 48-byte package header. Linux only
// (wimlib's compressor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace publish {

class Progress;

// Windows' decompressor takes LZMS block sizes from 64 KiB to 64 MiB. 8 MiB blocks give
// most of the ratio of 64 MiB ones at a ninth of the compressor memory per thread.
inline constexpr size_t kMinBlockSize = 65536;
inline constexpr size_t kMaxBlockSize = 67108864;
inline constexpr size_t kDefaultBlockSize = 8388608;
// wimlib's scale: 10 low, 50 medium, 100 high.
inline constexpr unsigned kDefaultLevel = 50;
inline constexpr unsigned kMaxDefaultThreads = 8;

struct PackOptions {
    size_t blockSize = kDefaultBlockSize;  // 1 .. 2^30 (wimlib's limit)
    unsigned level = kDefaultLevel;        // 1 .. 1000
    unsigned threads = 0;                  // 0: one per core, at most kMaxDefaultThreads
    bool store = false;                    // every block as it is, none compressed
    Progress* progress = nullptr;          // shown "Packen" with the bytes done, from any thread
};

struct PackStats {
    size_t compressedBlocks = 0;
    size_t storedBlocks = 0;  // kept as they are: asked for, or compressing did not make them smaller
};

// The low byte of the CRC-32 of the container header's bytes other than the check byte.
uint8_t containerCheckByte(const uint8_t header[24]);

// data compressed into the buffer format (header, then per block its u32 stored size and
// the block). False with a message in error (bad options, no memory, compressor failure).
bool compressLzmsBuffer(const uint8_t* data, size_t size, const PackOptions& options,
                        std::vector<uint8_t>& out, std::string& error, PackStats* stats = nullptr);

// A whole game package of the executable's bytes (1 .. 2^31 of them).
bool makePackage(const uint8_t* exe, size_t size, const PackOptions& options,
                 std::vector<uint8_t>& out, std::string& error, PackStats* stats = nullptr);

// One LZMS compressor, kept for many small buffers: making one takes tens of MiB and
// their clearing, which a buffer of a few MiB should not pay each time. One per thread.
class LzmsCompressor {
public:
    LzmsCompressor();
    ~LzmsCompressor();
    LzmsCompressor(const LzmsCompressor&) = delete;
    LzmsCompressor& operator=(const LzmsCompressor&) = delete;

    // For buffers of up to blockSize bytes (1 .. kMaxBlockSize) at level (1 .. 1000).
    bool create(size_t blockSize, unsigned level, std::string& error);
    // data (1 .. blockSize bytes) as a buffer container of one block of blockSize, appended to
    // out: compressed, or as it is when compressing does not make it smaller or store is set.
    bool appendContainer(const uint8_t* data, size_t size, bool store, std::vector<uint8_t>& out, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Raw SHA-256 of a byte range.
bool sha256Raw(const uint8_t* data, size_t size, uint8_t digest[32]);

}  // namespace publish
