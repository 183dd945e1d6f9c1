// Small Windows program files with resources, for the tests of the icon reader: a DOS
// header, the PE headers, one ".rsrc" section holding a resource tree of three levels
// (type, name, language) as linkers write it, and icon images in both formats.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testutil {

// Builds, in memory, the bytes of small PE files and of icon images that a test can put into them.
// resourceSection lays out the resource tree in two passes, first giving each part an offset, then
// writing at those offsets. peFile puts headers in front of that section and points the resource
// directory at it. iconGroup and iconDib produce payloads for the data of a PeResource. Numeric
// header fields go through put16 and put32, which write little-endian.
struct PeResource {
    uint32_t type = 0;
    uint32_t id = 0;        // used when name is empty
    std::u16string name;    // a named entry, which sorts before every numbered one
    std::vector<uint8_t> data;
};

// Stores the low 16 bits of v, low byte first: 0x8664 becomes 64 86. Higher bits are dropped
// silently, and a buffer that is too short grows with zeros.
inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// The section's address once loaded, which differs from its place in the file. resourceSection and
// peFile must use the same value, or data entries point outside the section.
constexpr uint32_t kResourceRva = 0x2000;
// Must lie beyond the headers, which end at 0x1B0 in the 64-bit form, and be a multiple of 0x200.
constexpr uint32_t kResourceFileOffset = 0x400;

// The resource section's bytes for resources, with data addresses from kResourceRva.
inline std::vector<uint8_t> resourceSection(const std::vector<PeResource>& resources) {
    // type -> [(named?, name or id) -> data]
    std::map<uint32_t, std::vector<const PeResource*>> types;
    // The map keeps types in ascending order, as a resource directory needs. The pointers refer
    // into resources, and index() below relies on that.
    for (const PeResource& r : resources) types[r.type].push_back(&r);
    for (auto& [type, list] : types)
        std::stable_sort(list.begin(), list.end(), [](const PeResource* a, const PeResource* b) {
            // Named entries first, then ids ascending. Equal entries keep their given order and
            // each gets its own place.
            if (a->name.empty() != b->name.empty()) return !a->name.empty();
            return a->name.empty() ? a->id < b->id : a->name < b->name;
        });
    // A directory is a 16-byte header and 8 bytes per entry, so two entries take 32 bytes.
    auto dirSize = [](size_t entries) { return 16 + 8 * entries; };
    // Directories first: root, one per type, one per resource (its language).
    size_t at = dirSize(types.size());
    std::map<uint32_t, size_t> typeDir;
    for (auto& [type, list] : types) {
        typeDir[type] = at;
        at += dirSize(list.size());
    }
    // Indexed by position in resources, not by sorted position, so both passes find the same
    // offsets.
    std::vector<size_t> langDir(resources.size()), dataEntry(resources.size()), nameAt(resources.size()),
        dataAt(resources.size());
    auto index = [&](const PeResource* r) { return static_cast<size_t>(r - resources.data()); };
    for (auto& [type, list] : types)
        for (const PeResource* r : list) {
            langDir[index(r)] = at;
            at += dirSize(1);
        }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Address and size are filled in later; the other 8 bytes of a data entry stay zero.
        dataEntry[i] = at;
        at += 16;
    }
    for (size_t i = 0; i < resources.size(); ++i)
        if (!resources[i].name.empty()) {
            nameAt[i] = at;
            // A 16-bit length, then the UTF-16 units without a terminator: three units take 8
            // bytes.
            at += 2 + 2 * resources[i].name.size();
        }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Rounds up to a multiple of 8, for example 0x5A to 0x60.
        at = (at + 7) & ~size_t{7};
        dataAt[i] = at;
        at += resources[i].data.size();
    }
    // at is now the full size, so the writes below land inside the buffer and unset fields read as
    // zero.
    std::vector<uint8_t> s(at, 0);
    put16(s, 14, static_cast<uint32_t>(types.size()));
    size_t entry = 16;
    for (auto& [type, list] : types) {
        put32(s, entry, type);
        // The high bit says that the offset, counted from the section start, leads to another
        // directory.
        put32(s, entry + 4, 0x80000000u | static_cast<uint32_t>(typeDir[type]));
        entry += 8;
        const size_t dir = typeDir[type];
        const auto named = static_cast<uint32_t>(std::count_if(list.begin(), list.end(),
                                                               [](const PeResource* r) { return !r->name.empty(); }));
        put16(s, dir + 12, named);
        put16(s, dir + 14, static_cast<uint32_t>(list.size()) - named);
        for (size_t k = 0; k < list.size(); ++k) {
            const size_t i = index(list[k]);
            const size_t e = dir + 16 + 8 * k;
            // Here the high bit marks the offset of a name string; without it the value is the id
            // itself.
            put32(s, e, list[k]->name.empty() ? list[k]->id : 0x80000000u | static_cast<uint32_t>(nameAt[i]));
            put32(s, e + 4, 0x80000000u | static_cast<uint32_t>(langDir[i]));
            put16(s, langDir[i] + 14, 1);
            put32(s, langDir[i] + 16, 0x409);
            // No high bit: this offset leads to a data entry, the leaf of the tree.
            put32(s, langDir[i] + 20, static_cast<uint32_t>(dataEntry[i]));
            // Unlike the offsets in the tree, this is an address in the loaded image: data at 0x60
            // gives 0x2060.
            put32(s, dataEntry[i], kResourceRva + static_cast<uint32_t>(dataAt[i]));
            put32(s, dataEntry[i] + 4, static_cast<uint32_t>(list[k]->data.size()));
            if (!list[k]->name.empty()) {
                put16(s, nameAt[i], static_cast<uint32_t>(list[k]->name.size()));
                for (size_t c = 0; c < list[k]->name.size(); ++c) put16(s, nameAt[i] + 2 + 2 * c, list[k]->name[c]);
            }
            std::copy(list[k]->data.begin(), list[k]->data.end(), s.begin() + static_cast<std::ptrdiff_t>(dataAt[i]));
        }
    }
    return s;
}

