// The game icon reader on any bytes as a program file: never a crash and never a read
// outside the file; what it gives keeps to its limits, and every DIB it hands on
// decodes to exactly width x height pixels or not at all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "install/game_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<IconImage> images = readFirstIconGroup(size, [&](uint64_t offset, uint8_t* out, size_t n) {
        if (offset > size || n > size - offset) __builtin_trap();  // the reader checks first
        std::memcpy(out, data + offset, n);
        return true;
    });
    if (images.size() > kMaxIconImages) __builtin_trap();
    size_t total = 0;
    for (const IconImage& image : images) {
        total += image.bytes.size();
        if (image.bytes.size() > kMaxIconImageBytes || image.width == 0 || image.height == 0 ||
            image.width > kMaxIconSide || image.height > kMaxIconSide)
            __builtin_trap();
        if (image.png) continue;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (decodeIconDib(image.bytes.data(), image.bytes.size(), w, h, rgba) &&
            (w == 0 || h == 0 || w > 256 || h > 256 || rgba.size() != size_t{w} * h * 4))
            __builtin_trap();
    }
    if (total > kMaxIconBytes) __builtin_trap();
    for (const IconImage* best : bestIconPerSize(images))
        if (best->width != best->height) __builtin_trap();
    // The decoder on its own, on the input as a DIB.
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (decodeIconDib(data, size, w, h, rgba) && rgba.size() != size_t{w} * h * 4) __builtin_trap();
    return 0;
}
