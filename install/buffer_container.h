// The buffer container of LZMS blocks, as Windows' own compressor writes it when not in
// raw mode (and its decompressor reads it). Layout (little-endian):
//   u32 magic 0xC0E5510A, u16 header size 24, u8 check byte (low byte of the CRC-32 of
//   the other 23 header bytes), u8 algorithm (5 = LZMS), u64 uncompressed size,
//   u64 uncompressed block size; then per block a u32 stored size and the block: the
//   bytes as they are when the stored size equals the block's output size, else LZMS.
// Every block but the last has the block size as output size.
//
// Only the container is read here; decoding an LZMS block is the caller's (Linux: wimlib).
// Standard C++ only: the Linux reader and the Windows tests' stand-in for the system's
// decompressor share it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kBufferContainerMagic = 0xC0E5510A;
inline constexpr size_t kBufferContainerHeaderSize = 24;
inline constexpr uint8_t kBufferContainerLzms = 5;

struct BufferContainerHeader {
    uint64_t uncompressedSize = 0;
    uint64_t blockSize = 0;
};

enum class BufferContainerResult {
    Ok,
    Damaged,           // not a well-formed container of LZMS blocks
    CompressedBlock,   // well formed, but holds an LZMS block and no decoder was given
    DecoderFailed,     // the decoder refused a block
};

// Decodes one LZMS block of stored bytes into exactly outSize bytes.
using LzmsBlockDecoder = bool (*)(void* context, const uint8_t* block, size_t storedSize, uint8_t* out,
                                  size_t outSize);

// The low byte of the CRC-32 (IEEE) of the header's bytes other than the check byte.
uint8_t bufferContainerCheckByte(const uint8_t header[kBufferContainerHeaderSize]);

// Reads and checks the header: size, magic, header size, check byte, algorithm LZMS and a
// block size above 0.
bool readBufferContainerHeader(const uint8_t* data, size_t size, BufferContainerHeader& header);

// Whether a container of size bytes with this header can hold all its blocks: each one
// takes its 4-byte size and at least one byte. Cheap, so a caller can ask before it
// allocates the output.
bool bufferContainerMayHold(const BufferContainerHeader& header, size_t size);

// One block as the container lists it: its stored bytes and the place of its output.
struct BufferContainerBlock {
    const uint8_t* stored;
    size_t storedSize;
    uint64_t outOffset;
    size_t outSize;
    bool isStored() const { return storedSize == outSize; }
};
using BufferContainerVisitor = bool (*)(void* context, const BufferContainerBlock& block);

// Walks the blocks of a container whose header reads well, in order, checking each one's
// length against what it must yield and handing it to visit (when given). Damaged as soon
// as a block does not add up or something follows the last one (the blocks before it have
// been visited by then); DecoderFailed when visit says no.
BufferContainerResult walkBufferContainer(const uint8_t* data, size_t size, const BufferContainerHeader& header,
                                          BufferContainerVisitor visit, void* context);

// Checks the whole container first (header, then every block's length against what it
// must yield, nothing after the last block), then writes its uncompressedSize bytes to out,
// which must have room for them. Stored blocks are copied; LZMS blocks go to decode, or
// give CompressedBlock when decode is null. Nothing is written for a damaged container.
BufferContainerResult decodeBufferContainer(const uint8_t* data, size_t size, uint8_t* out,
                                            LzmsBlockDecoder decode = nullptr, void* context = nullptr);