// A 64-bit (or 32-bit) program file with the resources in its one section.
inline std::vector<uint8_t> peFile(const std::vector<PeResource>& resources, bool pe32plus = true) {
    const std::vector<uint8_t> rsrc = resourceSection(resources);
    std::vector<uint8_t> f(kResourceFileOffset, 0);
    f[0] = 'M';
    f[1] = 'Z';
    // The DOS header's field at 0x3C tells a reader where the PE signature starts.
    put32(f, 0x3C, 0x80);
    f[0x80] = 'P';
    f[0x81] = 'E';
    const size_t coff = 0x84;
    // Fixed fields plus 16 directories of 8 bytes: 112 + 128 = 240, or 96 + 128 = 224.
    const uint32_t optionalSize = pe32plus ? 240 : 224;
    put16(f, coff, pe32plus ? 0x8664 : 0x14C);
    put16(f, coff + 2, 1);  // one section
    put16(f, coff + 16, optionalSize);
    const size_t opt = coff + 20;
    put16(f, opt, pe32plus ? 0x20B : 0x10B);
    const size_t count = opt + (pe32plus ? 108 : 92);
    put32(f, count, 16);
    // The resource directory is the third, so this skips the 4-byte count and two 8-byte entries.
    put32(f, count + 4 + 16, kResourceRva);
    put32(f, count + 4 + 20, static_cast<uint32_t>(rsrc.size()));
    const size_t section = opt + optionalSize;
    const char name[8] = {'.', 'r', 's', 'r', 'c'};
    std::copy(name, name + 8, f.begin() + static_cast<std::ptrdiff_t>(section));
    // The size in the file is rounded up to 0x200, so 0x201 becomes 0x400; the virtual size stays
    // exact.
    const auto raw = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF});
    put32(f, section + 8, static_cast<uint32_t>(rsrc.size()));
    put32(f, section + 12, kResourceRva);
    put32(f, section + 16, raw);
    put32(f, section + 20, kResourceFileOffset);
    f.resize(kResourceFileOffset + raw, 0);
    std::copy(rsrc.begin(), rsrc.end(), f.begin() + kResourceFileOffset);
    return f;
}

