// The stand-in cabinet.dll, called through the Compression API as the launcher calls it:
// the parts of the real API's contract the launcher relies on, stored blocks of a buffer
// decoded, and everything else (every raw LZMS block among it) refused with an error
// instead of a result.
#include <gtest/gtest.h>

#include <windows.h>
#include <compressapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compression_api.h"
#include "container_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ERROR_BAD_COMPRESSION_BUFFER, which mingw-w64's winerror.h lacks.
constexpr DWORD kBadCompressionBuffer = 605;

// The container as the test side writes it, independent of the stand-in.
using testutil::putLe;
constexpr auto header = testutil::containerHeader;
constexpr auto appendBlock = testutil::appendContainerBlock;
constexpr auto stored = testutil::storedContainer;
void fixCheckByte(Bytes& c) { testutil::fixContainerCheckByte(c.data()); }

Bytes sample(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        if (testutil::lzmsDecoder() != testutil::Decoder::StoredBlocksOnly) {
            GTEST_SKIP() << "tests the stand-in cabinet.dll under Wine (beside the program, "
                            "WINEDLLOVERRIDES=cabinet=n); another Compression API is loaded";
        }
        ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &handle));
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle) {
            EXPECT_TRUE(CloseDecompressor(handle));
        }
    }

    // Decompress's result, its error code when it failed, and the size it reported.
    struct Result {
        BOOL ok;
        DWORD error;
        SIZE_T size;
    };
    Result decompress(const Bytes& c, uint8_t* out, SIZE_T outSize) {
        SetLastError(0);
        SIZE_T size = 12345;
        const BOOL ok = Decompress(handle, const_cast<uint8_t*>(c.data()), c.size(), out, outSize, &size);
        return {ok, ok ? 0 : GetLastError(), size};
    }

    DECOMPRESSOR_HANDLE handle = nullptr;
};

// A decompressor in raw mode, as the launcher's block decoder makes one.
class RawStandIn : public StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(CloseDecompressor(handle));
        handle = nullptr;
        ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS | COMPRESS_RAW, nullptr, &handle));
        ASSERT_NE(handle, nullptr);
    }
};

TEST_F(RawStandIn, RefusesEveryBlockWithoutWritingOrGuessingItsSize) {
    const Bytes data = sample(70000);
    Bytes lzmsLike(data.begin(), data.begin() + 3000);  // shorter than what it is to yield
    struct Case {
        const char* what;
        Bytes block;
        size_t room;  // the block's output size, as the caller knows it
    };
    const Case cases[] = {
        {"an LZMS block", lzmsLike, 65536},
        {"a whole buffer of stored blocks, which buffer mode decodes", stored(data, 65536), data.size()},
        {"a block as long as its output", Bytes(data.begin(), data.begin() + 65536), 65536},
        {"nothing", {}, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.room, 0xEE);
        Result r = decompress(c.block, out.data(), out.size());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(r.size, 0u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
        // Raw mode stores no size, so none is told for want of room either.
        r = decompress(c.block, nullptr, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(r.size, 0u);
    }
}

// Handles and parameters as the real API checks them, in either mode.
TEST(StandInCalls, BadHandlesAndParametersFailInEitherMode) {
    if (testutil::lzmsDecoder() != testutil::Decoder::StoredBlocksOnly) {
        GTEST_SKIP() << "tests the stand-in cabinet.dll under Wine; another Compression API is loaded";
    }
    const Bytes c = stored(sample(1000), 65536);
    for (DWORD mode : {DWORD{0}, static_cast<DWORD>(COMPRESS_RAW)}) {
        SCOPED_TRACE(mode);
        DECOMPRESSOR_HANDLE h = nullptr;
        ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS | mode, nullptr, &h));
        Bytes out(1000);
        SIZE_T size = 12345;
        struct Case {
            const char* what;
            DECOMPRESSOR_HANDLE handle;
            const uint8_t* data;
            uint8_t* buffer;
            DWORD error;
        };
        uint32_t notAHandle[8] = {};
        const Case cases[] = {
            {"no handle", nullptr, c.data(), out.data(), ERROR_INVALID_HANDLE},
            {"not a handle of its own", reinterpret_cast<DECOMPRESSOR_HANDLE>(notAHandle), c.data(), out.data(),
             ERROR_INVALID_HANDLE},
            {"no data, with a size", h, nullptr, out.data(), ERROR_INVALID_PARAMETER},
            {"no buffer, with a size", h, c.data(), nullptr, ERROR_INVALID_PARAMETER},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            SetLastError(0);
            EXPECT_FALSE(Decompress(k.handle, const_cast<uint8_t*>(k.data), c.size(), k.buffer, out.size(), &size));
            EXPECT_EQ(GetLastError(), k.error);
        }
        EXPECT_TRUE(CloseDecompressor(h));
    }
}

TEST_F(StandIn, DecodesStoredBlocksAndReportsTheBytesProduced) {
    const Bytes data = sample(200000);
    struct Case {
        const char* what;
        size_t blockSize;
        size_t room;  // output buffer size
    };
    const Case cases[] = {
        {"one block", 1 << 20, 200000},
        {"blocks of 64 KiB, the last one short", 65536, 200000},
        {"a larger buffer than needed", 65536, 300000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.room, 0xEE);
        const Result r = decompress(stored(data, c.blockSize), out.data(), out.size());
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.size, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        // Beyond what it produced the buffer is untouched.
        for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    }
}

