// The game package: a 48-byte header and the game executable, LZMS-compressed in the
// Compression API's buffer format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Checks the header, decompresses into out (exactly unpackedSize bytes on success) and
// verifies the digest in the header and, when not empty, expectedDigest (lower-case hex).
bool unpackPackage(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                   const std::string& expectedDigest);
