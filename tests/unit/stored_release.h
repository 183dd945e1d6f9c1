// Releases for the tests of the Windows build, which has no publisher tool: the game
// package with every block stored (what `wendlorf-publish pack --store` writes, and all
// that the stand-in cabinet.dll decodes under Wine), cut into parts beside a manifest.txt.
// Written here from the formats, independent of the code under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "update/download.h"

namespace testutil {

inline void putLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The package header, then the buffer container of stored blocks.
inline std::vector<uint8_t> storedPackage(const std::vector<uint8_t>& game, size_t blockSize) {
    std::vector<uint8_t> p(48 + 24);
    std::memcpy(p.data(), "WDPK", 4);
    putLe(p.data() + 4, 1, 4);
    putLe(p.data() + 8, game.size(), 8);
    const std::string hex = sha256Hex(game.data(), game.size());
    for (size_t i = 0; i < 32 && hex.size() == 64; ++i)
        p[16 + i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    uint8_t* c = p.data() + 48;
    putLe(c, 0xC0E5510A, 4);
    putLe(c + 4, 24, 2);
    c[7] = 5;
    putLe(c + 8, game.size(), 8);
    putLe(c + 16, blockSize, 8);
    uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the header without its check byte at 6
    for (size_t i = 0; i < 24; ++i) {
        if (i == 6) continue;
        crc ^= c[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    c[6] = static_cast<uint8_t>(~crc);
    for (size_t off = 0; off < game.size(); off += blockSize) {
        const size_t n = std::min(blockSize, game.size() - off);
        uint8_t len[4];
        putLe(len, n, 4);
        p.insert(p.end(), len, len + 4);
        p.insert(p.end(), game.begin() + static_cast<std::ptrdiff_t>(off),
                 game.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    return p;
}

// teil_01.bin, ... of at most partSize bytes and manifest.txt (with the notes) into dir.
inline void writeStoredRelease(const std::filesystem::path& dir, int32_t version, const std::string& name,
                               const std::vector<uint8_t>& game, const std::vector<uint8_t>& package,
                               size_t partSize, const std::vector<std::string>& notes = {}) {
    std::filesystem::create_directories(dir);
    std::string manifest = "version=" + std::to_string(version) + "\nname=" + name +
                           "\ndatum=03.01.2027\nsha256=" + sha256Hex(game.data(), game.size()) + "\n";
    for (const std::string& note : notes) manifest += "neu=" + note + "\n";
    for (size_t off = 0, i = 1; off < package.size(); off += partSize, ++i) {
        const size_t n = std::min(partSize, package.size() - off);
        char file[32];
        std::snprintf(file, sizeof file, "teil_%02zu.bin", i);
        writeFile(dir / file, std::string(package.begin() + static_cast<std::ptrdiff_t>(off),
                                          package.begin() + static_cast<std::ptrdiff_t>(off + n)));
        manifest += std::string("teil=") + file + ";" + std::to_string(n) + ";" +
                    sha256Hex(package.data() + off, n) + "\n";
    }
    writeFile(dir / "manifest.txt", manifest);
}

}  // namespace testutil
