// The container is read by the shared reader, each LZMS block goes to the platform's block
// decoder, stored blocks are copied. Anything that does not add up to exactly the caller's
// size fails. The blocks decode independently, so they are spread over a few threads, each
// with a decoder of its own, writing straight into its blocks' places in the output.
#include "install/lzms_buffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "install/buffer_container.h"
#include "install/lzms_buffer_testing.h"
#include "platform/decompress.h"
#include "platform/memory.h"

namespace {

using platform::FailureKind;
using platform::LzmsBlockDecoder;
using platform::Status;

constexpr unsigned kMaxDecodeThreads = 8;
constexpr uint64_t kMaxListedBlocks = 65536;
std::atomic<unsigned> gThreadsForTests{0};

Status damaged() { return Status::failure(FailureKind::DamagedBlock); }
// The receiver of the decoded prefix wants no more.
Status stopped() { return Status::failure(FailureKind::Other); }

// One block: where its stored bytes lie and where its output goes.
struct Block {
    const uint8_t* data;
    size_t stored;
    uint8_t* out;
    size_t outSize;
    bool compressed() const { return stored != outSize; }
};

Status decodeBlock(const Block& b, LzmsBlockDecoder* decoder) {
    if (!b.compressed()) {
        std::memcpy(b.out, b.data, b.stored);
        return {};
    }
    return decoder ? decoder->decode(b.data, b.stored, b.out, b.outSize) : damaged();
}

// What the decoding threads and the calling thread share. Blocks are taken in order, so
// the finished ones grow as a prefix of the output, which the calling thread hands on.
struct Decoding {
    const std::vector<Block>& blocks;
    std::atomic<size_t> next{0};    // the next block to take
    std::atomic<bool> stop{false};  // a block failed, or the caller wants no more
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> done;  // under mutex
    bool failed = false;     // under mutex
    Status failure;          // under mutex: why the first block that failed did

    explicit Decoding(const std::vector<Block>& b) : blocks(b), done(b.size(), false) {}