// An icon group (RT_GROUP_ICON) naming the RT_ICON resources ids with their sizes.
struct GroupEntry {
    uint8_t width, height;  // 0 means 256
    uint16_t bitCount;
    uint32_t bytes;
    uint16_t id;
};
// A 6-byte header, then 14 bytes per entry, ending in a 16-bit resource id. The bytes field is
// written as given, not compared with any image.
inline std::vector<uint8_t> iconGroup(const std::vector<GroupEntry>& entries) {
    std::vector<uint8_t> g(6, 0);
    put16(g, 2, 1);
    put16(g, 4, static_cast<uint32_t>(entries.size()));
    for (const GroupEntry& e : entries) {
        const size_t at = g.size();
        g.resize(at + 14, 0);
        g[at] = e.width;
        g[at + 1] = e.height;
        put16(g, at + 4, 1);
        put16(g, at + 6, e.bitCount);
        put32(g, at + 8, e.bytes);
        put16(g, at + 12, e.id);
    }
    return g;
}

// An icon DIB of width x width pixels: pixel(x, y) (y from the top) gives 0xAARRGGBB
// for 24 and 32 bits, a palette index for fewer; palette as 0x00RRGGBB; transparent(x, y)
// sets the mask.
template <typename Pixel, typename Transparent>
std::vector<uint8_t> iconDib(uint32_t width, uint16_t bits, const std::vector<uint32_t>& palette, Pixel pixel,
                             Transparent transparent, bool withMask = true) {
    std::vector<uint8_t> d(40, 0);
    put32(d, 0, 40);
    put32(d, 4, width);
    // An icon's height counts colour rows and mask rows together, and is doubled even when
    // withMask is false.
    put32(d, 8, 2 * width);
    put16(d, 12, 1);
    put16(d, 14, bits);
    put32(d, 32, static_cast<uint32_t>(palette.size()));
    for (uint32_t c : palette) {
        const size_t at = d.size();
        d.resize(at + 4, 0);
        d[at] = static_cast<uint8_t>(c);
        d[at + 1] = static_cast<uint8_t>(c >> 8);
        d[at + 2] = static_cast<uint8_t>(c >> 16);
    }
    // Rows are padded to 4 bytes: 17 pixels of 4 bits are 68 bits, which take 12 bytes.
    const size_t stride = (width * bits + 31) / 32 * 4;
    for (uint32_t row = 0; row < width; ++row) {
        const uint32_t y = width - 1 - row;  // bottom row first
        std::vector<uint8_t> line(stride, 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits >= 24) {
                line[x * bits / 8] = static_cast<uint8_t>(v);
                line[x * bits / 8 + 1] = static_cast<uint8_t>(v >> 8);
                line[x * bits / 8 + 2] = static_cast<uint8_t>(v >> 16);
                if (bits == 32) line[x * 4 + 3] = static_cast<uint8_t>(v >> 24);
            } else {
                const uint32_t bit = x * bits;
                // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0. An index too large for bits would spill into its neighbour.
                line[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
            }
        }
        d.insert(d.end(), line.begin(), line.end());
    }
    if (withMask) {
        // One bit per pixel with the same padding, so a 16-pixel row takes 4 bytes, not 2.
        const size_t maskStride = (width + 31) / 32 * 4;
        for (uint32_t row = 0; row < width; ++row) {
            const uint32_t y = width - 1 - row;
            std::vector<uint8_t> line(maskStride, 0);
            for (uint32_t x = 0; x < width; ++x)
                if (transparent(x, y)) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            d.insert(d.end(), line.begin(), line.end());
        }
    }
    return d;
}

}  // namespace testutil
