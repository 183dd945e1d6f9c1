/*
 * Builds game packages byte by byte and checks that the unpacker, the block decoder, the reader of
 * embedded packages and the publishing tool agree on the format: a 48-byte header, a 24-byte
 * container header, then blocks that each follow a 4-byte length. The local writers make known
 * bytes, the tests damage or re-announce them, and the code under test must return the same data
 * or fail with the right kind. Where the packer is not built, hand-made stored containers take the
 * place of compressed packages. Cases that need a memory limit, a memory measurement or an
 * embedded package run in a child process. The stream limits are state shared by the whole
 * process, so the test that changes them sets them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compression_api.h"
#include "container_writer.h"
#include "install/game_stream.h"
#include "install/lzms_buffer.h"
#include "install/package.h"
#include "platform/decompress.h"
#include "platform/resources.h"
#include "run_program.h"
#include "test_util.h"
#include "update/download.h"
#include "update/manifest.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef WL_HAS_POSIX
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

#ifdef WL_HAVE_PACKER
#include "tools/publish/embed.h"
#include "tools/publish/packer.h"
#include "tools/publish/release.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using testutil::containerHeader;
using testutil::putLe;
using testutil::storedContainer;
// Both names are plain function pointers, so a call through them must pass every argument: default
// arguments do not carry over to a pointer.
constexpr auto appendBlock = testutil::appendContainerBlock;
constexpr auto fixCheckByte = testutil::fixContainerCheckByte;

// ---- Test-side writers of the two formats, independent of the code under test. ----

uint64_t getLe(const uint8_t* p, int bytes) {
    // Starts at the highest byte and shifts it up as the lower ones follow: the bytes 10 27 (hex)
    // with a count of 2 give 0x27, then 0x2710, which is 10000. A count of 0 gives 0, and 8 is the
    // most that fits the result.
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Takes two digits at a time, so "4d01" becomes the bytes 4D 01; an odd digit at the end is
// dropped and an empty string gives no bytes. std::stoi throws when a pair does not start with a
// hex digit. packageOf copies 32 bytes out of the result and so needs all 64 digits.
Bytes hexToRaw(const std::string& hex) {
    Bytes raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return raw;
}

// Writes the package header by offset: magic at 0, format version at 4, unpacked size at 8, the
// digest of the unpacked data at 16 to 47, and the container from 48 on. Data and container are
// not compared, so a test can pair a header with a container that contradicts it.
Bytes packageOf(const Bytes& data, const Bytes& container) {
    Bytes p(48);
    std::memcpy(p.data(), "WDPK", 4);
    putLe(p.data() + 4, 1, 4);
    putLe(p.data() + 8, data.size(), 8);
    const Bytes digest = hexToRaw(sha256Hex(data.data(), data.size()));
    std::memcpy(p.data() + 16, digest.data(), 32);
    p.insert(p.end(), container.begin(), container.end());
    return p;
}

// Deterministic test data: text that compresses well, noise that does not.
Bytes textData(size_t n, uint32_t seed = 1) {
    static const char* kWords[] = {"Linie ", "Haltestelle ", "Altstadt ", "Bus ", "Fahrplan ", "7 ", "Glocke\n"};
    Bytes b;
    uint32_t x = seed;
    while (b.size() < n) {
        // The unsigned arithmetic wraps at 2^32, which is well defined, so a seed gives the same
        // text on every platform. The word is chosen from the upper half because the low bits of
        // such a generator repeat after a few steps.
        x = x * 1103515245u + 12345u;
        const char* w = kWords[(x >> 16) % 7];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    // The last word usually runs past n and is cut here, so the size is exact. A longer text from
    // the same seed begins with the shorter one.
    b.resize(n);
    return b;
}

// An xorshift generator whose seed must not be 0: shifting and XORing zero gives zero, so all the
// bytes would be 0 and would compress very well. Equal seeds give equal bytes, which keeps the
// expected numbers of stored blocks stable.
Bytes noise(size_t n, uint64_t seed = 7) {
    Bytes b(n);
    uint64_t x = seed;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// The first argument is a copy, so a caller's named vector stays as it was, while a temporary from
// a nested call is moved in.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An empty expected digest means that the caller announces none. The digest in the package header
// still has to match, as the case with a flipped header digest in BadInputFails shows.
bool unpack(const Bytes& pkg, Bytes& out, const std::string& expected = "") {
    return static_cast<bool>(unpackPackage(pkg.data(), pkg.size(), out, expected));
}

#ifdef WL_HAVE_PACKER
// A short text over and over: compresses fast, for large sizes.
Bytes repeated(const Bytes& unit, size_t n) {
    Bytes b;
    // The loop copies at most the bytes still wanted, so the result has exactly n bytes; with a
    // unit of 4096 and n of 10000 the last copy takes 1808. The unit must not be empty, or the
    // size would never grow and the loop would not end.
    b.reserve(n);
    while (b.size() < n) b.insert(b.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(std::min(unit.size(), n - b.size())));
    return b;
}

Bytes packWith(const Bytes& data, size_t blockSize, publish::PackStats* stats = nullptr) {
    publish::PackOptions options;
    options.blockSize = blockSize;
    Bytes pkg;
    std::string error;
    // ASSERT_TRUE cannot be used here because it returns without a value and this function returns
    // bytes. After a failure the test therefore goes on with whatever the packer left in pkg.
    EXPECT_TRUE(publish::makePackage(data.data(), data.size(), options, pkg, error, stats)) << error;
    return pkg;
}
#endif

// Offsets inside a package.
constexpr size_t kC = 48;  // container header

// ---- Header ----

TEST(PackageHeader, Limits) {
    struct Case {
        const char* what;
        size_t size;
        const char* magic;
        uint32_t formatVersion;
        uint64_t unpackedSize;
        bool ok;
    };
    // The size limit is inclusive: 2^31 passes and one more does not. The shifts are done in
    // uint64_t because 2^31 does not fit a signed 32-bit int.
    const Case cases[] = {
        {"valid, 1 byte", 48, "WDPK", 1, 1, true},
        {"2^31 passes", 48, "WDPK", 1, uint64_t{1} << 31, true},
        {"2^31 + 1", 48, "WDPK", 1, (uint64_t{1} << 31) + 1, false},
        {"0", 48, "WDPK", 1, 0, false},
        {"largest u64", 48, "WDPK", 1, ~uint64_t{0}, false},
        {"formatVersion 2", 48, "WDPK", 2, 100, false},
        {"formatVersion 0", 48, "WDPK", 0, 100, false},
        {"wrong magic", 48, "WDPL", 1, 100, false},
        {"lower-case magic", 48, "wdpk", 1, 100, false},
        {"47 bytes", 47, "WDPK", 1, 100, false},
    };
    for (const auto& c : cases) {
        // The buffer always holds 48 bytes and only the size told to the reader varies, so the
        // case of 47 bytes never points at memory that is not there.
        Bytes p(48);
        std::memcpy(p.data(), c.magic, 4);
        putLe(p.data() + 4, c.formatVersion, 4);
        putLe(p.data() + 8, c.unpackedSize, 8);
        // Every digest byte gets a different value, and the last, 31 * 7 = 217, still fits a byte.
        // Checking byte 31 below thus notices a digest copied from the wrong offset or one byte
        // short.
        for (int i = 0; i < 32; ++i) p[16 + i] = static_cast<uint8_t>(i * 7);
        PackageHeader h{};
        EXPECT_EQ(readPackageHeader(p.data(), c.size, h), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(h.unpackedSize, c.unpackedSize) << c.what;
            EXPECT_EQ(h.formatVersion, 1u);
            EXPECT_EQ(h.digest[31], 31 * 7);
        }
    }
}

// ---- Round trips ----

#ifdef WL_HAVE_PACKER
TEST(Package, RoundTripThroughTheTool) {
    struct Case {
        const char* what;
        Bytes data;
        size_t blockSize;
        size_t compressedBlocks;
        size_t storedBlocks;
    };
    // The smallest block size the tool takes gives packages of several blocks from little data,
    // which keeps the compression short.
    const size_t kB = publish::kMinBlockSize;
    // The expected counts follow from the block boundaries. In the mixed case the first block is
    // text, the second noise and the half block at the end text again, so two are compressed and
    // one is stored. The 17 bytes left over after three full blocks gain nothing from compression
    // and are stored.
    const Case cases[] = {
        {"1 byte", Bytes{0x4D}, publish::kDefaultBlockSize, 0, 1},
        {"one block", textData(50000), publish::kDefaultBlockSize, 1, 0},
        {"exactly one block", textData(kB), kB, 1, 0},
        {"several blocks, short last one stored", textData(3 * kB + 17), kB, 3, 1},
        {"incompressible: stored", noise(2 * kB + 5), kB, 0, 3},
        {"mixed", concat(concat(textData(kB), noise(kB)), textData(kB / 2, 9)), kB, 2, 1},
        {"default block size, two blocks", repeated(textData(4096, 3), publish::kDefaultBlockSize + 4096),
         publish::kDefaultBlockSize, 2, 0},
    };
    for (const auto& c : cases) {
        publish::PackStats stats;
        const Bytes pkg = packWith(c.data, c.blockSize, &stats);
        EXPECT_EQ(stats.compressedBlocks, c.compressedBlocks) << c.what;
        EXPECT_EQ(stats.storedBlocks, c.storedBlocks) << c.what;
        // The reads below go up to offset 72, the end of the container header, so a shorter
        // package has to end the test here.
        ASSERT_GE(pkg.size(), 48u + 24u) << c.what;
        EXPECT_EQ(getLe(pkg.data() + kC + 8, 8), c.data.size()) << c.what;
        EXPECT_EQ(getLe(pkg.data() + kC + 16, 8), c.blockSize) << c.what;
        // A stored block makes a package grow rather than shrink, as one byte of data still needs
        // both headers and a length field. The comparison therefore holds only where no block was
        // stored.
        if (c.compressedBlocks > 0 && c.storedBlocks == 0) {
            EXPECT_LT(pkg.size(), c.data.size()) << c.what;
        }

        Bytes out;
        ASSERT_TRUE(unpack(pkg, out, sha256Hex(c.data.data(), c.data.size()))) << c.what;
        EXPECT_TRUE(out == c.data) << c.what;
    }
}

// Asked to store, the tool compresses nothing, however well the data would compress.
TEST(Package, StoredByRequest) {
    const Bytes data = textData(3 * publish::kMinBlockSize + 17);
    publish::PackOptions options;
    options.blockSize = publish::kMinBlockSize;
    options.store = true;
    publish::PackStats stats;
    Bytes pkg;
    std::string error;
    ASSERT_TRUE(publish::makePackage(data.data(), data.size(), options, pkg, error, &stats)) << error;
    EXPECT_EQ(stats.compressedBlocks, 0u);
    EXPECT_EQ(stats.storedBlocks, 4u);
    // Three full blocks and the 17 bytes left over make four blocks, each with a 4-byte length in
    // front, so the overhead is 48 + 24 + 16 = 88 bytes.
    EXPECT_EQ(pkg.size(), 48 + 24 + 4 * 4 + data.size());
    // Comparing the whole package with the hand-made one ties the tool to a writer that shares no
    // code with it, so an error in both the packer and the unpacker cannot cancel out unnoticed.
    EXPECT_TRUE(pkg == packageOf(data, storedContainer(data, publish::kMinBlockSize)));
    Bytes out;
    ASSERT_TRUE(unpack(pkg, out, sha256Hex(data.data(), data.size())));
    EXPECT_TRUE(out == data);
}

TEST(Package, CompressorRejectsBadOptions) {
    const Bytes data = textData(1000);
    struct Case {
        const char* what;
        size_t blockSize;
        unsigned level;
    };
    // Each row has one bad value and keeps the other usable, so a refusal can only come from the
    // value the row names.
    const Case cases[] = {{"block size 0", 0, 50}, {"block over 2^30", (size_t{1} << 30) + 1, 50}, {"level 0", 65536, 0}};
    for (const auto& c : cases) {
        publish::PackOptions o;
        o.blockSize = c.blockSize;
        o.level = c.level;
        Bytes out;
        std::string error;
        EXPECT_FALSE(publish::compressLzmsBuffer(data.data(), data.size(), o, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    Bytes out;
    std::string error;
    // The pointer is valid and only the length is 0. The range in the message, 1 to 2147483648, is
    // the one readPackageHeader accepts, so the tool makes no package that the launcher would
    // refuse for its size.
    EXPECT_FALSE(publish::makePackage(data.data(), 0, {}, out, error));
    EXPECT_NE(error.find("1 bis 2147483648"), std::string::npos) << error;
}
#endif

// The container the format describes for data that does not compress, hand-made.
TEST(Package, HandMadeStoredContainer) {
    WL_SKIP_WITHOUT_DECODER();
    const Bytes data = noise(100000);
    // The three sizes cut the 100000 bytes differently: 65536 gives a full block and one of 34464
    // bytes, 100000 gives exactly one full block, and 2^20 gives one block shorter than the block
    // size. The last block's output size has to come from the total, not from the block size.
    for (size_t blockSize : {size_t{65536}, size_t{100000}, size_t{1} << 20}) {
        Bytes out;
        EXPECT_TRUE(unpack(packageOf(data, storedContainer(data, blockSize)), out)) << blockSize;
        EXPECT_TRUE(out == data) << blockSize;
    }
}

// ---- Bad input: every case fails ----

// The base package: real LZMS and stored blocks where the tool exists, stored ones else.
Bytes basePackage(const Bytes& data) {
#ifdef WL_HAVE_PACKER
    return packWith(data, 65536);
#else
    return packageOf(data, storedContainer(data, 65536));
#endif
}

TEST(Package, BadInputFails) {
    const Bytes data = concat(textData(70000), noise(70000));  // 3 blocks of 64 KiB
    const Bytes good = basePackage(data);
    const std::string digest = sha256Hex(data.data(), data.size());
    ASSERT_EQ(digest.size(), 64u);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A digest made of decimal digits alone would have no upper-case form, and the upper-case row
    // below would then hand over the right digest.
    ASSERT_NE(upper, digest);
    const Bytes other = textData(10);
    const std::string otherDigest = sha256Hex(other.data(), other.size());

    // The offset of the first block's stored size, and its value.
    const size_t firstBlock = kC + 24;
    // The offset counts from the container header. The check byte is renewed after the change so
    // that the package is refused for the field itself; without that, each of these rows would
    // only repeat the check byte row.
    auto withContainerField = [&](size_t offset, uint64_t value, int bytes) {
        Bytes p = good;
        putLe(p.data() + kC + offset, value, bytes);
        fixCheckByte(p.data() + kC);
        return p;
    };
    // No check byte is renewed here, since the package size lies in front of the container and the
    // container header stays untouched.
    auto withPackageSize = [&](uint64_t value) {
        Bytes p = good;
        putLe(p.data() + 8, value, 8);
        return p;
    };
    // XOR with a value other than 0 always changes the byte, whatever it held before, so a flipped
    // package can never equal the good one.
    auto flip = [&](size_t offset) {
        Bytes p = good;
        p[offset] ^= 0x55;
        return p;
    };
    // A one-block container whose only block is an LZMS block of the given bytes.
    auto singleBlock = [&](const Bytes& blockBytes, uint64_t outSize) {
        // The payload only supplies a matching size and some digest. The block counts as
        // compressed because its length differs from outSize; a block exactly as long as its
        // output is a stored one.
        Bytes payload(outSize, 'x');
        Bytes c = containerHeader(outSize, 65536);
        appendBlock(c, blockBytes.data(), blockBytes.size());
        return packageOf(payload, c);
    };
    Bytes truncatedInLength = good;
    // Leaves two of the four length bytes, so the package ends in the middle of a number rather
    // than between two blocks.
    truncatedInLength.resize(firstBlock + 2);
    Bytes lastByteMissing = good;
    lastByteMissing.pop_back();
    const Bytes trailing = concat(good, Bytes{0});
    const Bytes headerOnly(good.begin(), good.begin() + 48);
    Bytes garbageBlock = good;  // the first block's bytes replaced, length kept
    {
        // The length field stays right, so the container still adds up and only the contents are
        // wrong. Where the package has only stored blocks, the junk is copied as it stands and the
        // digest has to catch it.
        const size_t n = static_cast<size_t>(getLe(good.data() + firstBlock, 4));
        const Bytes junk = noise(n, 99);
        std::memcpy(garbageBlock.data() + firstBlock + 4, junk.data(), n);
    }

    struct Case {
        const char* what;
        Bytes package;
        std::string expected;
        bool decompresses;  // reaches the decompressor
    };
    // The rows marked false have a header that is refused on its own, so they need no decoder. The
    // two rows that change the announced size by one keep the container consistent in itself:
    // header and container disagree, and neither may win. The digest cut to 63 digits shows that a
    // matching beginning is not enough.
    const Case cases[] = {
        {"empty", {}, "", false},
        {"47 bytes", Bytes(good.begin(), good.begin() + 47), "", false},
        {"wrong magic", flip(0), "", false},
        {"formatVersion 2", [&] { Bytes p = good; putLe(p.data() + 4, 2, 4); return p; }(), "", false},
        {"unpackedSize 0", withPackageSize(0), "", false},
        {"unpackedSize 2^31 + 1", withPackageSize((uint64_t{1} << 31) + 1), "", false},
        {"header of exactly 48 bytes", headerOnly, "", true},
        {"container magic", flip(kC + 1), "", true},
        {"container header size 23", withContainerField(4, 23, 2), "", true},
        {"container header size 25", withContainerField(4, 25, 2), "", true},
        {"container check byte", flip(kC + 6), "", true},
        {"container algorithm 4", withContainerField(7, 4, 1), "", true},
        {"container size one more", withContainerField(8, data.size() + 1, 8), "", true},
        {"container size one less", withContainerField(8, data.size() - 1, 8), "", true},
        {"container block size 0", withContainerField(16, 0, 8), "", true},
        {"stream yields fewer bytes", withPackageSize(data.size() + 1), "", true},
        {"stream yields more bytes", withPackageSize(data.size() - 1), "", true},
        {"truncated in a block length", truncatedInLength, "", true},
        {"truncated block", lastByteMissing, "", true},
        {"trailing garbage", trailing, "", true},
        {"garbage LZMS data", garbageBlock, "", true},
        {"garbage single LZMS block", singleBlock(noise(300, 5), 1000), "", true},
        {"empty block", singleBlock({}, 1000), "", true},
        {"overlong block", singleBlock(noise(1001, 5), 1000), "", true},
        {"header digest disagrees", flip(16 + 31), "", true},
        {"expected digest upper case", good, upper, true},
        {"expected digest of other data", good, otherDigest, true},
        {"expected digest cut short", good, digest.substr(0, 63), true},
    };
    // Without a decoder the rows that would reach it fail for that reason alone and prove nothing,
    // so they are left out. The others still run before the test reports itself as skipped.
    const bool noDecoder = testutil::lzmsDecoder() == testutil::Decoder::None;
    for (const auto& c : cases) {
        if (c.decompresses && noDecoder) continue;
        Bytes out;
        EXPECT_FALSE(unpack(c.package, out, c.expected)) << c.what;
    }
    if (noDecoder) GTEST_SKIP() << "no Compression API: only the cases that fail before decompressing ran";

    // The same package is good with the right digest and with none.
    Bytes out;
    // This gives the table its meaning: if the base package could not be unpacked at all, every
    // row above would fail for the wrong reason and still look right.
    EXPECT_TRUE(unpack(good, out, digest));
    EXPECT_TRUE(out == data);
    EXPECT_TRUE(unpack(good, out, ""));
}

// ---- Streamed: the blocks decoded while their bytes come ----

// Bytes in memory that fail from an offset on, as a download that broke off does.
class BrokenSource final : public ByteSource {
public:
    // Only a reference is kept, so the vector has to outlive the source.
    BrokenSource(const Bytes& bytes, uint64_t failFrom) : bytes_(bytes), failFrom_(failFrom) {}
    uint64_t size() const override { return bytes_.size(); }
    // A read fails as soon as any of its bytes lies at or past failFrom: with 10, a read of the
    // 48-byte header fails while one that ends exactly at 10 succeeds. size() goes on reporting
    // the full length, so the reader learns of the break only here. The copy has no bounds check
    // of its own and relies on the reader staying within size().
    platform::Status read(uint64_t offset, uint8_t* to, size_t n) override {
        if (offset + n > failFrom_) return platform::Status::failure(platform::FailureKind::HttpStatus, 404);
        std::memcpy(to, bytes_.data() + offset, n);
        return {};
    }

private:
    const Bytes& bytes_;
    uint64_t failFrom_;
};

// A package of blocks of both kinds where the platform has a compressor, else stored.
Bytes streamPackage(const Bytes& data) {
#ifdef WL_HAVE_PACKER
    return packWith(data, 65536);
#else
    return packageOf(data, storedContainer(data, 65536));
#endif
}

// The writer captures this object's address, so the object must stay in place and outlive it.
// Writes are counted from 0, so the -1 in failAt matches none of them.
struct Collected {
    Bytes bytes;
    int writes = 0;
    int failAt = -1;  // the write that fails, as a full disk
    GameWriter writer() {
        return GameWriter([this](const uint8_t* p, size_t n) {
            // The counter goes up for the failing write too, and that write's bytes are not kept.
            // With failAt at 2 the writes 0 and 1 are collected and the third reports the full
            // disk.
            if (writes++ == failAt) return platform::Status::failure(platform::FailureKind::DiskFull, 28);
            bytes.insert(bytes.end(), p, p + n);
            return platform::Status();
        });
    }
};

TEST(PackageStream, AnyNumberOfThreadsAndAnyBudgetGiveTheSameGame) {
    // The 2533333 bytes make 39 blocks of 64 KiB, the last of 42965 bytes. That is far more than
    // the highest number of threads in the table, so blocks have to wait for one another.
    const Bytes data = concat(concat(textData(1500000), noise(700000)), textData(333333, 9));
    const Bytes pkg = streamPackage(data);
    struct Limits {
        unsigned threads;
        uint64_t budget;  // 1: one block's room, one slot
    } limits[] = {{1, 1}, {2, 1}, {2, 4 * 65536}, {8, 1}, {8, 0}, {3, 5 * 2 * 65536}};
    for (const Limits& l : limits) {
        SCOPED_TRACE(std::to_string(l.threads) + " threads, budget " + std::to_string(l.budget));
        // The limits are not passed to the unpack but kept outside it, so they have to be set
        // before the call that is to use them.
        setStreamLimitsForTests(l.threads, l.budget);
        MemorySource source(pkg.data(), pkg.size());
        Collected out;
        GameWriter writer = out.writer();
        const StreamResult r = unpackPackageStream(source, writer, sha256Hex(data.data(), data.size()));
        EXPECT_TRUE(r.ok()) << platform::describe(r.status);
        // The collector appends the bytes as they arrive, so equality also proves that the blocks
        // were written in the game's order, whichever thread finished first.
        EXPECT_TRUE(out.bytes == data);
    }
    // Keeps the last row's limits from staying in force for tests that run later in this process.
    // The checks in the loop do not return early, so this line is reached after a failure as well.
    setStreamLimitsForTests(0, 0);
}

// Where it failed decides what the player reads: the download, the package, the disk.
TEST(PackageStream, EachSideFailsAsItself) {
    const Bytes data = concat(textData(400000), noise(300000));
    const Bytes pkg = streamPackage(data);
    Bytes lying = pkg;  // the first block's size larger than the block
    // No block may be stored longer than the bytes it yields, and 65537 is one more than the block
    // size. The lie lies in the container rather than in the source or the disk, so it must be
    // reported as damage.
    putLe(lying.data() + kC + 24, 65537, 4);
    using platform::FailureKind;
    struct Case {
        const char* what;
        const Bytes& package;
        uint64_t failFrom;  // of the source
        int failWrite;
        bool roomForGame;
        std::string expected;
        StreamFailure failure;
        FailureKind kind;
    } cases[] = {
        {"the bytes stop coming", pkg, pkg.size() / 2, -1, true, "", StreamFailure::Source, FailureKind::HttpStatus},
        {"the header never comes", pkg, 10, -1, true, "", StreamFailure::Source, FailureKind::HttpStatus},
        {"the disk is full", pkg, UINT64_MAX, 2, true, "", StreamFailure::Write, FailureKind::DiskFull},
        {"no room for the game", pkg, UINT64_MAX, -1, false, "", StreamFailure::Space, FailureKind::DiskFull},
        {"a block that does not add up", lying, UINT64_MAX, -1, true, "", StreamFailure::Damaged,
         FailureKind::DamagedBlock},
        {"another game than announced", pkg, UINT64_MAX, -1, true, std::string(64, 'e'), StreamFailure::Damaged,
         FailureKind::DigestMismatch},
    };
    // The kind of failure is checked beside the side it came from because Write and Space share
    // DiskFull, and both Damaged rows differ only in their kind. The announced digest in the last
    // row is 64 hex digits, so it is well formed and fails by not matching.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BrokenSource source(c.package, c.failFrom);
        Collected out;
        out.failAt = c.failWrite;
        GameWriter writer = out.writer();
        uint64_t told = 0;
        // The callback hears the unpacked size before any output exists and decides whether to go
        // on; answering false has to end the unpack with Space. It also runs in the other rows,
        // where it answers true and changes nothing.
        const StreamResult r = unpackPackageStream(source, writer, c.expected, [&](uint64_t size) {
            told = size;
            return c.roomForGame;
        });
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.status.kind(), c.kind);
        if (c.failure == StreamFailure::Space) {
            EXPECT_EQ(told, data.size());
            EXPECT_EQ(out.writes, 0) << "nothing written before the room is there";
        }
    }
}

// ---- One LZMS block through the platform's decoder ----

// What no LZMS block is fails as damaged before the system is asked, and so does data the
// decoder cannot decode (under the stand-in cabinet.dll, which decodes none, with the
// system's ERROR_NOT_SUPPORTED).
TEST(LzmsBlockDecoder, WhatIsNoBlockOfItsSizeFailsAsDamaged) {
    WL_SKIP_WITHOUT_DECODER();
    platform::LzmsBlockDecoder decoder(65536);
    ASSERT_TRUE(decoder.ok());
    const Bytes block = noise(3000);
    // One byte more than the decoder was made for, so that the row which claims 65537 still points
    // at a buffer of that size.
    Bytes out(65537);
    struct Case {
        const char* what;
        size_t stored;
        size_t outSize;
        bool reachesTheSystem;
    };
    const Case cases[] = {
        {"an empty block", 0, 65536, false},
        {"a block that yields nothing", block.size(), 0, false},
        {"more than the decoder was made for", block.size(), 65537, false},
        {"noise", block.size(), 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Status s = decoder.decode(block.data(), c.stored, out.data(), c.outSize);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.kind(), platform::FailureKind::DamagedBlock);
#ifdef _WIN32
        // With a decoder that takes stored blocks only, the code tells who refused: 0 means the
        // block was turned away before the system was asked, ERROR_NOT_SUPPORTED means the system
        // saw it.
        if (testutil::lzmsDecoder() == testutil::Decoder::StoredBlocksOnly) {
            EXPECT_EQ(s.code(), c.reachesTheSystem ? ERROR_NOT_SUPPORTED : 0);
        }
#endif
    }
    // The package around such a block fails the same way, after its stored block.
    Bytes c = containerHeader(65536 + 1000, 65536);
    // This block is as long as its output and so counts as stored. The next has 500 bytes for the
    // remaining 1000 and has to go through the decoder, which makes the failure come after a block
    // that was fine.
    const Bytes first = noise(65536, 3);
    appendBlock(c, first.data(), first.size());
    appendBlock(c, block.data(), 500);
    const Bytes pkg = packageOf(concat(first, Bytes(1000, 'x')), c);
    Bytes unpacked;
    EXPECT_EQ(unpackPackage(pkg.data(), pkg.size(), unpacked, "").kind(), platform::FailureKind::DamagedBlock);
}

#ifdef WL_HAVE_PACKER
// A block the publisher's compressor wrote decodes to its bytes, and the next one on the
// same decoder too. Told a size it cannot be, or cut or garbled as the decoder can tell,
// it fails as damaged. (LZMS carries no check of its own: a size a little off or a few
// bytes changed may decode to other bytes, which only the package's digest shows.)
TEST(LzmsBlockDecoder, ABlockOfThePublishersCompressorDecodes) {
    const size_t kB = publish::kMinBlockSize;
    const Bytes data = textData(2 * kB, 4);
    publish::PackOptions options;
    options.blockSize = kB;
    Bytes c;
    std::string error;
    ASSERT_TRUE(publish::compressLzmsBuffer(data.data(), data.size(), options, c, error)) << error;
    std::vector<Bytes> blocks;
    // The first length field follows the 24-byte container header. The step reads blocks.back()
    // after the body has added the block, so it is never called on an empty list: a first block of
    // 5000 bytes moves pos from 24 to 5028.
    for (size_t pos = 24; pos < c.size(); pos += 4 + blocks.back().size()) {
        const size_t stored = static_cast<size_t>(getLe(c.data() + pos, 4));
        blocks.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                            c.begin() + static_cast<std::ptrdiff_t>(pos + 4 + stored));
    }
    ASSERT_EQ(blocks.size(), 2u);
    // A stored block would be exactly kB long and would show nothing about decoding, so the test
    // goes on only with a block that really shrank.
    ASSERT_LT(blocks[0].size(), kB / 2);  // compressed, well

    // Made for twice the block size, so that a block told 2 * kB is within the decoder's limit and
    // fails on its contents, while 2 * kB + 1 is beyond what it was made for.
    platform::LzmsBlockDecoder decoder(2 * kB);
    ASSERT_TRUE(decoder.ok());
    for (size_t k = 0; k < 2; ++k) {
        Bytes out(kB);
        ASSERT_TRUE(decoder.decode(blocks[k].data(), blocks[k].size(), out.data(), out.size())) << k;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<std::ptrdiff_t>(k * kB))) << k;
    }

    const Bytes& b = blocks[0];
    const Bytes cut(b.begin(), b.end() - 1);
    const Bytes half(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
    const Bytes junk = noise(b.size(), 21);
    struct Case {
        const char* what;
        const Bytes& block;
        size_t outSize;
    };
    const Case cases[] = {
        {"a byte cut off", cut, kB},        {"cut in half", half, kB},
        {"noise of its length", junk, kB},  {"told half its size", b, kB / 2},
        {"told twice its size", b, 2 * kB}, {"told more than the decoder was made for", b, 2 * kB + 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Sized for the largest claim in the table, so each row has as much room as it announces.
        Bytes out(2 * kB + 1);
        const platform::Status s = decoder.decode(k.block.data(), k.block.size(), out.data(), k.outSize);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.kind(), platform::FailureKind::DamagedBlock);
    }
    // After the failures the decoder still decodes.
    Bytes out(kB);
    // A decoder is used for many blocks in turn, so a failed one must leave no state behind that
    // spoils the next.
    EXPECT_TRUE(decoder.decode(b.data(), b.size(), out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}
#endif

#if defined(WL_HAS_WIMLIB) && defined(WL_HAS_LINUX_KERNEL)
// wimlib decodes LZMS blocks of at most 2^30 bytes: a decoder asked for more is made for
// that many, and a larger block fails as damaged. The output is reserved, never touched.
TEST(Package, BlockLargerThanWimlibTakes) {
    const size_t outSize = (size_t{1} << 30) + 1;
    void* mem = mmap(nullptr, outSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    // Total size and block size are equal, so the container consists of a single block just over
    // the limit. Its 1000 bytes are fewer than its output, which makes it a compressed one.
    Bytes c = containerHeader(outSize, outSize);
    const Bytes block = noise(1000);
    appendBlock(c, block.data(), block.size());
    EXPECT_EQ(decompressLzmsBuffer(c.data(), c.size(), static_cast<uint8_t*>(mem), outSize).kind(),
              platform::FailureKind::DamagedBlock);
    platform::LzmsBlockDecoder decoder(outSize);
    EXPECT_TRUE(decoder.ok());
    EXPECT_EQ(decoder.decode(block.data(), block.size(), static_cast<uint8_t*>(mem), outSize).kind(),
              platform::FailureKind::DamagedBlock);
    // After the mapping exists the test uses only checks that do not return early, so the gigabyte
    // of address space is given back even when one of them fails.
    munmap(mem, outSize);
}

// In a child process: the address space is limited, then a 2 GiB unpack is asked for.
[[noreturn]] void unpackUnderMemoryLimit() {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the size of the whole address space in pages. The limit leaves
    // 512 MiB beyond it: enough for the small buffers this function still needs, far too little
    // for an output of 2 GiB.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    const rlimit rl{limit, limit};
    // Exit code 3 keeps a limit that could not be set apart from an unpack that succeeded, which
    // ends with 1. Only 0 counts as a pass.
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    // A header of 2 GiB that the container agrees with, so that the output is allocated.
    Bytes pkg = packageOf(Bytes{1}, containerHeader(uint64_t{1} << 31, uint64_t{1} << 30));
    putLe(pkg.data() + 8, uint64_t{1} << 31, 8);  // more than the limit allows
    // Two blocks of 2^30 bytes add up to the announced 2^31, so the block count is right. The
    // container is the end of the package, which is why the blocks can be appended to the package
    // itself.
    for (int i = 0; i < 2; ++i) appendBlock(pkg, noise(100).data(), 100);
    GameBytes out;
    std::_Exit(unpackPackage(pkg.data(), pkg.size(), out, "") ? 1 : 0);
}

// Allocating the output can fail: that is a failed unpack, not a crash.
TEST(Package, AllocationFailureIsAFailedUnpack) {
    // In this style the child is the program started afresh rather than a mere fork, so the limit
    // is worked out from a new process. An exception that escaped the unpack would end the child
    // abnormally, not with code 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unpackUnderMemoryLimit(), ::testing::ExitedWithCode(0), "");
}

// The most memory this process has held so far, from /proc/self/status.
size_t peakResidentBytes() {
    // VmHWM is a high-water mark that does not fall when memory is freed, so a difference of two
    // readings also shows memory that was held only for a while. The line gives KiB, hence the
    // factor of 1024; the number parser skips the blanks and stops at the unit. Without such a
    // line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// In a child: the unpack of a package of a few bytes that claims 2 GiB fails without
// ever holding more than a few MiB of memory.
[[noreturn]] void unpackSmallPackageClaiming2GiB(const Bytes& pkg) {
    const size_t before = peakResidentBytes();
    GameBytes out;
    const bool ok = static_cast<bool>(unpackPackage(pkg.data(), pkg.size(), out, ""));
    const size_t grown = peakResidentBytes() - before;
    // Code 1 means that the unpack wrongly succeeded and 2 that the peak rose by more than 32 MiB,
    // so the exit status in a failure message tells which rule was broken.
    std::_Exit(ok ? 1 : grown > (size_t{32} << 20) ? 2 : 0);
}

TEST(Package, SmallPackageClaiming2GiBTouchesNoMemory) {
    constexpr uint64_t k2GiB = uint64_t{1} << 31;
    // A package header of 2 GiB, then a container header and blocks as given, 126
    // bytes in all.
    auto claim = [](uint64_t total, uint64_t blockSize, const std::vector<size_t>& blocks) {
        // The one byte of data only supplies a digest; its size of 1 is overwritten with 2 GiB in
        // the next line. The sizes add up to 48 + 24 + 4 + 50 = 126 with one block and 48 + 24 +
        // (4 + 25) + (4 + 21) = 126 with two.
        Bytes pkg = packageOf(Bytes{1}, containerHeader(total, blockSize));
        putLe(pkg.data() + 8, k2GiB, 8);
        for (size_t n : blocks) appendBlock(pkg, noise(n, n).data(), n);
        EXPECT_EQ(pkg.size(), 126u);
        return pkg;
    };
    struct Case {
        const char* what;
        Bytes package;
    };
    // In the second row 2 GiB in blocks of 65536 would be 32768 blocks, whose length fields alone
    // take 131072 bytes, so 126 bytes cannot hold them. The last row passes such arithmetic, with
    // two blocks of 1 GiB each, and can be refused only once a block is decoded.
    const Case cases[] = {
        {"the container announces another size", claim(1000, 65536, {50})},
        {"the container's blocks cannot fit in the package", claim(k2GiB, 65536, {50})},
        {"one block larger than the decoder takes", claim(k2GiB, k2GiB, {50})},
        {"two LZMS blocks of garbage", claim(k2GiB, k2GiB / 2, {25, 21})},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The child runs the test body again until it reaches its own EXPECT_EXIT, so the table
        // has to come out the same in each run.
        EXPECT_EXIT(unpackSmallPackageClaiming2GiB(c.package), ::testing::ExitedWithCode(0), "");
    }
}
#endif

// ---- The package a program file carries, read a piece at a time ----

// What a copy of this test program carries: several pages and an odd end.
Bytes carriedPackage() {
    Bytes b(3 * 1024 * 1024 + 4097);
    // i * 7 alone repeats every 256 bytes and would make all pages alike. Adding the page number
    // shifts the pattern from one page to the next, so a read from a neighbouring page shows up.
    // The odd size of 3149825 bytes ends one byte into a page.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    return b;
}

// This must stay the exact name of the test below, because it becomes the filter for the copy. The
// DISABLED_ prefix keeps that test out of ordinary runs, where the program carries no package.
constexpr const char* kCarryingTest = "EmbeddedPackage.DISABLED_ReadInACopyThatCarriesOne";

#ifdef WL_HAS_LINUX_KERNEL
// The pages of this process's mapping around address that are in memory, in KiB.
size_t residentKiB(const void* address) {
    std::ifstream maps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        uintptr_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
            // Each mapping starts with a line of its address range, followed by lines of details.
            // The flag is set anew at every range, so the Rss line that is taken belongs to the
            // mapping that holds the address; the end of a range is exclusive.
            inside = from <= at && at < to;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::strtoul(line.c_str() + 4, nullptr, 10);
        }
    }
    return 0;
}
#endif

// Run only in the copy below, which carries carriedPackage().
TEST(EmbeddedPackage, DISABLED_ReadInACopyThatCarriesOne) {
    const platform::ResourceBytes package = platform::embeddedPackage();
    ASSERT_TRUE(package);
    const Bytes expected = carriedPackage();
    const uint64_t size = expected.size();
    ASSERT_EQ(package.size, size);
    // The edges are the point here: 0 bytes at the very end are allowed, but not one past it. In
    // the last two rows offset plus length wraps around, UINT64_MAX + 2 to 1 and 1 + SIZE_MAX to 0
    // in 64 bits, so a check that merely adds the two would let them through. Offset 4095 with 2
    // bytes crosses a page boundary.
    struct Case {
        uint64_t offset;
        size_t n;
        bool ok;
    } cases[] = {
        {0, 1, true},           {0, expected.size(), true}, {4095, 2, true},  {size - 1, 1, true},
        {size, 0, true},        {size - 1, 2, false},       {size, 1, false}, {size + 1, 0, false},
        {UINT64_MAX, 2, false}, {1, SIZE_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.n));
        // One guard byte behind what is asked for; nothing is written when it fails.
        Bytes out((c.ok ? c.n : 16) + 1, 0xA5);
        EXPECT_EQ(platform::readEmbeddedPackage(c.offset, out.data(), c.n), c.ok);
        if (c.ok) {
            EXPECT_TRUE(
                std::equal(out.begin(), out.end() - 1, expected.begin() + static_cast<std::ptrdiff_t>(c.offset)));
            EXPECT_EQ(out.back(), 0xA5);
        } else {
            EXPECT_EQ(out, Bytes(out.size(), 0xA5));
        }
    }
    // Front to back in pieces, as an install reads it, and a piece again afterwards: a
    // page let go is read back from the program file.
    Bytes all(expected.size());
    constexpr size_t kPiece = 10000;  // pieces that start anywhere in a page
    // 10000 is no multiple of 4096, so the pieces start and end inside pages. The last one is cut
    // to the 9825 bytes that remain.
    for (size_t at = 0; at < all.size(); at += kPiece)
        ASSERT_TRUE(platform::readEmbeddedPackage(at, all.data() + at, std::min(kPiece, all.size() - at)));
    EXPECT_TRUE(all == expected);
    Bytes again(100000);
    ASSERT_TRUE(platform::readEmbeddedPackage(1000000, again.data(), again.size()));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), expected.begin() + 1000000));
#ifdef WL_HAS_LINUX_KERNEL
    // The pieces read leave next to nothing in memory; reading the mapping itself fills it.
    const size_t afterPieces = residentKiB(package.data);
    uint32_t sum = 0;
    // One byte from each 4096 is enough to bring its page into memory. The volatile read keeps the
    // compiler from dropping or merging the accesses.
    for (size_t i = 0; i < package.size; i += 4096) sum += *static_cast<const volatile uint8_t*>(package.data + i);
    EXPECT_GT(sum, 0u);
    const size_t afterTouching = residentKiB(package.data);
    EXPECT_LT(afterPieces, 512u) << "KiB in memory after reading it in pieces";
    // This second reading proves the measurement: if residentKiB did not find the mapping, it
    // would return 0 and the check for less than 512 would pass by itself. The whole package is
    // about 3076 KiB, so 2048 leaves some slack.
    EXPECT_GT(afterTouching, 2048u) << "KiB in memory after reading it directly";
#endif
}

TEST(EmbeddedPackage, PiecesAreReadInAProgramThatCarriesOne) {
    // A test program carries none: nothing is there to read.
    EXPECT_FALSE(platform::embeddedPackage());
    uint8_t byte = 0;
    EXPECT_FALSE(platform::readEmbeddedPackage(0, &byte, 1));
    // Even a read of 0 bytes fails without a package, whereas in a program that carries one it
    // succeeds up to the end.
    EXPECT_FALSE(platform::readEmbeddedPackage(0, &byte, 0));

    // A copy of this program with a package, running the test above.
    testutil::TempDir dir;
    const Bytes package = carriedPackage();
    const std::filesystem::path report = dir.path() / "bericht.xml";
    // A disabled test needs both the flag that admits it and the filter that picks it out. The
    // report's path is appended to the end of this string on each platform.
    const std::string arguments =
        std::string(" --gtest_also_run_disabled_tests --gtest_filter=") + kCarryingTest + " --gtest_output=xml:";
    int code = -1;
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::filesystem::path program(self);
    const std::filesystem::path copy = dir.path() / "mit-paket.exe";
    std::filesystem::copy_file(program, copy);
    // The stand-in for the Compression API the test programs load lies beside them.
    const std::filesystem::path cabinet = program.parent_path() / "cabinet.dll";
    if (std::filesystem::exists(cabinet)) std::filesystem::copy_file(cabinet, dir.path() / "cabinet.dll");
    // Resource RCDATA 10, as the launcher's .rc file gives it.
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(10), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<uint8_t*>(package.data()), static_cast<DWORD>(package.size())));
    // FALSE means that the change is written and not discarded. The resource is in the file only
    // after this call, so the copy must not be started earlier.
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
    const std::string tail = arguments + report.string();
    code = testutil::runProgram(L"\"" + copy.wstring() + L"\"" + std::wstring(tail.begin(), tail.end()));
#elif defined(WL_HAS_LINUX_KERNEL)
    const std::filesystem::path copy = dir.path() / "mit-paket";
    // The link is resolved first so that the program file itself is copied. The running file
    // cannot take the package, because Linux does not let a program in use be opened for writing.
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
    {
        // The trailer the launcher's own file carries: the size, then the magic.
        std::ofstream out(copy, std::ios::binary | std::ios::app);
        // The size is written as 8 little-endian bytes, 01 10 30 and five zeros for 3149825. With
        // size and magic in the last 16 bytes, the package can be found from the end of the file
        // without knowing how long the program is.
        Bytes trailer(8);
        putLe(trailer.data(), package.size(), 8);
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
        out.write(reinterpret_cast<const char*>(trailer.data()), 8);
        out.write("WLPKGEND", 8);
    }
    // The stream has been closed by the end of its block. That has to happen before the copy is
    // started, since Linux refuses to run a file that is still open for writing.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    code = testutil::runProgram("'" + copy.string() + "'" + arguments + "'" + report.string() + "'");
#else
    GTEST_SKIP() << "no way to give a copy of this program a package";
#endif
    EXPECT_EQ(code, 0);
    // The copy ran the test (a filter that matches nothing would pass as well).
    const std::string xml = testutil::readFile(report);
    EXPECT_NE(xml.find("tests=\"1\" failures=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("ReadInACopyThatCarriesOne"), std::string::npos) << xml;
}

#ifdef WL_HAVE_PACKER
// ---- Release folder ----

TEST(Release, FolderParsesBackWithEveryPartChecked) {
    testutil::TempDir tmp;
    const Bytes data = concat(textData(200000), noise(60000));
    const Bytes pkg = packWith(data, 65536);
    publish::ReleaseInfo info;
    info.version = 19;
    // The literal is split before the d because that letter is a hex digit and would otherwise
    // become part of the escape in front of it.
    info.name = "19.0 \xE2\x80\x93 S\xC3\xBC" "d";                   // "19.0 – Süd"
    info.date = "03.01.2027";
    // The second note contains an equals sign and the third is empty; both have to come back from
    // the manifest unchanged, and the empty one must still be counted.
    info.notes = {"Neue Linie 7 durch die Altstadt", "Haltewunsch: Taste H = Glocke", ""};
    info.partSize = 40000;
    std::string error;
    const auto dir = tmp.path() / "rel" / "19";
    ASSERT_TRUE(publish::makeRelease(pkg, dir, info, error)) << error;

    const Manifest m = parseManifest(testutil::readFile(dir / "manifest.txt"));
    ASSERT_TRUE(m.loaded);
    EXPECT_EQ(m.version, 19);
    EXPECT_EQ(m.name, u"19.0 \u2013 S\u00fcd");
    EXPECT_EQ(m.date, u"03.01.2027");
    ASSERT_EQ(m.notes.size(), 3u);
    EXPECT_EQ(m.notes[1], u"Haltewunsch: Taste H = Glocke");
    EXPECT_EQ(m.notes[2], u"");
    // The manifest gives two different things: its digest is that of the unpacked game, while its
    // total size is that of the package to be downloaded.
    EXPECT_EQ(m.sha256, sha256Hex(data.data(), data.size()));
    EXPECT_EQ(m.totalSize, pkg.size());
    // Adding 39999 rounds the division up: 80000 bytes make 2 parts and 80001 make 3.
    ASSERT_EQ(m.parts.size(), (pkg.size() + 39999) / 40000);

    // The parts lie in the parts folder, each named after its own digest.
    const std::string folder = "teile";
    std::string joined;
    for (size_t i = 0; i < m.parts.size(); ++i) {
        const auto& part = m.parts[i];
        EXPECT_EQ(part.path, folder + "/teil-" + part.sha256 + ".bin");
        const std::string bytes = testutil::readFile(dir / part.path);
        EXPECT_EQ(bytes.size(), part.size) << part.path;
        EXPECT_LE(part.size, 40000u);
        EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), part.sha256) << part.path;
        // The parts are joined in the manifest's order. Their names are digests and say nothing
        // about the sequence, so that order is the only way back to the package.
        joined += bytes;
    }
    const Bytes joinedBytes(joined.begin(), joined.end());
    EXPECT_TRUE(joinedBytes == pkg);
    Bytes out;
    EXPECT_TRUE(unpack(joinedBytes, out, m.sha256));
    EXPECT_TRUE(out == data);
    // Nothing else: manifest.txt beside the parts' folder, and only the parts in that.
    std::vector<std::string> top, inside;
    for (const auto& e : std::filesystem::directory_iterator(dir)) top.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(dir / folder))
        inside.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"manifest.txt", folder}));
    // The loop above opened each listed part, so an equal count leaves no room for files the
    // manifest does not list.
    EXPECT_EQ(inside.size(), m.parts.size());
}

TEST(Release, RefusesWhatTheLauncherWouldReject) {
    const std::string emoji8 = [] {
        std::string s;
        for (int i = 0; i < 8; ++i) s += "\xF0\x9F\x9A\x8C";  // U+1F68C bus: 2 UTF-16 units
        return s;
    }();
    std::string umlauts15;
    // A name may have 15 UTF-16 units, and these two strings tell units from other counts: 15
    // umlauts are 30 bytes and pass, while 8 emoji are only 8 characters but 16 units and do not.
    for (int i = 0; i < 15; ++i) umlauts15 += "\xC3\xA4";  // 30 bytes, 15 units
    struct Case {
        const char* what;
        int32_t version;
        std::string name;
        size_t notes;
        std::string note;
        uint64_t partSize;
        uint64_t packageSize;
        const char* problem;  // a word of the message, or nullptr when accepted
    };
    const uint64_t kP = 31457280;
    // The part size kP is 30 MiB, the largest allowed. 99 full parts are just accepted and one
    // byte more would need a hundredth. The words in the last column are parts of the tool's
    // German messages, so a change to a message has to be made here too.
    const Case cases[] = {
        {"plain", 19, "19.0", 2, "x", kP, 1000, nullptr},
        {"15 umlauts", 19, umlauts15, 0, "", kP, 1000, nullptr},
        {"16 units in 8 characters", 19, emoji8, 0, "", kP, 1000, "UTF-16-Einheiten"},
        {"16 ASCII", 19, std::string(16, 'n'), 0, "", kP, 1000, "höchstens 15"},
        {"empty name", 19, "", 0, "", kP, 1000, "leer"},
        {"name with line feed", 19, "19\n0", 0, "", kP, 1000, "Zeilenumbruch"},
        {"name not UTF-8", 19, "19\xC3", 0, "", kP, 1000, "kein gültiges UTF-8"},
        {"version 0", 0, "19.0", 0, "", kP, 1000, "Versionsnummer"},
        {"40 notes", 19, "19.0", 40, "n", kP, 1000, nullptr},
        {"41 notes", 19, "19.0", 41, "n", kP, 1000, "höchstens 40"},
        {"note ending in a space", 19, "19.0", 1, "Neu ", kP, 1000, "Leerzeichen"},
        {"note with CR", 19, "19.0", 1, "a\rb", kP, 1000, "Hinweis 1 darf keinen Zeilenumbruch"},
        {"99 full parts", 19, "19.0", 0, "", kP, 99 * kP, nullptr},
        {"100 parts", 19, "19.0", 0, "", kP, 99 * kP + 1, "höchstens 99"},
        {"part size 0", 19, "19.0", 0, "", 0, 1000, "Teilgröße"},
        {"part size over 30 MiB", 19, "19.0", 0, "", kP + 1, 1000, "Teilgröße"},
        {"package shorter than a header", 19, "19.0", 0, "", kP, 47, "zu kurz"},
    };
    for (const auto& c : cases) {
        publish::ReleaseInfo info;
        info.version = c.version;
        info.name = c.name;
        info.notes.assign(c.notes, c.note);
        info.partSize = c.partSize;
        // Only the package's size is passed, not its bytes, so the rows with 99 parts, over 3 GB,
        // need no memory. An empty answer means that the release is acceptable.
        const std::string problem = publish::releaseProblem(info, c.packageSize);
        if (!c.problem) {
            EXPECT_EQ(problem, "") << c.what;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        }
    }
}

TEST(Release, WritesNothingWhenRefused) {
    testutil::TempDir tmp;
    const Bytes data = textData(5000);
    const Bytes pkg = packWith(data, 65536);
    publish::ReleaseInfo info;
    info.version = 19;
    info.name = "19.0";
    std::string error;

    Bytes damaged = pkg;
    // Only the last byte changes, so the header remains valid and the damage shows only when the
    // contents are checked. That has to happen before the folder is created.
    damaged.back() ^= 1;
    EXPECT_FALSE(publish::makeRelease(damaged, tmp.path() / "a", info, error));
    EXPECT_NE(error.find("beschädigt"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "a"));

    info.name = std::string(16, 'n');
    EXPECT_FALSE(publish::makeRelease(pkg, tmp.path() / "b", info, error));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "b"));

    // The name is made valid again so that the folder, which already holds a file, is the only
    // reason left to refuse.
    info.name = "19.0";
    std::filesystem::create_directories(tmp.path() / "c");
    testutil::writeFile(tmp.path() / "c" / "alt.txt", "old");
    EXPECT_FALSE(publish::makeRelease(pkg, tmp.path() / "c", info, error));
    EXPECT_NE(error.find("nicht leer"), std::string::npos) << error;
    // One entry means that the old file is still there alone and that nothing was written beside
    // it before the refusal.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "c"), {}), 1);
}

// ---- Embedding ----

TEST(Embed, AppendsReplacesAndRefuses) {
    const Bytes data = textData(3000);
    const Bytes pkg = packWith(data, 65536);
    const Bytes pkg2 = packWith(textData(4000, 5), 65536);
    // The program needs only the first bytes of an ELF file to be recognised; the rest is filler
    // that makes it easy to see whether it was left as it was.
    Bytes program = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    program.resize(5000, 0xCC);

    Bytes out;
    std::string error;
    // Starts as true so that the false expected below can only have been written by the call.
    bool replaced = true;
    ASSERT_TRUE(publish::embedPackage(program, pkg, out, error, &replaced)) << error;
    EXPECT_FALSE(replaced);
    ASSERT_EQ(out.size(), program.size() + pkg.size() + 16);
    EXPECT_TRUE(std::equal(program.begin(), program.end(), out.begin()));
    EXPECT_TRUE(std::equal(pkg.begin(), pkg.end(), out.begin() + static_cast<std::ptrdiff_t>(program.size())));
    EXPECT_EQ(getLe(out.data() + out.size() - 16, 8), pkg.size());
    EXPECT_EQ(std::memcmp(out.data() + out.size() - 8, "WLPKGEND", 8), 0);

    // Embedding into a launcher that carries a package replaces it.
    Bytes again;
    ASSERT_TRUE(publish::embedPackage(out, pkg2, again, error, &replaced)) << error;
    EXPECT_TRUE(replaced);
    // The new size counts one package and one 16-byte trailer. Had the second been appended behind
    // the first, the old package and its trailer would be in the sum too.
    EXPECT_EQ(again.size(), program.size() + pkg2.size() + 16);
    EXPECT_TRUE(publish::withoutEmbeddedPackage(again) == program);

    Bytes windows = program;
    // MZ is how a Windows program begins. A package goes into such a file as a resource and not at
    // its end, so the tool refuses and its message names the build setting instead.
    windows[0] = 'M';
    windows[1] = 'Z';
    EXPECT_FALSE(publish::embedPackage(windows, pkg, out, error));
    EXPECT_NE(error.find("WENDLORF_EMBED_PACKAGE"), std::string::npos) << error;
    Bytes damaged = pkg;
    // Byte 20 lies within the digest, which fills 16 to 47. Sizes and blocks still add up, so only
    // unpacking the package and comparing the digest can reveal the damage.
    damaged[20] ^= 1;
    EXPECT_FALSE(publish::embedPackage(program, damaged, out, error));
}
#endif

}  // namespace
