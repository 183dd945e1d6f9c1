// The game package: a 48-byte header and the game executable, LZMS-compressed in a
// buffer container (the format Windows itself decodes; DESIGN.md gives its layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/hash.h"
#include "platform/status.h"

inline constexpr size_t kPackageHeaderSize = 48;
inline constexpr uint64_t kMaxUnpackedSize = uint64_t{1} << 31;

struct PackageHeader {
    uint8_t magic[4];        // "WDPK"
    uint32_t formatVersion;  // 1
    uint64_t unpackedSize;   // 1 .. 2^31
    uint8_t digest[32];      // SHA-256 of the unpacked data
};

// Reads and checks the header alone: size, magic, format version and the range of
// unpackedSize. The publisher tool and the fuzzer use it too.
bool readPackageHeader(const uint8_t* data, size_t size, PackageHeader& header);

// A little-endian unsigned number of `bytes` bytes (at most 8) at p, as the package and
// the patch formats store them.
uint64_t readLe(const uint8_t* p, int bytes);

// An allocator whose new elements are left as they are (default-initialised): a vector
// of 2 GiB resized with it touches no page until something writes there.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The unpacked game: the decoder writes every byte of it, so it is never zeroed first.
using GameBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// Checks the header, decompresses into out (exactly unpackedSize bytes on success) and
// verifies the digest in the header and, when not empty, expectedDigest (lower-case hex):
// the launcher's streaming unpack (install/game_stream.h) over bytes in memory, for the
// publisher's checks and the tests. Fails as a damaged block, a digest mismatch or out of
// memory. The output grows only as blocks decode, so a small package that claims 2 GiB
// costs nothing.
platform::Status unpackPackage(const uint8_t* data, size_t size, GameBytes& out, const std::string& expectedDigest);
// The same into a plain vector, for the publisher's checks of packages it made itself.
platform::Status unpackPackage(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                               const std::string& expectedDigest);