    void work(LzmsBlockDecoder* decoder) {
        while (!stop.load()) {
            const size_t k = next.fetch_add(1);
            if (k >= blocks.size()) return;
            const Status decodedBlock = decodeBlock(blocks[k], decoder);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (decodedBlock) {
                    done[k] = true;
                } else if (!failed) {
                    failed = true;
                    failure = decodedBlock;
                }
            }
            if (!decodedBlock) stop.store(true);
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
        return (*w.visit)(Block{b.stored, b.storedSize, w.out + b.outOffset, b.outSize});
    };
    return walkBufferContainer(data, size, header, each, &walk) == BufferContainerResult::Ok;
}

// One thread: this one decodes every block and hands each on at once. Needs no list of
// the blocks, and so no memory beyond one decoder.
Status decodeInOrder(const uint8_t* data, size_t size, const BufferContainerHeader& header, uint8_t* out,
                     const DecodedPrefix& decoded, LzmsBlockDecoder* given) {
    std::unique_ptr<LzmsBlockDecoder> own;
    LzmsBlockDecoder* d = given;
    Status failure = damaged();  // unless a block says why
    const bool walked = walkBlocks(data, size, header, out, [&](const Block& b) {
        if (b.compressed() && !d) {
            // Every block but the last has the full block size, so the first compressed
            // block is the largest one still to come: the decoder is made for it.
            own = std::make_unique<LzmsBlockDecoder>(b.outSize);
            d = own.get();
        }
        if (Status s = decodeBlock(b, d); !s) {
            failure = s;
            return false;
        }
        if (decoded && !decoded(static_cast<size_t>(b.out + b.outSize - out))) {
            failure = stopped();
            return false;
        }
        return true;
    });
    return walked ? Status() : failure;
}

Status decodeOnThreads(const uint8_t* data, size_t size, const BufferContainerHeader& header, uint8_t* out,
                       const DecodedPrefix& decoded, unsigned wanted) {
    std::vector<Block> blocks;
    blocks.reserve(static_cast<size_t>(header.uncompressedSize / header.blockSize + 1));
    if (!walkBlocks(data, size, header, out, [&](const Block& b) {
            blocks.push_back(b);
            return true;
        }))
        return damaged();
    size_t largest = 0;
    for (const Block& b : blocks)
        if (b.compressed()) largest = std::max(largest, b.outSize);
    // One decoder per thread, all made here: out of memory for one means one thread fewer.
    // Stored blocks only need none. When not even one can be made, the one kept fails the
    // first LZMS block with the reason.
    std::vector<std::unique_ptr<LzmsBlockDecoder>> decoders;
    unsigned threads = wanted;
    if (largest > 0) {
        decoders.reserve(wanted);
        while (decoders.size() < wanted) {
            std::unique_ptr<LzmsBlockDecoder> d(new (std::nothrow) LzmsBlockDecoder(largest));
            if (!d) break;
            const bool made = d->ok();
            if (made || decoders.empty()) decoders.push_back(std::move(d));
            if (!made) break;
        }
        if (decoders.empty()) return Status::failure(FailureKind::OutOfMemory);
        threads = static_cast<unsigned>(decoders.size());
    }
    const auto decoderOf = [&](unsigned i) { return decoders.empty() ? nullptr : decoders[i].get(); };

    Decoding decoding(blocks);
    Workers workers(decoding);
    if (threads > 1) {
        workers.threads.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers.threads.emplace_back([&decoding, w = decoderOf(i)] { decoding.work(w); });
            } catch (...) {  // no thread to be had: the ones there are do the work
                break;
            }
        }
    }
    if (workers.threads.empty()) return decodeInOrder(data, size, header, out, decoded, decoderOf(0));

    // This thread hands on the finished prefix while the others decode.
    size_t ready = 0;
    std::unique_lock<std::mutex> lock(decoding.mutex);
    while (ready < blocks.size()) {
        decoding.changed.wait(lock, [&] { return decoding.failed || decoding.done[ready]; });
        if (decoding.failed) return decoding.failure;
        while (ready < blocks.size() && decoding.done[ready]) ++ready;
        lock.unlock();
        const Block& last = blocks[ready - 1];
        const bool more = !decoded || decoded(static_cast<size_t>(last.out + last.outSize - out));
        lock.lock();
        if (!more) return stopped();  // the workers are stopped on the way out
    }
    return {};
}

}  // namespace

void setDecodeThreadsForTests(unsigned threads) { gThreadsForTests.store(threads); }

bool lzmsBufferMayYield(const uint8_t* data, size_t size, size_t outSize) {
    BufferContainerHeader header;
    return containerHeaderFits(data, size, outSize, header);
}

Status decompressLzmsBuffer(const uint8_t* data, size_t size, uint8_t* out, size_t outSize,
                            const DecodedPrefix& decoded) {
    BufferContainerHeader header;
    if (!containerHeaderFits(data, size, outSize, header)) return damaged();
    const uint64_t blocks = outSize / header.blockSize + (outSize % header.blockSize != 0);
    const unsigned threads = decodeThreads(blocks);
    // The output is written once, throughout: big pages spare the writers most of its faults.
    platform::adviseFilling(out, outSize);
    try {
        // A list of the blocks is kept only while it stays small beside the data (the
        // Compression API writes blocks of 64 KiB and more); a buffer of tiny blocks is
        // decoded on one thread, as it comes.
        return threads <= 1 || blocks > kMaxListedBlocks ? decodeInOrder(data, size, header, out, decoded, nullptr)
                                                         : decodeOnThreads(data, size, header, out, decoded, threads);
    } catch (...) {  // std::bad_alloc for the list or a decoder, or from the caller's callback
        return Status::failure(FailureKind::OutOfMemory);
    }
}
