// The unpack floor for the silent-install benchmark: the package (given as its parts,
// joined in order) decoded block by block with wimlib's raw LZMS decompressor into a
// buffer that is already there, then one SHA-256 pass over the result. Prints the
// seconds that took, and the digest.
//   unpack_floor PART...
#include <wimlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/package.h"
#include "update/download.h"

namespace {

uint64_t le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: unpack_floor PART...\n");
        return 2;
    }
    std::vector<uint8_t> package;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "unpack_floor: cannot read %s\n", argv[i]);
            return 1;
        }
        package.insert(package.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (package.size() < kPackageHeaderSize + 24) return 1;
    const uint8_t* c = package.data() + kPackageHeaderSize;
    const size_t end = package.size() - kPackageHeaderSize;
    const size_t total = le(c + 8, 8), block = le(c + 16, 8);
    std::vector<uint8_t> out(total, 1);
    wimlib_decompressor* d = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, std::min(block, total), &d) != 0) return 1;

    const auto t0 = std::chrono::steady_clock::now();
    size_t pos = 24, done = 0;
    bool ok = true;
    while (ok && done < total && pos + 4 <= end) {
        const size_t n = std::min(block, total - done);
        const size_t stored = le(c + pos, 4);
        pos += 4;
        if (pos + stored > end) {
            ok = false;
            break;
        }
        if (stored == n)
            std::memcpy(out.data() + done, c + pos, n);
        else
            ok = wimlib_decompress(c + pos, stored, out.data() + done, n, d) == 0;
        pos += stored;
        done += n;
    }
    const std::string digest = ok ? sha256Hex(out.data(), out.size()) : std::string();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    wimlib_free_decompressor(d);
    if (digest.empty()) return 1;
    std::printf("%.6f %s\n", seconds, digest.c_str());
    return 0;
}
