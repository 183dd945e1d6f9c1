// The digest that runs beside a transfer: whatever the reads, it is the SHA-256 of the
// bytes as they stand when they are announced, and a transfer that breaks off can drop
// it at any moment.
#include "update/stream_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "update/download.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

uint8_t byteAt(size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

TEST(StreamDigest, IsTheDigestOfTheBytesWhateverTheReads) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<size_t> reads;  // repeated until the end
    };
    const Case cases[] = {
        {"nothing", 0, {65536}},
        {"one byte", 1, {1}},
        {"byte by byte", 3000, {1}},
        {"reads of 64 KiB", 5 * kMiB + 3, {65536}},
        {"uneven reads around the wake step", 3 * kMiB + 1, {kMiB - 1, 1, 2, kMiB + 5}},
        {"all at once", 2 * kMiB, {2 * kMiB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected(c.size);
        for (size_t i = 0; i < c.size; ++i) expected[i] = byteAt(i);
        // As a transfer fills its buffer: each read is written just before it is announced.
        std::vector<uint8_t> buffer(c.size);
        StreamDigest digest(buffer.data());
        size_t received = 0;
        for (size_t k = 0; received < c.size; ++k) {
            const size_t n = std::min(c.size - received, c.reads[k % c.reads.size()]);
            std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(received), n,
                        buffer.begin() + static_cast<std::ptrdiff_t>(received));
            received += n;
            digest.add(received);
        }
        EXPECT_EQ(digest.finish(), sha256Hex(expected.data(), expected.size()));
    }
}

TEST(StreamDigest, DroppedAtAnyMomentAndStartedAfresh) {
    std::vector<uint8_t> bytes(12 * kMiB);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = byteAt(i);
    for (size_t announced : {size_t{0}, size_t{100}, bytes.size()}) {
        SCOPED_TRACE(announced);
        {
            StreamDigest dropped(bytes.data());  // its thread may still be hashing
            if (announced) dropped.add(announced);
        }
        StreamDigest fresh(bytes.data() + 7);
        fresh.add(1000);
        EXPECT_EQ(fresh.finish(), sha256Hex(bytes.data() + 7, 1000));
    }
}

}  // namespace
