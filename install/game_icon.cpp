#include "install/game_icon.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kMaxSections = 96;            // the format's own limit
constexpr uint32_t kMaxDirectoryEntries = 4096;  // far beyond any real program's
constexpr uint32_t kSubdirectory = 0x80000000u;  // the high bit of an entry's target
constexpr uint32_t kNamed = 0x80000000u;         // the high bit of an entry's name
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

struct Section {
    uint32_t address;  // relative virtual address
    uint32_t rawSize;  // bytes of it in the file
    uint32_t rawOffset;
};

struct DirectoryEntry {
    uint32_t name;
    uint32_t target;
};

// The parts of a PE file that lead to its resources, every read checked.
class PeFile {
public:
    PeFile(uint64_t size, const ReadAt& read) : size_(size), read_(read) {}

    // DOS header, PE signature, COFF and optional header, section table; true when the
    // file has a resource directory.
    bool open() {
        uint8_t dos[64];
        if (!readFile(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
        const uint64_t pe = le32(dos + 0x3C);
        uint8_t head[24];
        if (!readFile(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
        const uint32_t sections = le16(head + 6);
        const uint32_t optionalSize = le16(head + 20);
        if (sections == 0 || sections > kMaxSections) return false;
        // The optional header up to the resource table's entry, which is the third.
        uint8_t optional[160];
        if (optionalSize < 2 || !readFile(pe + 24, optional, std::min<uint32_t>(optionalSize, sizeof optional)))
            return false;
        const uint16_t magic = le16(optional);
        const uint32_t countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
        if (countAt == 0) return false;
        const uint32_t resourceAt = countAt + 4 + 2 * 8;
        if (optionalSize < resourceAt + 8 || resourceAt + 8 > sizeof optional) return false;
        if (le32(optional + countAt) < 3) return false;
        resourceRva_ = le32(optional + resourceAt);
        if (resourceRva_ == 0 || le32(optional + resourceAt + 4) == 0) return false;

        std::vector<uint8_t> table(static_cast<size_t>(sections) * 40);
        if (!readFile(pe + 24 + optionalSize, table.data(), table.size())) return false;
        for (uint32_t i = 0; i < sections; ++i) {
            const uint8_t* s = table.data() + 40 * i;
            sections_.push_back({le32(s + 12), le32(s + 16), le32(s + 20)});
        }
        return true;
    }

    // size bytes at offset from the start of the resource directory.
    bool readResource(uint64_t offset, uint8_t* out, size_t size) const {
        return readRva(uint64_t{resourceRva_} + offset, out, size);
    }

    // size bytes at an address of the loaded image, where the file holds them.
    bool readRva(uint64_t rva, uint8_t* out, size_t size) const {
        for (const Section& s : sections_) {
            if (rva < s.address || rva - s.address > s.rawSize || size > s.rawSize - (rva - s.address)) continue;
            return readFile(uint64_t{s.rawOffset} + (rva - s.address), out, size);
        }
        return false;
    }

    // The entries of the resource directory at offset (from the directory's start).
    bool directory(uint64_t offset, std::vector<DirectoryEntry>& entries) const {
        uint8_t head[16];
        if (!readResource(offset, head, sizeof head)) return false;
        const uint32_t count = uint32_t{le16(head + 12)} + le16(head + 14);
        if (count > kMaxDirectoryEntries) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(count) * 8);
        if (count > 0 && !readResource(offset + 16, raw.data(), raw.size())) return false;
        entries.clear();
        for (uint32_t i = 0; i < count; ++i) entries.push_back({le32(raw.data() + 8 * i), le32(raw.data() + 8 * i + 4)});
        return true;
    }

    // The subdirectory an entry leads to; false for a data entry.
    static bool subdirectory(const DirectoryEntry& e, uint64_t& offset) {
        if (!(e.target & kSubdirectory)) return false;
        offset = e.target & ~kSubdirectory;
        return true;
    }

    // The bytes of a resource from its name's subdirectory: the first language, which
    // must be a data entry.
    bool resourceBytes(uint64_t nameDirectory, size_t maxBytes, std::vector<uint8_t>& out) const {
        std::vector<DirectoryEntry> languages;
        if (!directory(nameDirectory, languages) || languages.empty() || (languages[0].target & kSubdirectory))
            return false;
        uint8_t data[16];
        if (!readResource(languages[0].target, data, sizeof data)) return false;
        const uint32_t rva = le32(data), size = le32(data + 4);
        if (size == 0 || size > maxBytes) return false;
        out.resize(size);
        return readRva(rva, out.data(), out.size());
    }

private:
    bool readFile(uint64_t offset, uint8_t* out, size_t size) const {
        return offset <= size_ && size <= size_ - offset && read_(offset, out, size);
    }

    uint64_t size_;
    const ReadAt& read_;
    uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

// The subdirectory of the entry named by the number id; false when there is none.
bool findById(const std::vector<DirectoryEntry>& entries, uint32_t id, uint64_t& offset) {
    for (const DirectoryEntry& e : entries)
        if (!(e.name & kNamed) && e.name == id) return PeFile::subdirectory(e, offset);
    return false;
}

}  // namespace

bool pngSize(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height) {
    // The signature, then the IHDR chunk: length 13, "IHDR", width, height.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), kPngSignature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    width = be32(bytes.data() + 16);
    height = be32(bytes.data() + 20);
    return true;
}

std::vector<IconImage> readFirstIconGroup(uint64_t fileSize, const ReadAt& read) {
    std::vector<IconImage> images;
    try {
        PeFile pe(fileSize, read);
        std::vector<DirectoryEntry> types, groups, icons;
        uint64_t groupType = 0, iconType = 0, firstGroup = 0;
        if (!pe.open() || !pe.directory(0, types) || !findById(types, kRtGroupIcon, groupType) ||
            !findById(types, kRtIcon, iconType) || !pe.directory(groupType, groups) || groups.empty() ||
            !PeFile::subdirectory(groups[0], firstGroup) || !pe.directory(iconType, icons))
            return {};
        // The group: reserved 0, type 1, the count, then 14 bytes an entry.
        std::vector<uint8_t> group;
        if (!pe.resourceBytes(firstGroup, 6 + 14 * 0xFFFF, group) || group.size() < 6 || le16(group.data()) != 0 ||
            le16(group.data() + 2) != 1)
            return {};
        const size_t count = std::min<size_t>({le16(group.data() + 4), (group.size() - 6) / 14, kMaxIconImages});
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = group.data() + 6 + 14 * i;
            IconImage image;
            image.bitCount = le16(e + 6);
            uint64_t iconName = 0;
            if (!findById(icons, le16(e + 12), iconName) ||
                !pe.resourceBytes(iconName, std::min(kMaxIconImageBytes, kMaxIconBytes - total), image.bytes))
                continue;
            total += image.bytes.size();
            // The size the image itself says, which is what a desktop will show.
            if (pngSize(image.bytes, image.width, image.height)) {
                image.png = true;
                image.bitCount = 32;
            } else if (image.bytes.size() >= 40) {
                image.width = le32(image.bytes.data() + 4);
                image.height = le32(image.bytes.data() + 8) / 2;
                image.bitCount = le16(image.bytes.data() + 14);
            }
            if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide)
                continue;
            images.push_back(std::move(image));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return images;
}

bool decodeIconDib(const uint8_t* dib, size_t size, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba) {
    if (size < 40) return false;
    const uint32_t headerSize = le32(dib);
    const auto w = static_cast<int32_t>(le32(dib + 4));
    const auto doubled = static_cast<int32_t>(le32(dib + 8));  // colour rows and mask rows
    const uint16_t bits = le16(dib + 14);
    const uint32_t compression = le32(dib + 16);
    const uint32_t used = le32(dib + 32);
    if (headerSize < 40 || headerSize > size || compression != 0) return false;  // BI_RGB only
    if (w <= 0 || w > 256 || doubled < 2 || doubled > 512) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(doubled) / 2;

    const uint64_t colours = bits <= 8 ? (used != 0 && used < (1u << bits) ? used : 1u << bits) : 0;
    const uint64_t paletteAt = headerSize;
    const uint64_t colourAt = paletteAt + colours * 4;
    const uint64_t colourStride = (uint64_t{width} * bits + 31) / 32 * 4;
    const uint64_t maskAt = colourAt + colourStride * height;
    const uint64_t maskStride = (uint64_t{width} + 31) / 32 * 4;
    if (maskAt > size) return false;
    // A 32-bit image may do without the mask; the others need it for transparency.
    const bool hasMask = maskAt + maskStride * height <= size;
    if (!hasMask && bits != 32) return false;

    rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    bool anyAlpha = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = dib + colourAt + colourStride * (height - 1 - y);  // bottom row first
        uint8_t* out = rgba.data() + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            if (bits == 32 || bits == 24) {
                const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = bits == 32 ? p[3] : 255;
                anyAlpha = anyAlpha || (bits == 32 && p[3] != 0);
            } else {
                const uint32_t bitIndex = x * bits;
                const uint32_t index = (row[bitIndex / 8] >> (8 - bits - bitIndex % 8)) & ((1u << bits) - 1);
                if (index < colours) {
                    const uint8_t* p = dib + paletteAt + index * 4;
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                }
                out[3] = 255;
            }
        }
    }
    // The mask: 1 is transparent. A 32-bit image with alpha of its own keeps it; one
    // with neither is opaque.
    if (bits == 32 && !anyAlpha && !hasMask)
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    if (hasMask && !(bits == 32 && anyAlpha)) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = dib + maskAt + maskStride * (height - 1 - y);
            for (uint32_t x = 0; x < width; ++x)
                if ((row[x / 8] >> (7 - x % 8)) & 1) rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] = 0;
                else if (bits == 32) rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] = 255;
        }
    }
    return true;
}

std::vector<const IconImage*> bestIconPerSize(const std::vector<IconImage>& images) {
    std::vector<const IconImage*> best;
    for (const IconImage& image : images) {
        if (image.width != image.height) continue;  // an icon theme holds square ones
        auto same = std::find_if(best.begin(), best.end(), [&](const IconImage* b) { return b->width == image.width; });
        if (same == best.end()) {
            best.push_back(&image);
        } else if (image.bitCount > (*same)->bitCount || (image.bitCount == (*same)->bitCount && image.png && !(*same)->png)) {
            *same = &image;
        }
    }
    std::sort(best.begin(), best.end(), [](const IconImage* a, const IconImage* b) { return a->width > b->width; });
    return best;
}
