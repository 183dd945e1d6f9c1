// The icon of a Windows game file, for a menu that cannot show a .exe: the images of
// its first icon group (what a shell link's icon index 0 means on Windows), read from
// the file's resources. The file is outside input: every size, count and offset is
// checked against the file and against the limits below before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Reads exactly size bytes at offset into out; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

// The most the reader takes from a file: images per group, bytes per image and in all,
// and the widest side of an image.
inline constexpr size_t kMaxIconImages = 64;
inline constexpr size_t kMaxIconImageBytes = 4u << 20;
inline constexpr size_t kMaxIconBytes = 16u << 20;
inline constexpr uint32_t kMaxIconSide = 1024;

// One image of the group as the file holds it: a PNG file, or a DIB (a
// BITMAPINFOHEADER, its palette, the colour rows and the transparency mask).
struct IconImage {
    uint32_t width = 0;   // from the group's entry (0 there means 256)
    uint32_t height = 0;
    uint16_t bitCount = 0;
    bool png = false;
    std::vector<uint8_t> bytes;
};

// The images of the first RT_GROUP_ICON resource of the PE file of fileSize bytes, in
// the group's order; empty when the file is no PE file, has no icon group, or breaks a
// limit or a rule of the format anywhere on the way (a group entry whose image is
// missing is left out).
std::vector<IconImage> readFirstIconGroup(uint64_t fileSize, const ReadAt& read);

// An icon's DIB as straight-alpha RGBA, rows top first, 4 bytes a pixel: 1, 4 and
// 8 bits with a palette, 24 and 32 bits, the mask making pixels transparent (a 32-bit
// image with an alpha channel of its own ignores it). False for anything else.
bool decodeIconDib(const uint8_t* dib, size_t size, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba);

// The size of a PNG file from its header, false when bytes is no PNG file.
bool pngSize(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);

// The images for an icon theme: per square size, the best one (the most bits a pixel,
// a PNG before a DIB of as many), largest first.
std::vector<const IconImage*> bestIconPerSize(const std::vector<IconImage>& images);
