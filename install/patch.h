// A patch of the game file: the program that turns the installed game file into the new
// one, so that an update downloads the patch instead of the whole package. Its streams are
// buffer containers of LZMS blocks, the container the game package uses, so both launchers
// decode them with the decoder they already have.
//
// Layout (integers little-endian):
//   0    4  magic "WDPT"
//   4    4  format version, 1
//   8    8  old size: the game file the patch applies to, 1 .. 2^31 bytes
//   16   8  new size: the game file it makes, 1 .. 2^31 bytes
//   24  32  SHA-256 of the old game file
//   56  32  SHA-256 of the new game file
//   88   8  bytes of the control stream
//   96   8  bytes of the difference stream
//   104  8  bytes of the extra stream
//   112     the control, difference and extra streams, in this order; nothing after them
// A stream is a run of chunks, each a u32 size of its container, a u32 size of its output
// (1 .. kMaxPatchChunk) and the container, which yields exactly that output.
// The control stream yields triples of u64 difference length, u64 extra length and i64
// seek. For each: the next `difference length` bytes of the new file are the old file's
// bytes from the old position plus (mod 256) as many bytes of the difference stream; the
// `extra length` bytes after them come from the extra stream as they are; then the old
// position moves on by the difference length plus the seek. The old position starts at 0.
// Only the first triple may be empty (both lengths 0), so the work stays bounded by the
// new file's size. The triples end exactly at the new size, and every stream is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/package.h"
#include "platform/status.h"

inline constexpr size_t kPatchHeaderSize = 112;
inline constexpr uint32_t kPatchFormatVersion = 1;
// The output of one chunk: the apply loop holds one chunk of each stream at a time.
inline constexpr size_t kMaxPatchChunk = 4194304;  // 4 MiB
inline constexpr size_t kPatchTripleSize = 24;

struct PatchHeader {
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    uint8_t oldDigest[32] = {};
    uint8_t newDigest[32] = {};
    uint64_t controlSize = 0;
    uint64_t diffSize = 0;
    uint64_t extraSize = 0;
};

// Reads and checks the header alone: magic, format version, both sizes within 1 .. 2^31,
// and the three streams filling the rest of the patch exactly.
bool readPatchHeader(const uint8_t* data, size_t size, PatchHeader& header);

// Applies the patch to old (oldSize bytes whose SHA-256 is oldDigest, lower-case hex, as
// the caller computed it) into out, which then holds exactly the new size: the
// launcher's streaming apply (install/game_stream.h) over bytes in memory, for the
// publisher's checks and the tests. Fails as a damaged block when the header does not
// name this old file or anything in the streams does not add up (nothing is ever read or
// written out of bounds), as a digest mismatch when the result is not the new file the
// header names or, when not empty, expectedDigest, and as out of memory.
platform::Status applyPatch(const uint8_t* patch, size_t patchSize, const uint8_t* old, size_t oldSize,
                            const std::string& oldDigest, GameBytes& out, const std::string& expectedDigest);
