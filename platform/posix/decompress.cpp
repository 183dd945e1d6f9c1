// The Compression API's buffer container, read by the shared container reader, with
// wimlib's raw LZMS decoder for each compressed block. Anything that does not add up to
// exactly the caller's size fails. The blocks decode independently, so they are spread
// over a few threads, each writing straight into its blocks' places in the output.
#include "platform/decompress.h"

#include <wimlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "install/buffer_container.h"
#include "platform/posix/decompress_testing.h"
#include "platform/posix/fresh_pages.h"

#include "platform/owned.h"

namespace platform {

namespace {

constexpr uint64_t kWimlibMaxLzmsBlock = uint64_t{1} << 30;

using Decompressor = Owned<wimlib_decompressor*, wimlib_free_decompressor>;

// An LZMS decoder for blocks of up to maxBlockSize bytes; empty when none can be made.
Decompressor makeDecompressor(size_t maxBlockSize) {
    wimlib_decompressor* created = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, maxBlockSize, &created) != 0) return {};
    return Decompressor(created);
}

constexpr unsigned kMaxDecodeThreads = 8;
constexpr uint64_t kMaxListedBlocks = 65536;
std::atomic<unsigned> gThreadsForTests{0};

// One block: where its stored bytes lie and where its output goes.
struct Block {
    const uint8_t* data;
    size_t stored;
    uint8_t* out;
    size_t outSize;
    bool compressed() const { return stored != outSize; }
};

bool decodeBlock(const Block& b, wimlib_decompressor* decompressor) {
    if (!b.compressed()) {
        std::memcpy(b.out, b.data, b.stored);
        return true;
    }
    return decompressor && wimlib_decompress(b.data, b.stored, b.out, b.outSize, decompressor) == 0;
}

// What the decoding threads and the calling thread share. Blocks are taken in order, so
// the finished ones grow as a prefix of the output, which the calling thread hands on.
struct Decoding {
    const std::vector<Block>& blocks;
    std::atomic<size_t> next{0};     // the next block to take
    std::atomic<bool> stop{false};   // a block failed, or the caller wants no more
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done;          // under mutex
    bool failed = false;             // under mutex

    explicit Decoding(const std::vector<Block>& b) : blocks(b), done(b.size(), false) {}

    void work(wimlib_decompressor* decompressor) {
        while (!stop.load()) {
            const size_t k = next.fetch_add(1);
            if (k >= blocks.size()) return;
            const bool ok = decodeBlock(blocks[k], decompressor);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ok)
                    done[k] = true;
                else
                    failed = true;
            }
            if (!ok) stop.store(true);
            changed.notify_one();
        }
    }
};

// Joins the decoding threads on every way out, after telling them to stop.
struct Workers {
    Decoding& decoding;
    std::vector<std::thread> threads;
    explicit Workers(Decoding& d) : decoding(d) {}
    ~Workers() {
        decoding.stop.store(true);
        for (std::thread& t : threads) t.join();
    }
};

unsigned decodeThreads(uint64_t blocks) {
    unsigned n = gThreadsForTests.load();
    if (n == 0) {
        const unsigned hw = std::thread::hardware_concurrency();  // 0 when unknown
        n = std::clamp(hw, 1u, kMaxDecodeThreads);
    }
    return static_cast<unsigned>(std::min<uint64_t>(n, blocks));
}

// The header well formed, announcing exactly outSize bytes, and room for every block it
// implies.
bool containerHeaderFits(const uint8_t* data, size_t size, size_t outSize, BufferContainerHeader& header) {
    return readBufferContainerHeader(data, size, header) && header.uncompressedSize == outSize &&
           bufferContainerMayHold(header, size);
}

}  // namespace

bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize) {
    BufferContainerHeader header;
    return containerHeaderFits(data, size, outSize, header);
}

