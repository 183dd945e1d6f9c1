/*
 * Checks a patch's header and applies a patch held in memory to an old game file, also in memory.
 * applyPatch wraps both as sources and the output vector as a writer, then hands them to
 * applyPatchStream.
 */
#include "install/patch.h"

#include <cstring>
#include <new>

#include "install/game_stream.h"

namespace {

constexpr uint8_t kPatchMagic[4] = {'W', 'D', 'P', 'T'};

}  // namespace

bool readPatchHeader(const uint8_t* data, size_t size, PatchHeader& header) {
    if (data == nullptr || size < kPatchHeaderSize) return false;
    if (std::memcmp(data, kPatchMagic, 4) != 0 || readLe(data + 4, 4) != kPatchFormatVersion) return false;
    header.oldSize = readLe(data + 8, 8);
    header.newSize = readLe(data + 16, 8);
    std::memcpy(header.oldDigest, data + 24, 32);
    std::memcpy(header.newDigest, data + 56, 32);
    header.controlSize = readLe(data + 88, 8);
    header.diffSize = readLe(data + 96, 8);
    header.extraSize = readLe(data + 104, 8);
    // One unsigned test each: 0 wraps around and fails as well.
    if (header.oldSize - 1 > kMaxUnpackedSize - 1 || header.newSize - 1 > kMaxUnpackedSize - 1) return false;
    // The size check above keeps this from wrapping. Each length is subtracted only once it is
    // known to fit, so huge values cannot overflow a sum: with 100 bytes left, control 10 and
    // difference 30 demand an extra stream of exactly 60.
    const uint64_t rest = size - kPatchHeaderSize;
    return header.controlSize <= rest && header.diffSize <= rest - header.controlSize &&
           header.extraSize == rest - header.controlSize - header.diffSize;
}

platform::Status applyPatch(const uint8_t* patch, size_t patchSize, const uint8_t* old, size_t oldSize,
                            const std::string& oldDigest, GameBytes& out, const std::string& expectedDigest) {
    // The launcher's own way of applying a patch, with the output gathered in memory.
    out.clear();
    MemorySource patchSource(patch, patchSize), oldSource(old, oldSize);
    GameWriter writer = memoryWriter(out);
    const StreamResult applied = applyPatchStream(patchSource, oldSource, oldDigest, writer, expectedDigest);
    // After a failure no partial output stays in out, and its memory is released.
    if (!applied.ok()) GameBytes().swap(out);
    return applied.status;
}
