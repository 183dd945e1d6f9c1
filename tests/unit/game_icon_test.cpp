// The icon reader on program files written here: the first icon group's images in
// both formats and every depth a DIB has, and files that break the format anywhere on
// the way, which give nothing rather than a crash or a read outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "install/game_icon.h"
#include "pe_writer.h"

namespace {

using testutil::GroupEntry;
using testutil::PeResource;
using testutil::put16;
using testutil::put32;

constexpr uint32_t kRtIcon = 3, kRtGroupIcon = 14;

// The file as the launcher reads it, every read checked against its end.
std::vector<IconImage> iconsOf(const std::vector<uint8_t>& file) {
    return readFirstIconGroup(file.size(), [&](uint64_t offset, uint8_t* out, size_t size) {
        if (offset > file.size() || size > file.size() - offset) return false;
        std::memcpy(out, file.data() + offset, size);
        return true;
    });
}

// The head of a PNG file of a size: enough for the reader, which leaves decoding to
// the backend.
std::vector<uint8_t> pngHead(uint32_t w, uint32_t h) {
    std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(v >> shift));
    p.insert(p.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return p;
}

uint32_t rgbaAt(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// A game's icon as linkers lay it out: a group of five images in two formats, a second
// group after it, and other resources around.
struct GameFile {
    std::vector<uint8_t> png256 = pngHead(256, 256);
    // 32 bits with alpha: a red half, a half-transparent blue half.
    std::vector<uint8_t> dib48 = testutil::iconDib(
        48, 32, {}, [](uint32_t x, uint32_t) { return x < 24 ? 0xFFFF0000u : 0x800000FFu; },
        [](uint32_t, uint32_t) { return false; });
    // 8 bits: palette index by row, the top-left corner transparent by the mask.
    std::vector<uint8_t> dib32 = testutil::iconDib(
        32, 8, {0x000000, 0x00FF00, 0x123456}, [](uint32_t, uint32_t y) { return y < 16 ? 1u : 2u; },
        [](uint32_t x, uint32_t y) { return x < 4 && y < 4; });
    // 4 and 1 bits at 16 px, 24 bits at 24 px.
    std::vector<uint8_t> dib16x4 = testutil::iconDib(
        16, 4, {0xFFFFFF, 0x000000, 0xFF8800}, [](uint32_t x, uint32_t) { return x % 3; },
        [](uint32_t, uint32_t y) { return y == 15; });
    std::vector<uint8_t> dib16x1 = testutil::iconDib(
        16, 1, {0x000000, 0xFFFFFF}, [](uint32_t x, uint32_t) { return x % 2; }, [](uint32_t, uint32_t) { return false; });
    std::vector<uint8_t> dib24 = testutil::iconDib(
        24, 24, {}, [](uint32_t x, uint32_t y) { return (x * 10) << 16 | (y * 10) << 8 | 0x33; },
        [](uint32_t x, uint32_t) { return x >= 20; });

    std::vector<PeResource> resources() const {
        return {
            {kRtIcon, 1, u"", png256},
            {kRtIcon, 2, u"", dib48},
            {kRtIcon, 3, u"", dib32},
            {kRtIcon, 4, u"", dib16x4},
            {kRtIcon, 5, u"", dib16x1},
            {kRtIcon, 6, u"", dib24},
            {kRtIcon, 7, u"", pngHead(64, 64)},
            {kRtGroupIcon, 100, u"",
             testutil::iconGroup({{0, 0, 32, static_cast<uint32_t>(png256.size()), 1},
                                  {48, 48, 32, static_cast<uint32_t>(dib48.size()), 2},
                                  {32, 32, 8, static_cast<uint32_t>(dib32.size()), 3},
                                  {16, 16, 4, static_cast<uint32_t>(dib16x4.size()), 4},
                                  {16, 16, 1, static_cast<uint32_t>(dib16x1.size()), 5},
                                  {24, 24, 24, static_cast<uint32_t>(dib24.size()), 6}})},
            {kRtGroupIcon, 200, u"", testutil::iconGroup({{64, 64, 32, 33, 7}})},
            {16, 1, u"", std::vector<uint8_t>(300, 0x11)},  // RT_VERSION
            {10, 11, u"", std::vector<uint8_t>(5000, 0x22)},
        };
    }
};

TEST(GameIcon, TheFirstGroupsImagesInTheirOrder) {
    const GameFile game;
    for (bool pe32plus : {true, false}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        const std::vector<IconImage> images = iconsOf(testutil::peFile(game.resources(), pe32plus));
        ASSERT_EQ(images.size(), 6u);
        const struct {
            uint32_t side;
            uint16_t bits;
            bool png;
            const std::vector<uint8_t>* bytes;
        } expected[] = {{256, 32, true, &game.png256}, {48, 32, false, &game.dib48},   {32, 8, false, &game.dib32},
                        {16, 4, false, &game.dib16x4}, {16, 1, false, &game.dib16x1}, {24, 24, false, &game.dib24}};
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(images[i].width, expected[i].side) << i;
            EXPECT_EQ(images[i].height, expected[i].side) << i;
            EXPECT_EQ(images[i].bitCount, expected[i].bits) << i;
            EXPECT_EQ(images[i].png, expected[i].png) << i;
            EXPECT_EQ(images[i].bytes, *expected[i].bytes) << i;
        }
        // One a size for the theme, the most bits winning, largest first.
        const std::vector<const IconImage*> best = bestIconPerSize(images);
        std::vector<std::pair<uint32_t, uint16_t>> got;
        for (const IconImage* b : best) got.emplace_back(b->width, b->bitCount);
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint16_t>>{{256, 32}, {48, 32}, {32, 8}, {24, 24}, {16, 4}}));
    }
}