TEST_F(StandIn, TooSmallABufferFailsWithTheNeededSize) {
    const Bytes c = stored(sample(70000), 65536);
    Bytes out(69999);
    Result r = decompress(c, out.data(), out.size());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(r.size, 70000u);
    // Asking with no buffer at all is how a caller learns the size.
    r = decompress(c, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(r.size, 70000u);
}

TEST_F(StandIn, ACompressedBlockIsNotSupported) {
    // A well-formed container whose second block is shorter than what it yields: LZMS.
    const Bytes data = sample(100000);
    Bytes c = header(data.size(), 65536);
    appendBlock(c, data.data(), 65536);
    appendBlock(c, data.data(), 1000);
    Bytes out(data.size());
    const Result r = decompress(c, out.data(), out.size());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(StandIn, ADamagedContainerFails) {
    const Bytes data = sample(100000);
    const Bytes good = stored(data, 65536);
    auto changed = [&](size_t offset, uint64_t value, int bytes, bool fixCheck) {
        Bytes c = stored(data, 65536);
        for (int i = 0; i < bytes; ++i) c.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
        if (fixCheck) fixCheckByte(c);
        return c;
    };
    const Bytes cut(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes empty = header(1000, 65536);
    appendBlock(empty, data.data(), 0);
    Bytes overlong = header(1000, 65536);
    appendBlock(overlong, data.data(), 1001);
    struct Case {
        const char* what;
        Bytes container;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"23 bytes", Bytes(good.begin(), good.begin() + 23)},
        {"magic", changed(0, 0xC0E5510B, 4, true)},
        {"header size 25", changed(4, 25, 2, true)},
        {"check byte", changed(6, good[6] ^ 1, 1, false)},
        {"algorithm XPRESS", changed(7, 3, 1, true)},
        {"block size 0", changed(16, 0, 8, true)},
        {"declares a byte less than its blocks", changed(8, data.size() - 1, 8, true)},
        {"a block cut short", cut},
        {"a byte after the last block", trailing},
        {"an empty block", empty},
        {"a block longer than its output", overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(data.size() + 1);
        const Result r = decompress(c.container, out.data(), out.size());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kBadCompressionBuffer);
    }
}

TEST(StandInCreate, OnlyLzmsInEitherModeAndWithTheCallersAllocator) {
    if (testutil::lzmsDecoder() != testutil::Decoder::StoredBlocksOnly) {
        GTEST_SKIP() << "tests the stand-in cabinet.dll under Wine; another Compression API is loaded";
    }
    struct Case {
        DWORD algorithm;
        DWORD error;
    };
    const Case refused[] = {
        {COMPRESS_ALGORITHM_INVALID, ERROR_INVALID_PARAMETER},
        {COMPRESS_ALGORITHM_NULL, ERROR_INVALID_PARAMETER},
        {COMPRESS_ALGORITHM_MAX, ERROR_INVALID_PARAMETER},
        {COMPRESS_ALGORITHM_MSZIP, ERROR_NOT_SUPPORTED},
        {COMPRESS_ALGORITHM_XPRESS, ERROR_NOT_SUPPORTED},
        {COMPRESS_ALGORITHM_XPRESS_HUFF, ERROR_NOT_SUPPORTED},
        {COMPRESS_ALGORITHM_XPRESS | COMPRESS_RAW, ERROR_NOT_SUPPORTED},
        {COMPRESS_ALGORITHM_MAX | COMPRESS_RAW, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.algorithm);
        DECOMPRESSOR_HANDLE h = reinterpret_cast<DECOMPRESSOR_HANDLE>(1);
        SetLastError(0);
        EXPECT_FALSE(CreateDecompressor(c.algorithm, nullptr, &h));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_FALSE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, nullptr));
    EXPECT_FALSE(CloseDecompressor(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The handle's memory comes from the caller's routines and goes back to them.
    struct Counts {
        int allocated = 0;
        int freed = 0;
    } counts;
    COMPRESS_ALLOCATION_ROUTINES routines{};
    routines.Allocate = [](PVOID context, SIZE_T size) -> PVOID {
        ++static_cast<Counts*>(context)->allocated;
        return HeapAlloc(GetProcessHeap(), 0, size);
    };
    routines.Free = [](PVOID context, PVOID memory) {
        ++static_cast<Counts*>(context)->freed;
        HeapFree(GetProcessHeap(), 0, memory);
    };
    routines.UserContext = &counts;
    DECOMPRESSOR_HANDLE h = nullptr;
    ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS, &routines, &h));
    EXPECT_EQ(counts.allocated, 1);
    const Bytes data = sample(1000);
    const Bytes c = stored(data, 65536);
    Bytes out(data.size());
    SIZE_T size = 0;
    EXPECT_TRUE(Decompress(h, const_cast<uint8_t*>(c.data()), c.size(), out.data(), out.size(), &size));
    EXPECT_TRUE(out == data);
    EXPECT_TRUE(CloseDecompressor(h));
    EXPECT_EQ(counts.freed, 1);
    // A raw decompressor's too.
    ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS | COMPRESS_RAW, &routines, &h));
    EXPECT_EQ(counts.allocated, 2);
    EXPECT_TRUE(CloseDecompressor(h));
    EXPECT_EQ(counts.freed, 2);
}

}  // namespace
