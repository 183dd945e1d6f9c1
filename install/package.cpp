#include "install/package.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "install/lzms_buffer.h"
#include "platform/hash.h"
#include "update/download.h"

namespace {

constexpr uint8_t kPackageMagic[4] = {'W', 'D', 'P', 'K'};
constexpr uint32_t kPackageFormatVersion = 1;

}  // namespace

uint64_t readLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool GrowingDigest::hashUpTo(size_t end) {
    while (hashed_ < end) {
        const size_t piece = std::min(end - hashed_, platform::kMaxHashPiece);
        if (!hash_.update(data_ + hashed_, piece)) return false;
        hashed_ += piece;
    }
    return true;
}

bool readPackageHeader(const uint8_t* data, size_t size, PackageHeader& header) {
    if (data == nullptr || size < kPackageHeaderSize) return false;
    std::memcpy(header.magic, data, 4);
    header.formatVersion = static_cast<uint32_t>(readLe(data + 4, 4));
    header.unpackedSize = readLe(data + 8, 8);
    std::memcpy(header.digest, data + 16, 32);
    if (std::memcmp(header.magic, kPackageMagic, 4) != 0) return false;
    if (header.formatVersion != kPackageFormatVersion) return false;
    // One unsigned test: 0 wraps around and fails as well.
    return header.unpackedSize - 1 <= kMaxUnpackedSize - 1;
}

namespace {

template <class Bytes>
platform::Status unpackInto(const uint8_t* data, size_t size, Bytes& out, const std::string& expectedDigest) {
    using platform::FailureKind;
    using platform::Status;
    PackageHeader header{};
    if (!readPackageHeader(data, size, header)) return Status::failure(FailureKind::DamagedBlock);
    const uint8_t* compressed = data + kPackageHeaderSize;
    const size_t compressedSize = size - kPackageHeaderSize;
    const size_t unpackedSize = static_cast<size_t>(header.unpackedSize);
    if (!lzmsBufferMayYield(compressed, compressedSize, unpackedSize))
        return Status::failure(FailureKind::DamagedBlock);
    try {
        // Up to 2 GiB, allocated once at its final size; running out of memory is a
        // failed unpack like any other.
        out.resize(unpackedSize);
        // The digest runs over the output as it becomes final, block by block in order,
        // while the later blocks are still being decoded.
        GrowingDigest digest(out.data());
        if (!digest.ok()) return Status::failure(FailureKind::Other);
        if (Status decoded = decompressLzmsBuffer(compressed, compressedSize, out.data(), out.size(),
                                                  [&](size_t end) { return digest.hashUpTo(end); });
            !decoded)
            return decoded;
        uint8_t bytes[32];
        if (digest.hashed() != out.size() || !digest.finish(bytes)) return Status::failure(FailureKind::Other);
        const std::string computed = sha256Text(bytes);
        if (computed != sha256Text(header.digest)) return Status::failure(FailureKind::DigestMismatch);
        if (!expectedDigest.empty() && computed != expectedDigest) return Status::failure(FailureKind::DigestMismatch);
        return {};
    } catch (const std::bad_alloc&) {
        return Status::failure(FailureKind::OutOfMemory);
    }
}

}  // namespace

platform::Status unpackPackage(const uint8_t* data, size_t size, GameBytes& out, const std::string& expectedDigest) {
    return unpackInto(data, size, out, expectedDigest);
}

platform::Status unpackPackage(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                               const std::string& expectedDigest) {
    return unpackInto(data, size, out, expectedDigest);
}