// "The first" as a link's icon index 0 means it: named groups come before numbered ones.
TEST(GameIcon, ANamedGroupIsTheFirst) {
    std::vector<PeResource> r = GameFile().resources();
    r.push_back({kRtGroupIcon, 0, u"MAINICON", testutil::iconGroup({{64, 64, 32, 33, 7}})});
    const std::vector<IconImage> images = iconsOf(testutil::peFile(r));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 64u);
    EXPECT_TRUE(images[0].png);
}

TEST(GameIcon, DibsOfEveryDepthDecode) {
    const GameFile game;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* dib;
        uint32_t side;
        // (x, y, expected 0xAARRGGBB)
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> pixels;
    };
    const Case cases[] = {
        {"32 bits keep their alpha, the mask is not asked", &game.dib48, 48,
         {{0, 0, 0xFFFF0000u}, {23, 47, 0xFFFF0000u}, {24, 0, 0x800000FFu}, {47, 47, 0x800000FFu}}},
        {"8 bits through the palette, the mask cuts a corner", &game.dib32, 32,
         {{0, 0, 0x0000FF00u & 0x00FFFFFF}, {3, 3, 0x0000FF00u & 0x00FFFFFF}, {4, 0, 0xFF00FF00u},
          {0, 16, 0xFF123456u}, {31, 31, 0xFF123456u}}},
        {"4 bits", &game.dib16x4, 16, {{0, 0, 0xFFFFFFFFu}, {1, 0, 0xFF000000u}, {2, 3, 0xFFFF8800u}, {2, 15, 0x00FF8800u}}},
        {"1 bit", &game.dib16x1, 16, {{0, 5, 0xFF000000u}, {1, 5, 0xFFFFFFFFu}, {15, 15, 0xFFFFFFFFu}}},
        {"24 bits, the mask for transparency", &game.dib24, 24,
         {{0, 0, 0xFF000033u}, {3, 7, 0xFF1E4633u}, {19, 23, 0xFFBEE633u}, {20, 0, 0x00C80033u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(decodeIconDib(c.dib->data(), c.dib->size(), w, h, rgba));
        EXPECT_EQ(w, c.side);
        EXPECT_EQ(h, c.side);
        ASSERT_EQ(rgba.size(), size_t{c.side} * c.side * 4);
        for (const auto& [x, y, argb] : c.pixels)
            EXPECT_EQ(rgbaAt(rgba, w, x, y), argb) << x << "," << y;
    }
    // A 32-bit image without any alpha takes the mask; with neither it is opaque.
    const auto opaque = testutil::iconDib(
        8, 32, {}, [](uint32_t, uint32_t) { return 0x00ABCDEFu; }, [](uint32_t x, uint32_t) { return x == 0; });
    for (bool withMask : {true, false}) {
        const auto dib = withMask ? opaque
                                  : testutil::iconDib(
                                        8, 32, {}, [](uint32_t, uint32_t) { return 0x00ABCDEFu; },
                                        [](uint32_t, uint32_t) { return false; }, false);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(decodeIconDib(dib.data(), dib.size(), w, h, rgba));
        EXPECT_EQ(rgbaAt(rgba, w, 0, 3), withMask ? 0x00ABCDEFu : 0xFFABCDEFu);
        EXPECT_EQ(rgbaAt(rgba, w, 1, 3), 0xFFABCDEFu);
    }
}

TEST(GameIcon, DibsThatBreakTheFormatDoNotDecode) {
    const GameFile game;
    auto changed = [&](size_t at, uint32_t value, bool wide) {
        std::vector<uint8_t> d = game.dib32;
        if (wide)
            put32(d, at, value);
        else
            put16(d, at, value);
        return d;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> dib;
    } cases[] = {
        {"too short for its header", std::vector<uint8_t>(game.dib32.begin(), game.dib32.begin() + 39)},
        {"a header size past the end", changed(0, 100000, true)},
        {"a header size below 40", changed(0, 12, true)},
        {"no width", changed(4, 0, true)},
        {"a negative width", changed(4, 0xFFFFFFF0u, true)},
        {"wider than 256", changed(4, 257, true)},
        {"top-down rows", changed(8, 0xFFFFFFC0u, true)},
        {"compressed", changed(16, 1, true)},
        {"2 bits", changed(14, 2, false)},
        {"cut in the colour rows", std::vector<uint8_t>(game.dib32.begin(), game.dib32.end() - 200)},
        {"cut in the mask (8 bits need it)", std::vector<uint8_t>(game.dib32.begin(), game.dib32.end() - 1)},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgba;
        EXPECT_FALSE(decodeIconDib(c.dib.data(), c.dib.size(), w, h, rgba)) << c.what;
    }
}

// Each rule of the format broken on its own: nothing comes of it, and no read leaves the
// file (iconsOf refuses those).
TEST(GameIcon, FilesThatBreakTheFormatGiveNothing) {
    const GameFile game;
    const std::vector<uint8_t> good = testutil::peFile(game.resources());
    ASSERT_EQ(iconsOf(good).size(), 6u);
    const size_t coff = 0x84, opt = coff + 20, section = opt + 240;
    const size_t rsrc = testutil::kResourceFileOffset;
    auto with = [&](size_t at, uint32_t value, int bytes) {
        std::vector<uint8_t> f = good;
        for (int i = 0; i < bytes; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        return f;
    };
    // The type directory's entries by number: 3 (RT_ICON), 10, 14 (RT_GROUP_ICON), 16.
    const size_t groupTypeEntry = rsrc + 16 + 8 * 2;
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no MZ", with(0, 'X', 1)},
        {"the PE header past the end", with(0x3C, 0xFFFFFF00u, 4)},
        {"no PE signature", with(0x80, 'Q', 1)},
        {"no sections", with(coff + 2, 0, 2)},
        {"more sections than the format allows", with(coff + 2, 97, 2)},
        {"an unknown optional header", with(opt, 0x107, 2)},
        {"an optional header too short for the resource entry", with(coff + 16, 100, 2)},
        {"two data directories only", with(opt + 108, 2, 4)},
        {"no resource table", with(opt + 108 + 4 + 16, 0, 4)},
        {"the resource table outside every section", with(opt + 108 + 4 + 16, 0x900000, 4)},
        {"the section's data past the end of the file", with(section + 20, 0x7FFFFF00u, 4)},
        {"more directory entries than any program has", with(rsrc + 14, 0xFFFF, 2)},
        {"no icon group type", with(groupTypeEntry, 15, 4)},
        {"the icon group type is data, not a directory", with(groupTypeEntry + 4, 0x100, 4)},
        {"the icon group type's directory past the section", with(groupTypeEntry + 4, 0xFFFFFFF0u, 4)},
        {"the icon group type's directory is the root again", with(groupTypeEntry + 4, 0x80000000u, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(iconsOf(c.file).empty()) << c.what;
    }
    // Cut anywhere, the file gives nothing or what it still holds, and never more.
    for (size_t n = 0; n < good.size(); n += 7) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_LE(iconsOf(cut).size(), 6u) << n;
    }
}

// An image the group names but the file lacks, or that is too large, is left out; the
// others stay. Sizes stay within the reader's limits.
TEST(GameIcon, ImagesTheGroupCannotHaveAreLeftOut) {
    const GameFile game;
    std::vector<PeResource> r = game.resources();
    r.erase(r.begin() + 2);  // icon 3, the 32 px one
    r.push_back({kRtIcon, 8, u"", std::vector<uint8_t>(kMaxIconImageBytes + 1, 0)});
    r.push_back({kRtIcon, 9, u"", pngHead(kMaxIconSide + 1, kMaxIconSide + 1)});
    r.push_back({kRtIcon, 10, u"", pngHead(0, 0)});
    for (PeResource& res : r)
        if (res.type == kRtGroupIcon && res.id == 100)
            res.data = testutil::iconGroup({{0, 0, 32, 0, 1},  {32, 32, 8, 0, 3},  {0, 0, 32, 0, 8},
                                            {0, 0, 32, 0, 9},  {0, 0, 32, 0, 10}, {24, 24, 24, 0, 6},
                                            {48, 48, 32, 0, 2}, {48, 48, 32, 0, 99}});
    const std::vector<IconImage> images = iconsOf(testutil::peFile(r));
    std::vector<uint32_t> sides;
    for (const IconImage& i : images) sides.push_back(i.width);
    EXPECT_EQ(sides, (std::vector<uint32_t>{256, 24, 48}));

    // A group that claims more entries than it holds gives those it holds.
    std::vector<uint8_t> group = testutil::iconGroup({{48, 48, 32, 0, 2}});
    put16(group, 4, 5000);
    r = game.resources();
    for (PeResource& res : r)
        if (res.type == kRtGroupIcon && res.id == 100) res.data = group;
    EXPECT_EQ(iconsOf(testutil::peFile(r)).size(), 1u);
}

TEST(GameIcon, PngSizeFromItsHeader) {
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(pngSize(pngHead(48, 32), w, h));
    EXPECT_EQ(w, 48u);
    EXPECT_EQ(h, 32u);
    std::vector<uint8_t> notPng = pngHead(48, 48);
    notPng[1] = 'Q';
    EXPECT_FALSE(pngSize(notPng, w, h));
    const std::vector<uint8_t> head = pngHead(48, 48);
    EXPECT_FALSE(pngSize(std::vector<uint8_t>(head.begin(), head.begin() + 20), w, h));
}

}  // namespace
