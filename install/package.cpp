/*
 * Reads the 48-byte header of a game package and unpacks a whole package held in memory. Both
 * unpackPackage overloads go through one template, which wraps the input as a source and the
 * vector as a writer, then hands both to unpackPackageStream. The little-endian reader serves the
 * patch header as well.
 */
#include "install/package.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "install/game_stream.h"
#include "platform/hash.h"
#include "update/download.h"

namespace {

constexpr uint8_t kPackageMagic[4] = {'W', 'D', 'P', 'K'};
constexpr uint32_t kPackageFormatVersion = 1;

}  // namespace

uint64_t readLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one: the bytes 34 12
    // give 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool readPackageHeader(const uint8_t* data, size_t size, PackageHeader& header) {
    if (data == nullptr || size < kPackageHeaderSize) return false;
    std::memcpy(header.magic, data, 4);
    header.formatVersion = static_cast<uint32_t>(readLe(data + 4, 4));
    header.unpackedSize = readLe(data + 8, 8);
    std::memcpy(header.digest, data + 16, 32);
    // The fields are filled in before these checks, so after false the header may hold rejected
    // values.
    if (std::memcmp(header.magic, kPackageMagic, 4) != 0) return false;
    if (header.formatVersion != kPackageFormatVersion) return false;
    // One unsigned test: 0 wraps around and fails as well.
    return header.unpackedSize - 1 <= kMaxUnpackedSize - 1;
}

namespace {

// The launcher's own streaming unpack, with the output gathered in memory.
template <class Bytes>
platform::Status unpackInto(const uint8_t* data, size_t size, Bytes& out, const std::string& expectedDigest) {
    out.clear();
    MemorySource source(data, size);
    GameWriter writer = memoryWriter(out);
    // The output grows as the blocks come: a header's claim reserves nothing.
    const StreamResult unpacked = unpackPackageStream(source, writer, expectedDigest);
    // Swapping with an empty vector also gives back the memory, which clear() would keep.
    if (!unpacked.ok()) Bytes().swap(out);
    return unpacked.status;
}

}  // namespace

platform::Status unpackPackage(const uint8_t* data, size_t size, GameBytes& out, const std::string& expectedDigest) {
    return unpackInto(data, size, out, expectedDigest);
}

platform::Status unpackPackage(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                               const std::string& expectedDigest) {
    return unpackInto(data, size, out, expectedDigest);
}