namespace {

// Walks the blocks of a buffer whose header fits, in order, handing each to visit;
// false when visit says so, or unless the blocks add up to exactly the announced size
// with nothing after the last one.
template <class Visit>
bool walkBlocks(const uint8_t* data, size_t size, const BufferContainerHeader& header, uint8_t* out, Visit&& visit) {
    struct Walk {
        uint8_t* out;
        Visit* visit;
    } walk{out, &visit};
    const auto each = [](void* context, const BufferContainerBlock& b) {
        const Walk& w = *static_cast<const Walk*>(context);
        if (!b.isStored() && b.outSize > kWimlibMaxLzmsBlock) return false;
        return (*w.visit)(Block{b.stored, b.storedSize, w.out + b.outOffset, b.outSize});
    };
    return walkBufferContainer(data, size, header, each, &walk) == BufferContainerResult::Ok;
}

// One thread: this one decodes every block and hands each on at once. Needs no list of
// the blocks, and so no memory beyond one decoder.
bool decodeInOrder(const uint8_t* data, size_t size, const BufferContainerHeader& header, uint8_t* out,
                   const DecodedPrefix& decoded, wimlib_decompressor* given) {
    Decompressor own;
    wimlib_decompressor* d = given;
    return walkBlocks(data, size, header, out, [&](const Block& b) {
        if (b.compressed() && !d) {
            // Every block but the last has the full block size, so the first compressed
            // block is the largest one still to come: the decoder is made for it.
            own = makeDecompressor(b.outSize);
            if (!own) return false;
            d = own.get();
        }
        return decodeBlock(b, d) && (!decoded || decoded(static_cast<size_t>(b.out + b.outSize - out)));
    });
}

bool decodeOnThreads(const uint8_t* data, size_t size, const BufferContainerHeader& header, uint8_t* out,
                     const DecodedPrefix& decoded, unsigned wanted) {
    std::vector<Block> blocks;
    blocks.reserve(static_cast<size_t>(header.uncompressedSize / header.blockSize + 1));
    if (!walkBlocks(data, size, header, out, [&](const Block& b) {
            blocks.push_back(b);
            return true;
        }))
        return false;
    size_t largest = 0;
    for (const Block& b : blocks)
        if (b.compressed()) largest = std::max(largest, b.outSize);
    // One decoder per thread, all made here: out of memory for one means one thread fewer.
    std::vector<Decompressor> decompressors;
    for (unsigned i = 0; i < wanted; ++i) {
        if (largest == 0) {
            decompressors.emplace_back();  // stored blocks only: nothing to decode
            continue;
        }
        Decompressor d = makeDecompressor(largest);
        if (!d) break;
        decompressors.push_back(std::move(d));
    }
    if (decompressors.empty()) return false;

    Decoding decoding(blocks);
    Workers workers(decoding);
    if (decompressors.size() > 1) {
        workers.threads.reserve(decompressors.size());
        for (const auto& d : decompressors) {
            try {
                workers.threads.emplace_back([&decoding, w = d.get()] { decoding.work(w); });
            } catch (...) {  // no thread to be had: the ones there are do the work
                break;
            }
        }
    }
    if (workers.threads.empty())
        return decodeInOrder(data, size, header, out, decoded, decompressors[0].get());

    // This thread hands on the finished prefix while the others decode.
    size_t ready = 0;
    std::unique_lock<std::mutex> lock(decoding.mutex);
    while (ready < blocks.size()) {
        decoding.changed.wait(lock, [&] { return decoding.failed || decoding.done[ready]; });
        if (decoding.failed) return false;
        while (ready < blocks.size() && decoding.done[ready]) ++ready;
        lock.unlock();
        const Block& last = blocks[ready - 1];
        const bool more = !decoded || decoded(static_cast<size_t>(last.out + last.outSize - out));
        lock.lock();
        if (!more) return false;  // the workers are stopped on the way out
    }
    return true;
}

}  // namespace

void setDecodeThreadsForTests(unsigned threads) { gThreadsForTests.store(threads); }

Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                            const DecodedPrefix& decoded) {
    // The decoders do not say more than that a block did not decode.
    const Status damaged = Status::failure(FailureKind::DamagedBlock);
    BufferContainerHeader header;
    if (!containerHeaderFits(data, size, outSize, header)) return damaged;
    const uint64_t blocks = outSize / header.blockSize + (outSize % header.blockSize != 0);
    const unsigned threads = decodeThreads(blocks);
    // The output is written once, throughout: big pages spare the writers most of its faults.
    adviseHugePages(out, outSize);
    try {
        // A list of the blocks is kept only while it stays small beside the data (the
        // Compression API writes blocks of 64 KiB and more); a buffer of tiny blocks is
        // decoded on one thread, as it comes.
        const bool ok = threads <= 1 || blocks > kMaxListedBlocks
                            ? decodeInOrder(data, size, header, out, decoded, nullptr)
                            : decodeOnThreads(data, size, header, out, decoded, threads);
        return ok ? Status() : damaged;
    } catch (...) {  // std::bad_alloc for the list or a decoder, or from the caller's callback
        return Status::failure(FailureKind::OutOfMemory);
    }
}

}  // namespace platform
