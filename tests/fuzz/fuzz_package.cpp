// unpackPackage on any bytes: never a crash, and a success only with exactly the data
// the header names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "install/lzms_buffer.h"
#include "install/package.h"
#include "update/download.h"

namespace {

// Larger outputs only cost time and memory here; the unit tests cover the limits.
constexpr uint64_t kMaxFuzzOutput = uint64_t{1} << 22;

GameBytes out;  // as the launcher holds it, reused: resize is part of what is tested

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackageHeader header{};
    if (readPackageHeader(data, size, header) && header.unpackedSize > kMaxFuzzOutput) return 0;

    if (unpackPackage(data, size, out, "")) {
        if (out.size() != header.unpackedSize) __builtin_trap();
        // The header digest must name the output.
        static const char kHex[] = "0123456789abcdef";
        char hex[65] = {};
        for (int i = 0; i < 32; ++i) {
            hex[2 * i] = kHex[header.digest[i] >> 4];
            hex[2 * i + 1] = kHex[header.digest[i] & 15];
        }
        if (sha256Hex(out.data(), out.size()) != hex) __builtin_trap();
    }

    // The package's container on its own, asked for the size it declares, so that
    // inputs whose package header does not match still reach every block.
    if (size >= kPackageHeaderSize + 24) {
        const uint8_t* c = data + kPackageHeaderSize;
        uint64_t declared = 0;
        for (int i = 15; i >= 8; --i) declared = (declared << 8) | c[i];
        if (declared <= kMaxFuzzOutput) {
            std::vector<uint8_t> buf(static_cast<size_t>(declared));
            decompressLzmsBuffer(c, size - kPackageHeaderSize, buf.data(), buf.size());
        }
    }
    return 0;
}
