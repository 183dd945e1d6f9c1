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

#include "container_writer.h"
#include "test_util.h"
#include "update/download.h"

namespace testutil {

// The package header, then the buffer container of stored blocks.
inline std::vector<uint8_t> storedPackage(const std::vector<uint8_t>& game, size_t blockSize) {
    std::vector<uint8_t> p(48);
    std::memcpy(p.data(), "WDPK", 4);
    putLe(p.data() + 4, 1, 4);
    putLe(p.data() + 8, game.size(), 8);
    const std::string hex = sha256Hex(game.data(), game.size());
    for (size_t i = 0; i < 32 && hex.size() == 64; ++i)
        p[16 + i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    const std::vector<uint8_t> container = storedContainer(game, blockSize);
    p.insert(p.end(), container.begin(), container.end());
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
