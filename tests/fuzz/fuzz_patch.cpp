// applyPatch on any bytes: never a crash, never a read or write out of bounds (the
// sanitizers watch), and a success only with exactly the new file the header names.
// The old file is made from the header's old size alone (scripts/fuzz.sh makes its seed
// patches against the same bytes), and its digest is taken from the header, so that
// inputs get past that check into the streams.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/patch.h"
#include "update/download.h"

namespace {

// Larger files only cost time and memory here; the unit tests cover the limits.
constexpr uint64_t kMaxFuzzFile = uint64_t{1} << 22;

// xorshift32 from 2463534242, the top byte of each state: what fuzz.sh writes as old files.
std::vector<uint8_t> oldFile(size_t size) {
    std::vector<uint8_t> v(size);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

std::string hex(const uint8_t* bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s.push_back(kHex[bytes[i] >> 4]);
        s.push_back(kHex[bytes[i] & 15]);
    }
    return s;
}

GameBytes out;  // as the launcher holds it, reused: resize is part of what is tested

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PatchHeader header;
    if (!readPatchHeader(data, size, header)) {
        // Still through the function, which must refuse it.
        const uint8_t one = 0;
        if (applyPatch(data, size, &one, 1, std::string(64, '0'), out, "")) __builtin_trap();
        return 0;
    }
    if (header.oldSize > kMaxFuzzFile || header.newSize > kMaxFuzzFile) return 0;
    static std::vector<uint8_t> old;
    if (old.size() != header.oldSize) old = oldFile(static_cast<size_t>(header.oldSize));
    if (applyPatch(data, size, old.data(), old.size(), hex(header.oldDigest), out, "")) {
        if (out.size() != header.newSize) __builtin_trap();
        if (sha256Hex(out.data(), out.size()) != hex(header.newDigest)) __builtin_trap();
    }
    return 0;
}
