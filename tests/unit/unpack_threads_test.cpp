// The whole-buffer decoder spreads the blocks over threads and hands the output on block
// by block, in order: on any number of threads the result is the same, a damaged block
// still fails, and with no thread to be had one thread does it all. Stored blocks on
// every platform; LZMS blocks where the publisher's compressor makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compression_api.h"
#include "container_writer.h"
#include "install/lzms_buffer.h"
#include "install/lzms_buffer_testing.h"
#include "install/package.h"
#include "update/download.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DecodeStoredBlocks : public ::testing::Test {
protected:
    static constexpr size_t kB = 65536;
    void TearDown() override { setDecodeThreadsForTests(0); }
    static Bytes noiseBytes(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        Bytes b(n);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        return b;
    }
    const Bytes data = noiseBytes(9 * kB + 321, 11);
};

// The blocks the walker copies itself, never handed to the platform's decoder.
TEST_F(DecodeStoredBlocks, SameOutputHandedOnInOrderOnAnyNumberOfThreads) {
    const Bytes c = testutil::storedContainer(data, kB);
    for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        setDecodeThreadsForTests(threads);
        Bytes out(data.size(), 0xEE);
        std::vector<size_t> told;
        bool final = true;
        ASSERT_TRUE(decompressLzmsBuffer(c.data(), c.size(), out.data(), out.size(), [&](size_t n) {
            final = final && std::memcmp(out.data(), data.data(), n) == 0;
            told.push_back(n);
            return true;
        }));
        EXPECT_TRUE(out == data);
        EXPECT_TRUE(final);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), data.size());
        for (size_t i = 0; i < told.size(); ++i) {
            EXPECT_TRUE(told[i] % kB == 0 || told[i] == data.size()) << told[i];
            if (i > 0) {
                EXPECT_GT(told[i], told[i - 1]);
            }
        }
    }
}

// An LZMS block among stored ones that the platform cannot decode (noise: wimlib finds it
// broken; the stand-in cabinet.dll decodes no LZMS at all) fails the buffer as damaged,
// with the system's code where it gives one, and nothing from it on is handed on.
TEST_F(DecodeStoredBlocks, AnLzmsBlockThatDoesNotDecodeFailsAsDamaged) {
    WL_SKIP_WITHOUT_DECODER();
    constexpr size_t kLzmsBlock = 4;
    Bytes c = testutil::containerHeader(data.size(), kB);
    for (size_t k = 0; k * kB < data.size(); ++k) {
        const size_t n = std::min(kB, data.size() - k * kB);
        if (k == kLzmsBlock)
            testutil::appendContainerBlock(c, data.data(), 3000);  // shorter than its output: LZMS
        else
            testutil::appendContainerBlock(c, data.data() + k * kB, n);
    }
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        setDecodeThreadsForTests(threads);
        Bytes out(data.size());
        size_t furthest = 0;
        const platform::Status s = decompressLzmsBuffer(c.data(), c.size(), out.data(), out.size(), [&](size_t n) {
            furthest = n;
            return true;
        });
        EXPECT_FALSE(s);
        EXPECT_EQ(s.kind(), platform::FailureKind::DamagedBlock);
        EXPECT_LE(furthest, kLzmsBlock * kB);
#ifdef _WIN32
        if (testutil::lzmsDecoder() == testutil::Decoder::StoredBlocksOnly) {
            EXPECT_EQ(s.code(), ERROR_NOT_SUPPORTED);
        }
#endif
    }
}

}  // namespace

#if defined(WL_HAS_WIMLIB) && defined(WL_HAS_LINUX_KERNEL) && defined(WL_HAVE_PACKER)
#include "no_threads.h"
#include "tools/publish/packer.h"

namespace {

constexpr size_t kBlock = publish::kMinBlockSize;
constexpr size_t kHeaders = kPackageHeaderSize + 24;  // package and container headers

// Text-like runs that compress, with a stretch of noise that is stored as it is.
Bytes gameBytes(size_t n) {
    std::mt19937 rng(5);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const bool noise = (b.size() / kBlock) % 4 == 2;
        const uint32_t r = rng();
        b.push_back(static_cast<uint8_t>(noise ? r : "Linie 42 Marktplatz "[r % 20]));
    }
    return b;
}

// threads: the packer's, 1 by default, which starts none.
Bytes pack(const Bytes& data, unsigned threads = 1) {
    publish::PackOptions options;
    options.blockSize = kBlock;
    options.threads = threads;
    Bytes pkg;
    std::string error;
    if (!publish::makePackage(data.data(), data.size(), options, pkg, error)) ADD_FAILURE() << error;
    return pkg;
}

struct BlockAt {
    size_t offset;  // of its bytes in the package
    size_t stored;
    size_t outSize;
};

std::vector<BlockAt> blocksOf(const Bytes& pkg, size_t total) {
    std::vector<BlockAt> blocks;
    size_t pos = kHeaders;
    for (size_t done = 0; done < total; done += kBlock) {
        uint32_t stored = 0;
        std::memcpy(&stored, pkg.data() + pos, 4);  // little-endian, as this machine
        blocks.push_back({pos + 4, stored, std::min(kBlock, total - done)});
        pos += 4 + stored;
    }
    return blocks;
}

class DecodeThreads : public ::testing::Test {
protected:
    void TearDown() override { setDecodeThreadsForTests(0); }
    const Bytes data = gameBytes(11 * kBlock + 1234);
    const Bytes pkg = pack(data);
    const std::vector<BlockAt> blocks = blocksOf(pkg, data.size());
};

TEST_F(DecodeThreads, SameOutputHandedOnInOrderOnAnyNumberOfThreads) {
    size_t stored = 0;
    for (const BlockAt& b : blocks) stored += b.stored == b.outSize;
    ASSERT_GT(stored, 0u);
    ASSERT_LT(stored, blocks.size());
    for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        setDecodeThreadsForTests(threads);
        GameBytes out;
        ASSERT_TRUE(unpackPackage(pkg.data(), pkg.size(), out, sha256Hex(data.data(), data.size())));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin(), data.end()));

        // Each prefix handed on is final when it is handed on, and ends at a block's end.
        Bytes raw(data.size());
        std::vector<size_t> told;
        bool final = true;
        ASSERT_TRUE(decompressLzmsBuffer(pkg.data() + kPackageHeaderSize, pkg.size() - kPackageHeaderSize, raw.data(),
                                         raw.size(), [&](size_t n) {
                                             final = final && std::memcmp(raw.data(), data.data(), n) == 0;
                                             told.push_back(n);
                                             return true;
                                         }));
        EXPECT_TRUE(final);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), data.size());
        for (size_t i = 0; i < told.size(); ++i) {
            EXPECT_TRUE(told[i] % kBlock == 0 || told[i] == data.size()) << told[i];
            if (i > 0) {
                EXPECT_GT(told[i], told[i - 1]);
            }
        }
    }
}

TEST_F(DecodeThreads, ADamagedBlockFailsOnAnyNumberOfThreads) {
    // The first LZMS block after the middle, and the last LZMS block.
    size_t middle = blocks.size() / 2, last = blocks.size() - 1;
    while (blocks[middle].stored == blocks[middle].outSize) ++middle;
    while (blocks[last].stored == blocks[last].outSize) --last;
    size_t storedBlock = 0;
    while (blocks[storedBlock].stored != blocks[storedBlock].outSize) ++storedBlock;
    auto garbled = [&](size_t k) {
        Bytes p = pkg;
        std::mt19937 rng(static_cast<unsigned>(k));
        for (size_t i = 0; i < blocks[k].stored; ++i) p[blocks[k].offset + i] = static_cast<uint8_t>(rng());
        return p;
    };
    Bytes flipped = pkg;  // decodes, but to other bytes than the digests name
    flipped[blocks[storedBlock].offset + 10] ^= 0x20;
    struct Case {
        const char* what;
        Bytes package;
        size_t damagedBlock;
        bool decodes;
    };
    const Case cases[] = {
        {"an LZMS block in the middle", garbled(middle), middle, false},
        {"the last LZMS block", garbled(last), last, false},
        {"a byte of a stored block", flipped, storedBlock, true},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            setDecodeThreadsForTests(threads);
            GameBytes out;
            EXPECT_FALSE(unpackPackage(c.package.data(), c.package.size(), out, ""));
            if (c.decodes) continue;
            // Nothing from the damaged block on is ever handed on as final.
            Bytes raw(data.size());
            size_t furthest = 0;
            EXPECT_FALSE(decompressLzmsBuffer(c.package.data() + kPackageHeaderSize,
                                              c.package.size() - kPackageHeaderSize, raw.data(), raw.size(),
                                              [&](size_t n) {
                                                  furthest = n;
                                                  return true;
                                              }));
            EXPECT_LE(furthest, c.damagedBlock * kBlock);
        }
    }
}

TEST_F(DecodeThreads, TheReceiverCanStopIt) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        setDecodeThreadsForTests(threads);
        Bytes raw(data.size());
        int calls = 0;
        EXPECT_FALSE(decompressLzmsBuffer(pkg.data() + kPackageHeaderSize, pkg.size() - kPackageHeaderSize, raw.data(),
                                          raw.size(), [&](size_t) {
                                              ++calls;
                                              return false;
                                          }));
        EXPECT_EQ(calls, 1);
    }
}

TEST(DecodeLargeOutput, SameOutputAndADamagedBlockStillFails) {
    // Output large enough to be asked for in big pages where the kernel has them, not a
    // whole number of pages.
    const Bytes data = gameBytes((size_t{33} << 20) + 777);
    const Bytes pkg = pack(data, 0);
    const std::string digest = sha256Hex(data.data(), data.size());
    Bytes damaged = pkg;
    for (size_t i = 0; i < 200; ++i) damaged[pkg.size() / 2 + i] ^= 0x5A;
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        setDecodeThreadsForTests(threads);
        GameBytes out;
        ASSERT_TRUE(unpackPackage(pkg.data(), pkg.size(), out, digest));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin(), data.end()));
        GameBytes other;
        EXPECT_FALSE(unpackPackage(damaged.data(), damaged.size(), other, ""));
    }
    setDecodeThreadsForTests(0);
}

// In a child whose threads cannot start: one thread decodes, with the same outcomes.
[[noreturn]] void unpackWithoutThreads() {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::_Exit(1);
    };
    const Bytes data = gameBytes(6 * kBlock + 99);
    const Bytes pkg = pack(data);
    Bytes damaged = pkg;
    for (size_t i = 0; i < 200; ++i) damaged[pkg.size() - 300 + i] ^= 0xA5;
    const std::string digest = sha256Hex(data.data(), data.size());
    if (!testutil::capAddressSpaceBelowAThread()) fail("threads still start");
    GameBytes out;
    if (!unpackPackage(pkg.data(), pkg.size(), out, digest)) fail("a good package failed");
    if (!std::equal(out.begin(), out.end(), data.begin(), data.end())) fail("wrong output");
    if (unpackPackage(damaged.data(), damaged.size(), out, "")) fail("a damaged package passed");
    std::_Exit(0);
}

TEST(DecodeWithoutThreads, OneThreadDecodesEverything) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's shadow memory does not live under an address-space cap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no stack kept for reuse
    EXPECT_EXIT(unpackWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
